// An open Qt device seen as the ByteSource of the plain readers, with the
// job's cancel flag.
#pragma once

#include "base/cancel_flag.h"
#include "media/byte_source.h"

#include <QIODevice>

namespace tonewright {

class DeviceSource final : public ByteSource {
public:
    DeviceSource(QIODevice &device, const CancelFlag &cancel) : device_(device), cancel_(cancel) {}
    std::int64_t size() override { return device_.size(); }
    bool seek(std::int64_t offset) override { return device_.seek(offset); }
    std::int64_t read(std::uint8_t *buffer, std::int64_t length) override {
        return device_.read(reinterpret_cast<char *>(buffer), length);
    }
    std::string errorText() override { return device_.errorString().toStdString(); }
    bool cancelled() override { return isCancelled(cancel_); }

private:
    QIODevice &device_;
    const CancelFlag &cancel_;
};

} // namespace tonewright
