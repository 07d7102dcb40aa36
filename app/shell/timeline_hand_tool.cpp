#include "shell/timeline_hand_tool.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
const char *const kHeld = "timelinePanHeld";
}

TimelineHandTool::TimelineHandTool(QObject *parent, QQuickWindow *target_) : QObject(parent), target(target_) {}

TimelineHandTool::~TimelineHandTool() = default;

void TimelineHandTool::setHeld(bool held) { target->setProperty(kHeld, held); }

bool TimelineHandTool::gestureAllowed() const {
    if (!target->property("navigationAllowed").toBool()) return false;
    if (target->property("workspaceIndex").toInt() != 0) return false;
    // Space belongs to whatever takes text.
    const QQuickItem *focused = target->activeFocusItem();
    return !focused || !focused->flags().testFlag(QQuickItem::ItemAcceptsInputMethod);
}

bool TimelineHandTool::eventFilter(QObject *watched, QEvent *event) {
    // A hand left down when the user switches away would stay down forever.
    if (event->type() == QEvent::ApplicationDeactivate || (event->type() == QEvent::FocusOut && watched == target))
        setHeld(false);
    if (watched != target) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Space) return false;

    const bool held = target->property(kHeld).toBool();
    if (type == QEvent::KeyRelease && held) {
        // Auto-repeat sends release and press pairs while the key stays down.
        if (key->isAutoRepeat()) return true;
        setHeld(false);
        return true;
    }
    if (!gestureAllowed()) return false;
    // Accepting the shortcut override keeps a shortcut on Space from firing.
    event->accept();
    if (type == QEvent::KeyPress) setHeld(true);
    return true;
}
