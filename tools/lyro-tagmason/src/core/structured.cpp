#include "core/structured.h"

#include "core/capi.h"
#include "core/gcf.h"
#include "core/utf8.h"

#include <vector>

namespace structured {

namespace {

// The text from `at` up to its first line feed, without a carriage return before it.
std::string_view first_line(std::string_view text) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_complete_generic_snapshot(std::string_view line) {
    auto tokens = utf8::split_white_space(line);
    if (tokens.empty() || tokens.front() != "GCF") return false;
    bool generic = false;
    for (std::string_view t : tokens) {
        if (t == "profile=generic") generic = true;
        for (std::string_view refused : {"delta=", "unchanged=", "session=", "base_root=", "new_root="})
            if (t.starts_with(refused)) return false;
    }
    return generic;
}

// Steps shared by both decoders: limit, UTF-8, and the GCF road down to the
// compact JSON text that the JSON reader then parses.
std::expected<std::string_view, std::string> prepare(std::string_view text, std::uint64_t limit,
                                                     std::string &storage) {
    if (text.size() > limit) return std::unexpected("Structured input exceeds byte limit");
    if (auto bad = utf8::check(text)) return std::unexpected(*bad);
    std::size_t i = 0;
    while (std::size_t w = utf8::white_space_at(text, i)) i += w;
    std::string_view rest = text.substr(i);
    if (!rest.starts_with("GCF")) return text;

    if (!is_complete_generic_snapshot(first_line(rest)))
        return std::unexpected("Expected a complete generic GCF snapshot");
    auto value = gcf::decode(rest);
    if (!value) return std::unexpected(decode_error(value.error()));
    storage = json::write(*value);
    if (storage.size() > limit) return std::unexpected("Decoded input exceeds byte limit");
    return std::string_view(storage);
}

} // namespace

std::string decode_error(std::string_view gcf_message) { return std::string(gcf_message); }

std::expected<json::Value, std::string> decode_value(std::string_view text, std::uint64_t limit) {
    std::string storage;
    auto json_text = prepare(text, limit, storage);
    if (!json_text) return std::unexpected(std::move(json_text.error()));
    return json::parse(*json_text);
}

std::expected<json::Object, std::string> decode_object(std::string_view text, std::uint64_t limit) {
    std::string storage;
    auto json_text = prepare(text, limit, storage);
    if (!json_text) return std::unexpected(std::move(json_text.error()));
    return json::parse_object(*json_text);
}

std::expected<std::string, std::string> encode_value(const json::Value &value, std::uint32_t format) {
    if (format > 2) return std::unexpected("Unknown structured format");
    std::string json_text = json::write(value);
    if (json_text.size() > kMaxOutputBytes)
        return std::unexpected("Structured output exceeds byte limit");
    if (format == 0) return json_text;

    const bool automatic = format == 2;
    auto gcf_text = gcf::encode(value);
    if (!gcf_text) {
        if (automatic) return json_text;
        return std::unexpected(std::move(gcf_text.error()));
    }
    // Only text that decodes back to an equal value is ever handed out as GCF.
    bool exact = false;
    if (gcf_text->size() <= kMaxOutputBytes) {
        auto back = gcf::decode(*gcf_text);
        exact = back && *back == value;
    }
    if (!exact) {
        if (automatic) return json_text;
        return std::unexpected("GCF output cannot round-trip exactly");
    }
    if (automatic && gcf_text->size() >= json_text.size()) return json_text;
    return std::move(*gcf_text);
}

} // namespace structured

extern "C" TAGMASON_API bool tagmason_convert_structured(const std::uint8_t *text, std::uint64_t len,
                                                         std::uint32_t format,
                                                         tagmason_write_callback write,
                                                         void *context) {
    if (write == nullptr || text == nullptr || len == 0 || len > TAGMASON_MAX_STRUCTURED_BYTES)
        return false;
    std::string out;
    bool ok = capi::guarded_value(false, [&] {
        capi::Span span{text, len};
        auto value = structured::decode_value(span.text(), TAGMASON_MAX_STRUCTURED_BYTES);
        if (!value) return false;
        auto encoded = structured::encode_value(*value, format);
        if (!encoded) return false;
        out = std::move(*encoded);
        return true;
    });
    if (!ok) return false;
    write(reinterpret_cast<const std::uint8_t *>(out.data()), out.size(), context);
    return true;
}
