#include "core/structured.h"

#include "core/capi.h"
#include "core/gcf.h"
#include "core/utf8.h"

#include <optional>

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

// True when containers nest more than `levels` deep.
bool deeper_than(const json::Value &v, int levels) {
    if (!v.is_array() && !v.is_object()) return false;
    if (levels == 0) return true;
    if (const json::Array *a = v.if_array()) {
        for (const json::Value &e : *a)
            if (deeper_than(e, levels - 1)) return true;
    } else {
        for (const json::Member &m : v.as_object())
            if (deeper_than(m.value, levels - 1)) return true;
    }
    return false;
}

struct Input {
    std::string_view text;            // the caller's text
    std::optional<json::Value> value; // what it decoded to, when it was GCF
    std::string json_text;            // that value as compact JSON
};

// Steps shared by both decoders: limit, UTF-8, and the GCF road, whose value
// must fit the limit as compact JSON too.
std::expected<Input, std::string> prepare(std::string_view text, std::uint64_t limit) {
    if (text.size() > limit) return std::unexpected("Structured input exceeds byte limit");
    if (auto bad = utf8::check(text)) return std::unexpected(*bad);
    std::size_t i = 0;
    while (std::size_t w = utf8::white_space_at(text, i)) i += w;
    std::string_view rest = text.substr(i);
    Input in{text, std::nullopt, {}};
    if (!rest.starts_with("GCF")) return in;

    if (!is_complete_generic_snapshot(first_line(rest)))
        return std::unexpected("Expected a complete generic GCF snapshot");
    auto value = gcf::decode(rest);
    if (!value) return std::unexpected(std::move(value.error()));
    in.json_text = json::write(*value);
    if (in.json_text.size() > limit) return std::unexpected("Decoded input exceeds byte limit");
    in.value = std::move(*value);
    return in;
}

// A GCF value goes back through the JSON reader only when that reader refuses
// it (too deep, or not the object asked for): the refusal is the reader's own
// sentence, positioned in the value's compact JSON text.
std::string_view text_to_parse(const Input &in) { return in.value ? in.json_text : in.text; }

std::expected<json::Value, std::string> decode_prepared(Input &in) {
    if (in.value && !deeper_than(*in.value, json::kMaxDepth)) return std::move(*in.value);
    return json::parse(text_to_parse(in));
}

} // namespace

std::expected<json::Value, std::string> decode_value(std::string_view text, std::uint64_t limit) {
    auto in = prepare(text, limit);
    if (!in) return std::unexpected(std::move(in.error()));
    return decode_prepared(*in);
}

std::expected<std::string, std::string> convert(std::string_view text, std::uint64_t limit, Format format) {
    auto in = prepare(text, limit);
    if (!in) return std::unexpected(std::move(in.error()));
    // JSON bound for JSON is rewritten without building its value, in the
    // memory of the text and the result alone.
    if (format == Format::Json && !in->value) {
        if (auto rewritten = json::rewrite(in->text)) {
            if (rewritten->size() > kMaxOutputBytes) return std::unexpected("Structured output exceeds byte limit");
            return std::move(*rewritten);
        }
    }
    auto value = decode_prepared(*in);
    if (!value) return std::unexpected(std::move(value.error()));
    return encode_value(*value, format);
}

std::expected<json::Object, std::string> decode_object(std::string_view text, std::uint64_t limit) {
    auto in = prepare(text, limit);
    if (!in) return std::unexpected(std::move(in.error()));
    if (in->value && in->value->is_object() && !deeper_than(*in->value, json::kMaxDepth))
        return std::move(in->value->as_object());
    return json::parse_object(text_to_parse(*in));
}

std::expected<Format, std::string> format_from(std::uint32_t number) {
    if (number > static_cast<std::uint32_t>(Format::Automatic)) return std::unexpected("Unknown structured format");
    return static_cast<Format>(number);
}

std::expected<std::string, std::string> encode_value(const json::Value &value, Format format) {
    std::string json_text = json::write(value);
    if (json_text.size() > kMaxOutputBytes)
        return std::unexpected("Structured output exceeds byte limit");
    if (format == Format::Json) return json_text;

    const bool automatic = format == Format::Automatic;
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
    auto target = structured::format_from(format);
    if (!target) return false;
    std::string out;
    bool ok = capi::guarded_value(false, [&] {
        capi::Span span{text, len};
        auto encoded = structured::convert(span.text(), TAGMASON_MAX_STRUCTURED_BYTES, *target);
        if (!encoded) return false;
        out = std::move(*encoded);
        return true;
    });
    if (!ok) return false;
    write(reinterpret_cast<const std::uint8_t *>(out.data()), out.size(), context);
    return true;
}
