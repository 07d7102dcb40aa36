#include "reports/rich_flags.h"

namespace tonewright {

namespace {

// A data box: size, "data", version and flags, then the four locale bytes.
constexpr qsizetype kLanguageByte = 11;
constexpr qsizetype kCafFlagsLowByte = 7;

} // namespace

std::optional<QByteArray> mp4LocaleFlagged(const QByteArray &file) {
    const qsizetype list = file.indexOf("ilst");
    if (list < 0) return std::nullopt;
    const qsizetype data = file.indexOf("data", list + 4);
    if (data < 0 || data + kLanguageByte >= file.size()) return std::nullopt;
    QByteArray flagged = file;
    flagged[data + kLanguageByte] = '\x01';
    return flagged;
}

std::optional<QByteArray> cafHeaderFlagged(const QByteArray &file) {
    if (file.size() <= kCafFlagsLowByte) return std::nullopt;
    QByteArray flagged = file;
    flagged[kCafFlagsLowByte] = '\x01';
    return flagged;
}

} // namespace tonewright
