/*
 * Converts LRC lyrics between text and JSON lists of cues and metadata, and answers both
 * conversions through one C entry that takes a JSON request. Parsing cuts the text into lines,
 * peels time tags off their fronts, sorts the cues by time and only then runs validate_cues and
 * require_single_offset. Formatting runs the same two checks on the lists it is given, so both
 * directions share one set of rules. No state is kept between calls; a failure travels back as a
 * sentence in the error side of the result.
 */
#include "id3/lrc.h"

#include "core/utf8.h"

#include "core/capi.h"
#include "core/structured.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lrc {

namespace {

// The UTF-8 byte-order mark. parse_lrc strips it from the start, even when repeated, because the
// first line has to begin with its bracket.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text as well, so callers test for emptiness or an exact length first.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Expects digits only and does not check for overflow; parse_timestamp passes at most eight
// digits, which fit easily.
std::uint64_t digits_value(std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

// Case is ignored, so [Offset:10] and [OFFSET:20] count as two offset tags and clash in
// require_single_offset.
bool is_offset_key(std::string_view key) { return utf8::equals_ignoring_ascii_case(key, "offset"); }

// One to kMaxMetadataKeyBytes ASCII letters, digits, hyphens and underscores. A colon is not among
// them, because the first colon ends the key when a tag is read.
bool is_metadata_key(std::string_view key) {
    if (key.empty() || key.size() > kMaxMetadataKeyBytes) return false;
    for (char c : key) {
        bool ok = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (!ok) return false;
    }
    // An all-digit key would read back as the minutes of a time tag.
    return !all_digits(key);
}

// "+250", "-40", "0017": a signed 32-bit number of milliseconds.
std::optional<std::int32_t> parse_offset(std::string_view text) {
    // The sign is optional and removed before the digit test, so a lone "+" or "-" leaves nothing
    // and fails.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !all_digits(text)) return std::nullopt;
    // The negative range reaches one further: -2147483648 is accepted, +2147483648 is not.
    const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    std::uint64_t v = 0;
    for (char c : text) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps v small enough that the next multiplication cannot
        // overflow, however long the text is.
        if (v > limit) return std::nullopt;
    }
    // Negated in 64 bits, since 2147483648 has no positive 32-bit signed form.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::int32_t>(v);
}

// The rules for one tag, used for parsed lines and for JSON entries alike. An empty value is fine
// for ordinary keys but not for an offset: [ar:] passes, [offset:] fails in parse_offset.
std::expected<void, std::string> check_metadata(std::string_view key, std::string_view value) {
    if (!is_metadata_key(key)) return std::unexpected("Invalid LRC metadata key");
    if (auto ok = check_line_text(value, kMaxMetadataValueBytes); !ok) return ok;
    // Brackets delimit the tag itself, so a value holding one could not be told from the tag's
    // end.
    if (value.find_first_of("[]") != std::string_view::npos)
        return std::unexpected("LRC metadata cannot contain brackets");
    if (is_offset_key(key) && !parse_offset(value))
        return std::unexpected("LRC offset must be a signed 32-bit millisecond integer");
    return {};
}

// Borrowed from the JSON value that was read, so it must not outlive that value.
struct MetadataView {
    std::string_view key;
    std::string_view value;
};

std::expected<MetadataView, std::string> read_metadata_view(const json::Value &value) {
    const json::Object *o = value.if_object();
    // Two members with both names present rules out extras, and makes the find calls below certain
    // to succeed.
    if (o == nullptr || o->size() != 2 || !o->contains("key") || !o->contains("value"))
        return std::unexpected("LRC metadata requires only key and value");
    const auto key = o->find("key")->if_string();
    if (!key) return std::unexpected("LRC key must be a string");
    const auto text = o->find("value")->if_string();
    if (!text) return std::unexpected("LRC value must be a string");
    if (auto ok = check_metadata(*key, *text); !ok) return std::unexpected(std::move(ok.error()));
    return MetadataView{*key, *text};
}

// Line numbers start at 1 and count blank lines too, because parse_lrc advances its counter before
// it skips them.
std::string line_message(std::size_t line, std::string_view what) {
    return "LRC line " + std::to_string(line) + ": " + std::string(what);
}

// A text that, written after a time tag, would read back as more time tags.
bool begins_with_timestamp(std::string_view text) {
    // Only a bracket that parses as a time counts: "[00:05] la" is caught, while "[Chorus] la" is
    // ordinary lyric text.
    if (!text.starts_with('[')) return false;
    auto close = text.find(']', 1);
    return close != std::string_view::npos && parse_timestamp(text.substr(1, close - 1)).has_value();
}

// Enhanced LRC's <mm:ss.xx> word stamps anywhere in the text.
bool holds_word_timing(std::string_view text) {
    std::size_t lt = text.find('<');
    while (lt != std::string_view::npos) {
        // Each segment stops at the next "<", so a stray one cannot hide a later stamp. In "a < b
        // <00:01.50>c" the first segment has no ">", and the second yields 00:01.50 and returns
        // true.
        std::size_t next = text.find('<', lt + 1);
        std::string_view segment =
            text.substr(lt + 1, next == std::string_view::npos ? std::string_view::npos : next - lt - 1);
        std::size_t gt = segment.find('>');
        if (gt != std::string_view::npos && parse_timestamp(segment.substr(0, gt))) return true;
        lt = next;
    }
    return false;
}

// Exactly the two members validate_cues demands; parse_lrc sends its own cues through that check,
// so a third member would make every parse fail.
json::Object cue_object(std::uint32_t time, std::string_view text) {
    json::Object cue;
    cue.set("time", std::uint64_t{time});
    cue.set("text", text);
    return cue;
}

// Holds exactly the two members read_metadata_view accepts. With any other, require_single_offset
// would skip the entry and miss its offset.
json::Object metadata_object(std::string_view key, std::string_view value) {
    json::Object tag;
    tag.set("key", key);
    tag.set("value", value);
    return tag;
}

// Always three decimals, so no millisecond is lost: 83456 becomes [01:23.456]. Minutes grow past
// two digits when needed; the largest time, 4294967295, becomes [71582:47.295], well within the
// buffer.
void append_time_tag(std::string &out, std::uint32_t t) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "[%02u:%02u.%03u]", t / 60000u, (t / 1000u) % 60u, t % 1000u);
    out.append(buf, static_cast<std::size_t>(n));
}

} // namespace

