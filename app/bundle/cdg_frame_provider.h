// The CD+G picture as a Qt Quick image ("image://cdg/frame/N"), and the copy
// from the renderer into it. The GUI thread sets pictures; the QML engine may
// read them on its image-loading thread.
#pragma once

#include "media/edit_timeline.h"

#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

#include <cstdint>

namespace lyro::core {
class CdgRenderer;
}

class CdgFrameProvider : public QQuickImageProvider {
public:
    CdgFrameProvider();
    ~CdgFrameProvider() override;

    // Whatever id is asked for, the current picture at its own size; a null
    // image before the first one.
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    // Replaces the picture. An image already handed out keeps its pixels.
    void setFrame(const QImage &image);

private:
    QMutex mutex;
    QImage current;
};

namespace tonewright {

// Renders `renderer` at the source time that plays at `playheadMs` of the
// edited output and, when its picture changed since `lastCdgFrame`, hands a
// copy of it to `provider` and records the renderer's frame counter in
// `lastCdgFrame`. True when a new picture went out. GUI thread only.
bool refreshCdgPicture(lyro::core::CdgRenderer &renderer, const EditList &spans, qint64 playheadMs,
                       std::int64_t &lastCdgFrame, CdgFrameProvider &provider);

} // namespace tonewright
