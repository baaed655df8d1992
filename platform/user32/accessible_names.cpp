// What screen readers learn of a dialog. Buttons and static texts are read
// by their own text (Qt drops the mnemonic mark, as Windows does). A control
// without a text of its own, a list, is labelled as Windows labels it: by the
// static text before it in tab order. On Linux a list's name is its value
// and its label is a "labelled by" relation, so the label becomes the list's
// buddy. A dialog is announced as a dialog.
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
        if (QLabel* label = LabelBefore(dialog, i); label && !label->text().contains(u'&'))
            label->setBuddy(control->widget);
    }
}

}  // namespace user32