// Takes minutes, a colon, two-digit seconds and an optional fraction. "01:23.4" gives 60000 +
// 23000 + 400 = 83400.
std::optional<std::uint32_t> parse_timestamp(std::string_view body) {
    std::size_t colon = body.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view minutes = body.substr(0, colon);
    std::string_view rest = body.substr(colon + 1);
    // Eight digits keep the 64-bit sum below far from overflow; the 32-bit range is tested on the
    // total.
    if (minutes.empty() || minutes.size() > 8 || !all_digits(minutes)) return std::nullopt;

    std::size_t dot = rest.find('.');
    // Without a dot the position is npos and the whole rest is taken as seconds.
    std::string_view seconds = rest.substr(0, dot);
    if (seconds.size() != 2 || !all_digits(seconds)) return std::nullopt;
    std::uint64_t sec = digits_value(seconds);
    if (sec > 59) return std::nullopt;

    std::uint64_t fraction_ms = 0;
    if (dot != std::string_view::npos) {
        std::string_view fraction = rest.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 3 || !all_digits(fraction)) return std::nullopt;
        // The digit count sets the unit: ".5" is 500 ms, ".05" is 50 ms and ".005" is 5 ms. Index
        // 0 is not reached, because an empty fraction has already failed.
        static constexpr std::uint64_t kScale[] = {0, 100, 10, 1};
        fraction_ms = digits_value(fraction) * kScale[fraction.size()];
    }
    std::uint64_t total = digits_value(minutes) * 60000 + sec * 1000 + fraction_ms;
    if (total > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(total);
}

