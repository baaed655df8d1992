// What screen readers learn of a dialog. Buttons and static texts are read
// by their own text (Qt drops the mnemonic mark, as Windows does). A control
// without a text of its own, a list, is labelled by the static text a
// sighted user reads it by: the nearest one on its own row, to its left.
// Only where there is none does the Windows rule apply, the static text
// before it in tab order: the router window keeps both labels before both
// lists, and that rule alone would call both lists "Midi Output". On Linux a
// list's name is its value and its label is a "labelled by" relation, so the
// label becomes the list's buddy. A dialog is announced as a dialog.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

#include "window_layer.h"

namespace user32 {

namespace {

bool IsTextStatic(const Window& control)
{
    const DWORD type = control.style & SS_TYPEMASK;
    return control.className == "Static" && (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
}

bool HasOwnText(const Window& control)
{
    return control.className == "Button" || control.className == "Static";
}

QLabel* TextStaticWidget(HWND handle)
{
    const Window* control = Find(handle);
    return control && IsTextStatic(*control) ? qobject_cast<QLabel*>(control->widget.data()) : nullptr;
}

// The nearest static text that starts left of the control on a line of its
// height (a label may have grown to the right to fit the desktop's font).
QLabel* LabelOnRow(const Window& dialog, const QWidget& control)
{
    const QRect at = control.geometry();
    QLabel* nearest = nullptr;
    for (HWND child : dialog.children) {
        QLabel* label = TextStaticWidget(child);
        if (!label) continue;
        const QRect text = label->geometry();
        const bool sameRow = text.top() <= at.bottom() && text.bottom() >= at.top();
        if (sameRow && text.left() < at.left() && (!nearest || text.left() > nearest->geometry().left()))
            nearest = label;
    }
    return nearest;
}

// Walks back from a control to the static text that labels it; a control
// that starts a group and takes the focus belongs to another label.
QLabel* LabelBefore(const Window& dialog, std::size_t index)
{
    while (index-- > 0) {
        const Window* previous = Find(dialog.children[index]);
        if (!previous) continue;
        if (IsTextStatic(*previous)) return qobject_cast<QLabel*>(previous->widget.data());
        if ((previous->style & (WS_GROUP | WS_TABSTOP)) == (WS_GROUP | WS_TABSTOP)) break;
    }
    return nullptr;
}

QAccessibleInterface* DialogInterface(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (className != QLatin1String("QWidget") || !widget || !widget->isWindow()) return nullptr;
    const Window* dialog = FindByWidget(widget);
    return dialog && dialog->className == "#32770" ? new QAccessibleWidget(widget, QAccessible::Dialog) : nullptr;
}

}  // namespace

void LabelForScreenReaders(Window& dialog)
{
    static const bool dialogsAnnounced = (QAccessible::installFactory(DialogInterface), true);
    (void)dialogsAnnounced;
    for (std::size_t i = 0; i < dialog.children.size(); ++i) {
        const Window* control = Find(dialog.children[i]);
        if (!control || !control->widget || HasOwnText(*control)) continue;
        // A buddy turns an '&' left in the label into a Qt shortcut of its
        // own; such a label stays unattached rather than change how it reads.
        QLabel* label = LabelOnRow(dialog, *control->widget);
        if (!label) label = LabelBefore(dialog, i);
        if (label && !label->text().contains(u'&'))
            label->setBuddy(control->widget);
    }
}

}  // namespace user32
