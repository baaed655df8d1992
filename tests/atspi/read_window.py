#!/usr/bin/python3
"""Prints what a screen reader reads of one window of an application over
AT-SPI: the window and its controls, one line each, as "role | name |
labelled by NAME" (the last part only where a label names the control).
Waits up to 20 s for the window.
Usage: read_window.py APPLICATION TITLE"""
import sys
import time

import pyatspi


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def windows(name):
    app = application(name)
    if app is None:
        return []
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def lines(node, depth=0):
    line = "  " * depth + node.getRoleName() + " | " + node.name
    labels = labelled_by(node)
    if labels:
        line += " | labelled by " + ", ".join(labels)
    yield line
    for i in range(node.childCount):
        yield from lines(node.getChildAtIndex(i), depth + 1)


def main():
    if len(sys.argv) != 3:
        print("usage: read_window.py APPLICATION TITLE", file=sys.stderr)
        return 2
    name, title = sys.argv[1], sys.argv[2]
    for _ in range(100):
        for window in windows(name):
            if window.name == title:
                for line in lines(window):
                    print(line)
                return 0
        time.sleep(0.2)
    print(f"read_window: no window titled \"{title}\" of {name} over AT-SPI", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