std::expected<void, std::string> check_line_text(std::string_view text, std::size_t limit) {
    // A line break inside the text would turn one written line into two when the LRC is read back.
    bool breaks = std::any_of(text.begin(), text.end(), [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
    if (text.size() > limit || breaks)
        return std::unexpected("LRC text exceeds limits or contains an embedded line break/NUL");
    return {};
}

// Copies the two strings, so the entry can outlive the JSON value, unlike the view it is made
// from.
std::expected<MetadataEntry, std::string> read_metadata_entry(const json::Value &value) {
    auto entry = read_metadata_view(value);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return MetadataEntry{std::string(entry->key), std::string(entry->value)};
}

std::expected<std::optional<std::int32_t>, std::string> require_single_offset(const json::Array &metadata) {
    std::optional<std::int32_t> offset;
    std::size_t count = 0;
    for (const json::Value &v : metadata) {
        auto entry = read_metadata_view(v);
        // An offset entry with a bad value fails the read and is not counted. format_lrc refuses
        // such entries before it gets here, and parse_lrc never stores them.
        if (!entry || !is_offset_key(entry->key)) continue;
        if (++count > 1) return std::unexpected("Multiple LRC offsets require explicit resolution");
        // Has a value here, since read_metadata_view already parsed the same text; an empty result
        // therefore means that there is no offset tag.
        offset = parse_offset(entry->value);
    }
    return offset;
}

// Expects the list already sorted. Success also lets format_lrc fetch time and text from each cue
// without testing again.
std::expected<void, std::string> validate_cues(const json::Array &cues) {
    if (cues.empty() || cues.size() > kMaxCues) return std::unexpected("LRC needs 1–4096 timed lines");
    std::uint64_t previous = 0;
    std::size_t total = 0;
    for (const json::Value &v : cues) {
        const json::Object *cue = v.if_object();
        if (cue == nullptr || cue->size() != 2 || !cue->contains("time") || !cue->contains("text"))
            return std::unexpected("LRC cue requires only time and text");
        auto time = cue->find("time")->integer_u64();
        if (!time || *time > UINT32_MAX)
            return std::unexpected("LRC time must be an unsigned 32-bit millisecond integer");
        // Equal times are allowed, so several lines may share one moment.
        if (*time < previous) return std::unexpected("LRC cues must be chronological");
        previous = *time;
        const auto text = cue->find("text")->if_string();
        if (!text) return std::unexpected("LRC cue text must be a string");
        if (auto ok = check_line_text(*text, kMaxCueTextBytes); !ok) return ok;
        if (begins_with_timestamp(*text))
            return std::unexpected("LRC line text cannot begin with another timestamp; use a reviewed alternative");
        if (holds_word_timing(*text))
            return std::unexpected("Enhanced word-timed LRC requires a separate reviewed conversion");
        // Counts text once per cue. A 40000-byte line under two time tags makes 80000 bytes and
        // fails, though the line alone is within the limit.
        total += text->size();
        if (total > kMaxCueTextBytes) return std::unexpected("LRC exceeds 65536 lyric text bytes");
    }
    return {};
}

// Collects cues and tags in file order first, then sorts and checks the whole. The first bad line
// ends the parse with its message, and no partial result is returned.
std::expected<json::Object, std::string> parse_lrc(std::string_view text) {
    if (text.size() > kMaxLrcBytes || text.find('\0') != std::string_view::npos)
        return std::unexpected("LRC exceeds 256 KiB or contains NUL");
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());

    // The text is a view into the input, shared by all cues that come from one line.
    struct Cue {
        std::uint32_t time;
        std::string_view text;
    };
    std::vector<Cue> cues;
    json::Array metadata;
    std::vector<std::uint32_t> times;

    std::size_t line_number = 0;
    std::size_t pos = 0;
    // Uses <= so that text after the last line break is visited too, even when empty. Setting the
    // position to size + 1 ends the loop.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++line_number;
        // Drops the CR of a CRLF ending. Any other CR stays in the line and is refused by the text
        // check.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Only a truly empty line is skipped; one made of spaces fails below as neither a time tag
        // nor metadata.
        if (line.empty()) continue;

        std::string_view rest = line;
        times.clear();
        // Peels time tags one by one: "[00:01][00:05]la" leaves times 1000 and 5000 and the text
        // "la".
        while (rest.starts_with('[')) {
            std::size_t close = rest.find(']', 1);
            if (close == std::string_view::npos)
                return std::unexpected(line_message(line_number, "missing closing bracket"));
            auto time = parse_timestamp(rest.substr(1, close - 1));
            // A bracket that is no time ends the peeling. After a time tag it belongs to the
            // lyric; with no time before it, the line is tried as metadata.
            if (!time) break;
            if (times.size() == kMaxTimestampsPerLine)
                return std::unexpected("Too many timestamps on one LRC line");
            times.push_back(*time);
            rest.remove_prefix(close + 1);
        }

        if (!times.empty()) {
            if (auto ok = check_line_text(rest, kMaxCueTextBytes); !ok) return std::unexpected(std::move(ok.error()));
            for (std::uint32_t t : times) {
                if (cues.size() == kMaxCues) return std::unexpected("At most 4096 LRC timed lines are supported");
                cues.push_back({t, rest});
            }
            continue;
        }

        // Without a time tag the line must be one bracketed tag from end to end, so "[ar:Name] x"
        // fails.
        if (line.size() < 2 || line.front() != '[' || line.back() != ']')
            return std::unexpected(line_message(line_number, "expected a timestamp or metadata tag"));
        std::string_view inner = line.substr(1, line.size() - 2);
        // Split at the first colon, so the value may hold more: "[re:a:b]" has key "re" and value
        // "a:b".
        std::size_t colon = inner.find(':');
        if (colon == std::string_view::npos) return std::unexpected("Invalid LRC metadata");
        std::string_view key = inner.substr(0, colon);
        std::string_view value = inner.substr(colon + 1);
        if (auto ok = check_metadata(key, value); !ok) return std::unexpected(std::move(ok.error()));
        if (metadata.size() == kMaxMetadataTags)
            return std::unexpected("At most 128 LRC metadata tags are supported");
        metadata.emplace_back(metadata_object(key, value));
    }

    // Sorting a copy keeps the file order for the comparison below. The sort must be stable, so
    // that lines with equal times stay in their written order.
    std::vector<Cue> sorted = cues;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Cue &a, const Cue &b) { return a.time < b.time; });
    bool reordered = false;
    // "[00:05][00:01]la" sets this flag even though it is a single line, because its tags run
    // backwards.
    for (std::size_t i = 0; i < cues.size(); ++i)
        if (sorted[i].time != cues[i].time || sorted[i].text != cues[i].text) reordered = true;

    json::Array cue_values;
    cue_values.reserve(sorted.size());
    for (const Cue &c : sorted) cue_values.emplace_back(cue_object(c.time, c.text));
    // Runs after the sort, or a file with out-of-order lines would be refused. It still catches a
    // text without any cue, too much text in total and word-timed lines.
    if (auto ok = validate_cues(cue_values); !ok) return std::unexpected(std::move(ok.error()));
    auto offset = require_single_offset(metadata);
    if (!offset) return std::unexpected(std::move(offset.error()));

    json::Object result;
    result.set("ok", true);
    result.set("cues", std::move(cue_values));
    result.set("metadata", std::move(metadata));
    result.set("offsetMs", *offset ? json::Value(**offset) : json::Value(nullptr));
    result.set("offsetApplied", false);
    result.set("reordered", reordered);
    return result;
}

