#include "bundle/cdg_frame_provider.h"

#include "bundle/cdg_renderer.h"

#include <QMutexLocker>

CdgFrameProvider::CdgFrameProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

CdgFrameProvider::~CdgFrameProvider() = default;

QImage CdgFrameProvider::requestImage(const QString &, QSize *size, const QSize &) {
    QMutexLocker lock(&mutex);
    if (size) *size = current.size();
    return current;
}

void CdgFrameProvider::setFrame(const QImage &image) {
    // The old picture may still be held by the engine: it is replaced, never
    // written into.
    QImage previous;
    {
        QMutexLocker lock(&mutex);
        previous.swap(current);
        current = image;
    }
    // A last reference to the old pixels is let go outside the lock.
}

namespace tonewright {

bool refreshCdgPicture(lyro::core::CdgRenderer &renderer, const EditList &spans, qint64 playheadMs,
                       std::int64_t &lastCdgFrame, CdgFrameProvider &provider) {
    using lyro::core::CdgRenderer;
    renderer.renderTo(static_cast<double>(outputToSourceTime(spans, playheadMs)) / 1000.0);
    const auto counter = static_cast<std::int64_t>(renderer.frameCounter());
    if (counter == lastCdgFrame) return false;
    lastCdgFrame = counter;
    // The renderer rewrites its buffer on the next render; the provider gets
    // pixels of its own.
    const QImage view(renderer.frame(), CdgRenderer::kWidth, CdgRenderer::kHeight,
                      static_cast<qsizetype>(CdgRenderer::kRowBytes), QImage::Format_RGBA8888);
    provider.setFrame(view.copy());
    return true;
}

} // namespace tonewright
