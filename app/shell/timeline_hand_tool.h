// Holding Space turns the pointer into a hand that drags the waveform timeline.
// This filter, installed on the application, keeps the main window's
// "timelinePanHeld" true exactly while Space is held where the gesture is
// allowed, and keeps Space from buttons, shortcuts and items meanwhile.
#pragma once

#include <QObject>

class QQuickWindow;

class TimelineHandTool : public QObject {
    Q_OBJECT

public:
    // `target` is the main window; it is not owned.
    TimelineHandTool(QObject *parent, QQuickWindow *target);
    ~TimelineHandTool() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool gestureAllowed() const;
    void setHeld(bool held);

    QQuickWindow *target = nullptr;
};