std::expected<std::string, std::string> format_lrc(const json::Object &request) {
    const json::Value *cues = request.find("cues");
    if (cues == nullptr || !cues->is_array()) return std::unexpected("LRC cues must be an array");
    // Must come before the size estimate and the writing loop, which both dereference each cue's
    // members unchecked.
    if (auto ok = validate_cues(cues->as_array()); !ok) return std::unexpected(std::move(ok.error()));

    const json::Value *metadata = request.find("metadata");
    if (metadata == nullptr || !metadata->is_array()) return std::unexpected("LRC metadata must be an array");
    const json::Array &tags = metadata->as_array();
    if (tags.size() > kMaxMetadataTags) return std::unexpected("At most 128 LRC metadata tags are supported");

    // Room for the lines as they will be written, so the text grows once.
    std::size_t expected_size = 0;
    for (const json::Value &v : tags)
        if (const json::Object *o = v.if_object(); o && o->size() == 2)
            for (const json::Member &m : *o)
                if (const auto s = m.value.if_string()) expected_size += s->size() + 2;
    // 15 bytes cover the longest time tag, 14 characters, and the line break.
    for (const json::Value &v : cues->as_array()) expected_size += v.get("text")->as_string().size() + 15;
    std::string out;
    // The tags have not been checked yet, so the cap stops an oversized one from reserving more
    // than the limit needs.
    out.reserve(std::min(expected_size, kMaxLrcBytes + 1));
    for (const json::Value &v : tags) {
        auto entry = read_metadata_view(v);
        if (!entry) return std::unexpected(std::move(entry.error()));
        out += '[';
        out += entry->key;
        out += ':';
        out += entry->value;
        out += "]\n";
    }
    // Every entry has passed its check in the loop above, so none is skipped when the offsets are
    // counted.
    if (auto offset = require_single_offset(tags); !offset) return std::unexpected(std::move(offset.error()));

    for (const json::Value &v : cues->as_array()) {
        const json::Object &cue = v.as_object();
        append_time_tag(out, static_cast<std::uint32_t>(*cue.find("time")->integer_u64()));
        out += cue.find("text")->as_string();
        out += '\n';
    }
    // The separate limits do not imply this one: full tags, text and cues could reach 139776 +
    // 65536 + 61440 = 266752 bytes, above 262144.
    if (out.size() > kMaxLrcBytes) return std::unexpected("Formatted LRC exceeds 256 KiB");
    return out;
}

} // namespace lrc

