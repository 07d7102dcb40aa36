#include "document/decoded_audio_tap.h"

namespace tonewright {

DecodedAudioTap::DecodedAudioTap(QObject *parent) : QObject(parent) {}

DecodedAudioTap::~DecodedAudioTap() { stop(); }

void DecodedAudioTap::setSource(const QString &path) {
    stop();
    source = path;
}

void DecodedAudioTap::start(qint64 positionMs) { (void)positionMs; }

void DecodedAudioTap::stop() {}

} // namespace tonewright
