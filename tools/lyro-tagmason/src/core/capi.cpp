/*
 * Turns an entry's finished report into text and hands it with the output bytes to the reply
 * callback, once on either path: the normal one, or a fallback built in a stack buffer when there
 * is no text.
 */
#include "core/capi.h"

#include <cstring>

namespace capi {

namespace {
constexpr std::uint8_t kEmpty[1] = {0};
} // namespace

void deliver(tagmason_reply_callback reply, void *context, const json::Object &report, std::string written,
             const std::vector<std::uint8_t> &output, const EntryTexts &texts) noexcept {
    const std::uint8_t *empty = texts.empty_output == EmptyOutput::Null ? nullptr : kEmpty;
    std::string text = std::move(written);
    try {
        // Text the body wrote itself wins; with neither text nor report, the fallback below
        // answers.
        if (text.empty() && !report.empty()) text = json::write(report);
    } catch (...) {
        text.clear();
    }
    if (text.empty()) {
        // The fixed texts are short ASCII sentences without characters to escape.
        char buf[256];
        constexpr std::string_view head = R"({"ok":false,"error":")";
        constexpr std::string_view tail = R"("})";
        // Cuts the text to 233 bytes: 256 less 21 for the head and 2 for the tail.
        std::size_t n = std::min(texts.internal_failure.size(), sizeof buf - head.size() - tail.size());
        std::memcpy(buf, head.data(), head.size());
        std::memcpy(buf + head.size(), texts.internal_failure.data(), n);
        std::memcpy(buf + head.size() + n, tail.data(), tail.size());
        reply(reinterpret_cast<const std::uint8_t *>(buf), head.size() + n + tail.size(), empty, 0,
              context);
        return;
    }
    reply(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(),
          output.empty() ? empty : output.data(), output.size(), context);
}

} // namespace capi
