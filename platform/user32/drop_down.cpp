#include "drop_down.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QPointer>

namespace user32 {

namespace {

// The list's pop-up closes on its own on a click elsewhere, without the combo
// box's hidePopup: its show and hide events are what tell.
class DropDownWatcher : public QObject {
public:
    DropDownWatcher(QComboBox& combo, std::function<void(WORD)> notify)
        : QObject(&combo), combo_(&combo), notify_(std::move(notify))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            const WORD code = event->type() == QEvent::Show ? CBN_DROPDOWN : CBN_CLOSEUP;
            QMetaObject::invokeMethod(
                this, [this, code] { if (combo_) notify_(code); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QComboBox> combo_;
    std::function<void(WORD)> notify_;
};

QWidget* PopUp(QComboBox& combo)
{
    return combo.view()->window();
}

}  // namespace

void WatchDropDown(QComboBox& combo, std::function<void(WORD code)> notify)
{
    PopUp(combo)->installEventFilter(new DropDownWatcher(combo, std::move(notify)));
}

bool DroppedDown(QComboBox& combo)
{
    return PopUp(combo)->isVisible();
}

}  // namespace user32