extern "C" TAGMASON_API void tagmason_lrc_convert(const std::uint8_t *request, std::uint64_t len,
                                                  tagmason_reply_callback reply, void *context) {
    // Without a callback there is no way to deliver even an error.
    if (reply == nullptr) return;
    capi::Span span{request, len};
    const capi::EntryTexts texts{"Invalid LRC request span", "LRC processing failed", capi::EmptyOutput::Null};
    capi::answer(reply, context, capi::required_span_ok(span, lrc::kMaxRequestBytes), texts,
                 [&]() -> capi::BodyResult {
                     return capi::plan_with(
                         span, lrc::kMaxRequestBytes, structured::decode_value, "LRC request must be an object",
                         [&](const json::Object &req) -> capi::BodyResult {
                             const json::Value *action = req.find("action");
                             // A missing or non-string action leaves this empty and ends at the
                             // usage message below.
                             const auto name = action ? action->if_string() : std::nullopt;

                             // The member count refuses extra members. For format, three members
                             // together with the array checks in format_lrc leave just action,
                             // cues and metadata.
                             if (name && *name == "parse" && req.size() == 2) {
                                 const json::Value *text = req.find("text");
                                 if (text == nullptr || !text->is_string())
                                     return std::unexpected("LRC text must be a string");
                                 auto parsed = lrc::parse_lrc(text->as_string());
                                 if (!parsed) return std::unexpected(std::move(parsed.error()));
                                 return capi::Success{std::move(*parsed), {}};
                             }
                             if (name && *name == "format" && req.size() == 3) {
                                 auto formatted = lrc::format_lrc(req);
                                 if (!formatted) return std::unexpected(std::move(formatted.error()));
                                 json::Object report;
                                 report.set("ok", true);
                                 report.set("text", std::move(*formatted));
                                 return capi::Success{std::move(report), {}};
                             }
                             return std::unexpected("Use only action/text for parse, or action/cues/metadata for format");
                         });
                 });
}
