/*
 * Plans the conversion of a whole tag and reports it as JSON, with the finished tag when no frame
 * is left unresolved. The C entry point applies the ordinary edits, parses the result again and
 * passes it to plan_compatibility, which reads the options and runs a Planner. The Planner goes
 * through the frames in source order and gives them a change row or an issue row, collecting
 * converted bytes and the keys of text frames already written. Its finish step builds the reply
 * and assembles the tag. Per-frame problems become issues and planning goes on, while bad options
 * or an oversized result end the call with an error.
 */
#include "id3/compat_plan.h"

#include "core/capi.h"
#include "id3/rich.h"
#include "core/structured.h"
#include "tagmason.h"

#include <array>
#include <unordered_set>

namespace compat {

namespace {

constexpr std::string_view kEncodingScope =
    "Converted text only; opaque and restored frames retain their original bytes";
constexpr std::string_view kMergeNote = "Date/time combined into TDRC; content retained";
constexpr std::string_view kRestoredNote =
    "Original frame restored from private archive; original encoding retained";
constexpr std::string_view kTooLarge =
    "Converted ID3 tag exceeds 16 MiB; choose a smaller representation or review individual archives";
constexpr std::string_view kDuplicate = "Conversion would produce a duplicate text frame";
constexpr std::string_view kChapterRestore =
    "Chapter archive restoration requires explicit timing, offset and TOC review";
constexpr std::string_view kBadResolution = "Invalid frame resolution";

// The text tells the user what the chosen decision costs. None has no cost of its own and gives an
// empty note.
std::string_view note_for(Resolution r) {
    switch (r) {
    case Resolution::First: return "Only the first value is retained; later values are discarded";
    case Resolution::Split: return "Every legacy slash is interpreted as a value separator";
    case Resolution::Literal: return "Legacy separators/references retained as literal text";
    case Resolution::Reduce: return "Only the first timestamp is retained at the target version's supported precision";
    case Resolution::Drop: return "Explicitly discarded";
    case Resolution::Archive: return "Original bytes retained privately; other players cannot use this archived field";
    case Resolution::None: break;
    }
    return "";
}

// The checked form of the request. The target defaults are placeholders that parse_options
// overwrites, as a request without a version is refused.
struct Options {
    Target target{4, lib::kUtf8};
    std::string encoding_word;
    std::uint64_t page = 0;
    std::vector<Resolution> resolutions; // one per source frame
};

// A frame index written as plain decimal: no sign, no leading zeros.
std::optional<std::size_t> frame_index(std::string_view key, std::size_t frame_count) {
    // Seven digits cannot overflow size_t. Refusing "01" leaves one spelling per index, so two
    // different keys cannot decide about the same frame.
    if (key.empty() || key.size() > 7 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
    std::size_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::size_t(c - '0');
    }
    if (value >= frame_count) return std::nullopt;
    return value;
}

Result<Options> parse_options(const json::Object &given, std::size_t frame_count) {
    // Unknown names are refused before anything is read, so a misspelt option is reported instead
    // of being ignored.
    for (const json::Member &m : given)
        if (m.key != "version" && m.key != "encoding" && m.key != "page" && m.key != "resolutions")
            return std::unexpected("Unknown compatibility option");
    Options o;
    const json::Value *version = given.find("version");
    const auto major = version ? version->integer_u64() : std::nullopt;
    if (!major || (*major != 3 && *major != 4)) return std::unexpected("Choose ID3v2.3 or ID3v2.4");
    o.target.version = std::uint8_t(*major);

    const json::Value *encoding = given.find("encoding");
    if (encoding && !encoding->is_string()) return std::unexpected("Encoding must be a string");
    if (const json::Value *page = given.find("page")) {
        const auto n = page->integer_u64();
        // A missing page means page 0. The page selects which rows are listed and has no effect on
        // the conversion.
        if (!n || *n > kMaxPage) return std::unexpected("Page must be an integer from 0 to 128");
        o.page = *n;
    }
    // Without an encoding the default depends on the version, so the version must be parsed first.
    // Both defaults can hold any Unicode text, unlike Latin-1.
    o.encoding_word = encoding ? encoding->as_string() : (o.target.version == 3 ? "utf16" : "utf8");
    if (o.encoding_word == "utf16")
        o.target.encoding = lib::kUtf16Bom;
    else if (o.encoding_word == "latin1")
        o.target.encoding = lib::kLatin1;
    else if (o.encoding_word == "utf8" && o.target.version == 4)
        o.target.encoding = lib::kUtf8;
    else
        return std::unexpected("Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4");

    // Gives each frame an entry, so the planner can index by frame number without a lookup, and
    // frames not mentioned stay undecided.
    o.resolutions.assign(frame_count, Resolution::None);
    if (const json::Value *resolutions = given.find("resolutions")) {
        const json::Object *map = resolutions->if_object();
        if (!map) return std::unexpected("Resolutions must be an object");
        for (const json::Member &m : *map) {
            const auto index = frame_index(m.key, frame_count);
            const auto word = m.value.if_string();
            const auto resolution = word ? resolution_from_word(*word) : std::nullopt;
            if (!index || !resolution) return std::unexpected(std::string(kBadResolution));
            // An index outside the tag or an unknown word, "auto" included, has already failed the
            // request, so a decision is never dropped unnoticed.
            o.resolutions[*index] = *resolution;
        }
    }
    return o;
}

// Skips the encoding byte; the body must not be empty.
ByteView text_bytes(const lib::Id3Frame &f) { return lib::view(f.body).subspan(1); }

// Text for the user to read, one value per line. Nothing is returned when the frame is not textual
// or does not decode; that is no error here, because the conversion reports its own reason.
std::optional<std::string> readable_text(const lib::Id3Frame &f) {
    const std::string &id = f.id;
    // TXXX must be tested before the general "T" prefix, which would take its description for a
    // first value.
    if (id == "TXXX") {
        if (f.body.empty()) return std::nullopt;
        auto split = lib::split_terminated_text(text_bytes(f), f.body[0]);
        if (!split) return std::nullopt;
        auto description = lib::decode_text_value(split->before, f.body[0], {});
        auto values = lib::decode_text_values_with_bom(split->after, f.body[0], split->before);
        if (!description || !values) return std::nullopt;
        return *description + "\n" + lib::join_values(*values, '\n');
    }
    if (id.starts_with("T") || id == "IPLS") {
        if (f.body.empty()) return std::nullopt;
        auto values = lib::decode_text_values(text_bytes(f), f.body[0]);
        if (!values) return std::nullopt;
        return lib::join_values(*values, '\n');
    }
    // Four bytes are the encoding and the language code, the least that split_comment_frame is
    // given to work on.
    if ((id == "COMM" || id == "USLT") && f.body.size() >= 4) {
        auto parts = lib::split_comment_frame(lib::view(f.body));
        if (!parts) return std::nullopt;
        auto description = lib::decode_text_value(parts->description, f.body[0], {});
        auto text = lib::decode_text_value(parts->text, f.body[0], parts->description);
        if (!description || !text) return std::nullopt;
        return *description + "\n" + *text;
    }
    return std::nullopt;
}

struct Review {
    std::string text;
    bool limited = false;
};

Review review_of(const lib::Id3Frame &f) {
    Review r;
    // Frames without readable text are described by their size, so that their row still says
    // something.
    if (auto text = readable_text(f))
        r.text = std::move(*text);
    else
        r.text = std::to_string(f.body.size()) + " encoded bytes; original raw frame";
    // Cut at a character boundary: count UTF-8 lead bytes.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < r.text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls on
        // the first byte of character kMaxReviewChars + 1, so that many whole characters remain.
        // Text of exactly the limit is not marked as limited.
        if ((std::uint8_t(r.text[i]) & 0xC0) == 0x80) continue;
        if (++chars > kMaxReviewChars) {
            r.text.resize(i);
            r.limited = true;
            break;
        }
    }
    return r;
}

// Two frames with the same key would be duplicates in one tag. TXXX frames may repeat with
// different descriptions, so the decoded description is part of the key, which also makes it
// independent of the encoding. Frames without a key, such as COMM or APIC, may repeat freely.
std::optional<std::string> key_of(std::string_view id, ByteView body) {
    if (id == "TXXX") {
        if (body.empty()) return std::nullopt;
        auto split = lib::split_terminated_text(body.subspan(1), body[0]);
        if (!split) return std::nullopt;
        auto description = lib::decode_text_value(split->before, body[0], {});
        if (!description) return std::nullopt;
        return "TXXX:" + *description;
    }
    if (id.starts_with("T") || id == "IPLS") return std::string(id);
    return std::nullopt;
}

// The v2.3 year, date and time folded into one v2.4 TDRC frame.
struct DateMerge {
    // The three positions index the frames of the source tag. The year's position is where the
    // combined frame is written.
    std::size_t year;
    std::size_t date;
    std::optional<std::size_t> time;
    // A complete serialised frame with its header, ready to append.
    Bytes frame;
};

struct Found {
    std::size_t index;
    std::string text;
};

// The single unflagged frame with this ID whose text decodes as one value.
std::optional<Found> find_single(const lib::Id3Tag &tag, std::string_view id) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < tag.frames.size(); ++i) {
        const lib::Id3Frame &f = tag.frames[i];
        // Flagged frames are passed over and do not count as duplicates; they meet the flag check
        // of the normal conversion later.
        if (f.id != id || f.flags[0] != 0 || f.flags[1] != 0) continue;
        // With two candidates there is no telling which one is right, so neither is used.
        if (at) return std::nullopt;
        at = i;
    }
    if (!at) return std::nullopt;
    const lib::Id3Frame &f = tag.frames[*at];
    if (f.body.empty()) return std::nullopt;
    // The text is its own byte-order reference, because a plain text frame has no earlier string
    // to borrow a mark from.
    auto text = lib::decode_text_value(text_bytes(f), f.body[0], text_bytes(f));
    if (!text) return std::nullopt;
    return Found{*at, std::move(*text)};
}

std::optional<DateMerge> plan_date_merge(const lib::Id3Tag &tag, const Options &o) {
    if (tag.version != 3 || o.target.version != 4) return std::nullopt;
    const auto year = find_single(tag, "TYER");
    const auto date = find_single(tag, "TDAT");
    // A year alone needs no merging, and a date needs a year to be checked: 2902 is a real day
    // only in leap years.
    if (!year || !date || !valid_legacy_date(year->text, date->text)) return std::nullopt;
    const auto time = find_single(tag, "TIME");
    // An explicit decision on one of the frames calls off the merge, so that dropping or archiving
    // TDAT, for instance, acts on that frame itself.
    if (o.resolutions[year->index] != Resolution::None || o.resolutions[date->index] != Resolution::None ||
        (time && o.resolutions[time->index] != Resolution::None))
        return std::nullopt;
    // An impossible time cancels the merge as a whole, so the user sees the problem. If TIME is
    // absent, or find_single gives nothing for it, the merge goes ahead with the date alone.
    if (time && !valid_legacy_time(time->text)) return std::nullopt;
    const std::string &d = date->text;
    // TDAT is day then month, so the halves swap: 2004 with 0605 gives "2004-05-06", and TIME 0708
    // extends it to "2004-05-06T07:08".
    std::string text = year->text + "-" + d.substr(2, 2) + "-" + d.substr(0, 2);
    if (time) text += "T" + time->text.substr(0, 2) + ":" + time->text.substr(2, 2);
    auto body = encode_text_body(o.target.encoding, text);
    // The checked texts are digits and the rest is ASCII punctuation, which all three encodings
    // can hold, so a failure here is an internal error.
    if (!body) capi::internal_failure("a date does not encode");
    return DateMerge{year->index, date->index, time ? std::optional(time->index) : std::nullopt,
                     serialize_frame("TDRC", lib::view(*body), {0, 0}, 4)};
}

// A first filter for the decisions offered with an issue; choices() then tries those that pass.
// Archive and Drop are not covered, since they are offered for every issue.
bool fits(Resolution r, std::string_view id, std::uint8_t source, std::uint8_t target) {
    const bool upgrade = source == 3 && target == 4;
    switch (r) {
    case Resolution::First: return id.starts_with("T");
    // Literal and Split settle v2.3 ambiguities, so they make sense only on the way up to v2.4.
    // Split leaves out TCON, whose references are not slash separated.
    case Resolution::Literal: return upgrade && (id == "TCON" || frame_id_listed(kSlashCreditFrames, id));
    case Resolution::Split: return upgrade && frame_id_listed(kSlashCreditFrames, id);
    case Resolution::Reduce: return target == 3 && (id == "TDRC" || id == "TDOR");
    default: return false;
    }
}

struct Output {
    std::string id;
    Bytes bytes;
};

class Planner {
public:
    // Keeps references, so the tag and the options must outlive the planner. Use it for one run,
    // because finish() moves the collected rows away.
    Planner(const lib::Id3Tag &source, const Options &options) : source_(source), options_(options) {}

    Result<CompatibilityPlan> run() {
        // The merge looks at several frames together, so it is settled before the loop handles
        // them one by one.
        const auto merge = plan_date_merge(source_, options_);
        for (std::size_t i = 0; i < source_.frames.size(); ++i) {
            // An error here means the output has grown too large. A frame that merely cannot be
            // converted is recorded as an issue and returns success.
            if (auto failed = plan_frame(i, merge); !failed) return std::unexpected(failed.error());
        }
        return finish();
    }

private:
    Result<void> plan_frame(std::size_t i, const std::optional<DateMerge> &merge) {
        const lib::Id3Frame &f = source_.frames[i];
        const Target target = options_.target;
        const Resolution resolution = options_.resolutions[i];
        const Review review = review_of(f);
        // Counts frames whose text is shown cut while they are neither dropped nor archived, so
        // the user knows that not everything could be reviewed.
        if (review.limited && resolution != Resolution::Drop && resolution != Resolution::Archive)
            ++limited_;
        // The date and time produce no frame of their own, as their content travels in the year's
        // TDRC. When the merge has no time, comparing with the empty optional is false.
        if (merge && (i == merge->date || i == merge->time)) {
            if (on_page(change_count_)) {
                json::Object row;
                row.set("index", std::uint64_t(i));
                row.set("frame", f.id);
                row.set("action", "merge");
                row.set("note", kMergeNote);
                changes_.push_back(std::move(row));
            }
            // Counted on other pages too, so that paging and the total agree with add_change.
            ++change_count_;
            return {};
        }
        // Drop and Archive are handled before conversion is tried, so they also work for flagged,
        // damaged or unsupported frames.
        if (resolution == Resolution::Drop) {
            ++discarded_;
            add_change(i, {}, resolution, note_for(resolution), review);
            return {};
        }
        if (resolution == Resolution::Archive) {
            ++archives_;
            // The archive takes the frame's raw bytes and therefore needs no decoding. It has no
            // text key, so several archives can stand side by side.
            if (auto fits = append(build_archive_frame(f, source_.version, target.version)); !fits) return fits;
            add_change(i, {"PRIV"}, resolution, note_for(resolution), review);
            return {};
        }

        std::vector<Output> outputs;
        std::string_view note = note_for(resolution);
        std::optional<std::string> failure;
        bool restoring = false;
        std::optional<lib::Id3Frame> restored;
        // A PRIV frame that is not an archive for this target version gives nothing here. It then
        // goes through conversion as a binary frame and is copied, so an archive made for the
        // other version survives.
        if (f.id == "PRIV") restored = restore_archived_frames(f, target.version);
        if (restored) {
            // Chapter frames hold times, offsets and references to other frames, which may no
            // longer fit the tag, so they are not put back automatically.
            if (restored->id == "CHAP" || restored->id == "CTOC") {
                failure = kChapterRestore;
            } else {
                // The raw bytes go back with their own header and flags, in their original
                // encoding and not in the chosen one.
                outputs.push_back({restored->id, restored->raw});
                note = kRestoredNote;
                restoring = true;
            }
        } else if (merge && i == merge->year) {
            outputs.push_back({"TDRC", merge->frame});
        } else {
            auto converted = convert_text_frame(f, source_.version, target, resolution);
            if (!converted) {
                failure = converted.error();
            } else {
                for (const ConvertedFrame &c : *converted)
                    outputs.push_back({c.id, serialize_frame(c.id, lib::view(c.body), {0, 0}, target.version)});
            }
        }
        std::vector<std::string> keys;
        if (!failure) {
            for (const Output &o : outputs) {
                // A restored or merged frame takes part in the duplicate test like a converted
                // one, for example a restored TIT2 when a TIT2 is already written.
                auto key = text_frame_key(o.id, lib::view(o.bytes));
                if (!key) continue;
                // The earlier frame wins and the later one becomes an issue. Keys are only
                // collected at this point, so a frame that fails claims none of them and cannot
                // block later frames.
                if (written_keys_.contains(*key)) {
                    failure = kDuplicate;
                    break;
                }
                keys.push_back(std::move(*key));
            }
        }
        // Nothing has been appended yet, so an unresolved frame leaves no partial output, and the
        // loop can go on to find further issues.
        if (failure) {
            add_issue(i, *failure, resolution, review);
            return {};
        }
        json::Array ids;
        for (const Output &o : outputs) {
            if (auto fits = append(o.bytes); !fits) return fits;
            ids.emplace_back(o.id);
        }
        for (std::string &k : keys) written_keys_.insert(std::move(k));
        if (restoring) ++restored_;
        add_change(i, std::move(ids), resolution, note, review);
        return {};
    }

    // With 50 rows to a page, for example, row 120 belongs to page 2. Changes and issues are
    // numbered separately, so one page number selects a slice of each.
    bool on_page(std::size_t row) const { return row / kPageRows == options_.page; }

    // Adds a frame to the converted frames, unless they would outgrow a tag.
    Result<void> append(const Bytes &bytes) {
        // Written as a subtraction to avoid overflow in a sum. It cannot go below zero, because
        // converted_ never passes the limit.
        if (bytes.size() > kMaxConvertedFrameBytes - converted_.size()) return std::unexpected(std::string(kTooLarge));
        converted_.insert(converted_.end(), bytes.begin(), bytes.end());
        return {};
    }

    void add_change(std::size_t i, json::Array outputs, Resolution resolution, std::string_view note,
                    const Review &review) {
        if (on_page(change_count_)) {
            const lib::Id3Frame &f = source_.frames[i];
            json::Object row;
            row.set("index", std::uint64_t(i));
            row.set("frame", f.id);
            row.set("output", std::move(outputs));
            row.set("action", resolution_word(resolution));
            row.set("note", note);
            row.set("text", review.text);
            row.set("reviewLimited", review.limited);
            // The size of the source frame's body, not of what was written for it.
            row.set("bytes", std::uint64_t(f.body.size()));
            changes_.push_back(std::move(row));
        }
        ++change_count_;
    }

    void add_issue(std::size_t i, std::string_view reason, Resolution resolution, const Review &review) {
        // Rows outside the page are counted but not built. This also saves the trial conversions
        // in choices(), which are the costly part of an issue row.
        if (on_page(issue_count_)) {
            const lib::Id3Frame &f = source_.frames[i];
            json::Object row;
            row.set("index", std::uint64_t(i));
            row.set("frame", f.id);
            row.set("reason", reason);
            row.set("choices", choices(f));
            row.set("selected", resolution_word(resolution));
            row.set("text", review.text);
            row.set("reviewLimited", review.limited);
            row.set("bytes", std::uint64_t(f.body.size()));
            issues_.push_back(std::move(row));
        }
        ++issue_count_;
    }

    // archive and drop, then each decision that would convert the frame
    // without clashing with a text frame already written.
    json::Array choices(const lib::Id3Frame &f) const {
        json::Array out{"archive", "drop"};
        const Target target = options_.target;
        for (Resolution r : {Resolution::First, Resolution::Literal, Resolution::Split, Resolution::Reduce}) {
            if (!fits(r, f.id, source_.version, target.version)) continue;
            // The trial runs the real conversion and discards its result, so a decision is offered
            // only if it would succeed for this frame's actual content.
            auto trial = convert_text_frame(f, source_.version, target, r);
            if (!trial) continue;
            bool clashes = false;
            for (const ConvertedFrame &c : *trial) {
                // Converted bodies have no frame header, so key_of is called directly and not
                // through text_frame_key.
                auto key = key_of(c.id, lib::view(c.body));
                // The comparison covers the frames before this one. Frames that follow may still
                // clash, and then they become the issue.
                if (key && written_keys_.contains(*key)) clashes = true;
            }
            if (!clashes) out.emplace_back(resolution_word(r));
        }
        return out;
    }

    Result<CompatibilityPlan> finish() {
        CompatibilityPlan plan;
        json::Object &r = plan.reply;
        // A single unresolved frame keeps the whole tag back; a tag with missing frames is never
        // offered.
        const bool ready = issue_count_ == 0;
        r.set("ok", true);
        r.set("ready", ready);
        r.set("sourceVersion", std::uint64_t(source_.version));
        r.set("targetVersion", std::uint64_t(options_.target.version));
        r.set("encoding", options_.encoding_word);
        r.set("encodingScope", kEncodingScope);
        r.set("frameCount", std::uint64_t(source_.frames.size()));
        r.set("unresolved", std::uint64_t(issue_count_));
        r.set("limitedConversions", std::uint64_t(limited_));
        r.set("archives", std::uint64_t(archives_));
        r.set("discarded", std::uint64_t(discarded_));
        r.set("restored", std::uint64_t(restored_));
        // The totals cover the whole tag, while the issues and changes arrays hold just the
        // requested page.
        r.set("issueCount", std::uint64_t(issue_count_));
        r.set("page", options_.page);
        r.set("pageSize", std::uint64_t(kPageRows));
        r.set("issues", std::move(issues_));
        r.set("changeCount", std::uint64_t(change_count_));
        r.set("changes", std::move(changes_));
        if (!ready) {
            // The counts and rows are still returned as a successful reply, with a null target and
            // an empty output, so the user can decide and ask again.
            r.set("target", nullptr);
            return plan;
        }
        auto tag = assemble_converted_tag(options_.target.version, lib::view(converted_));
        if (!tag) return std::unexpected(tag.error());
        // The new tag is read back before it is handed out. The target description therefore comes
        // from the bytes themselves, and a tag the parser rejects is returned as an error.
        auto parsed = lib::parse_id3v2_tag(lib::view(*tag));
        if (!parsed) return std::unexpected(parsed.error());
        r.set("target", rich::inspect_tag(*parsed));
        plan.output = std::move(*tag);
        return plan;
    }

    const lib::Id3Tag &source_;
    const Options &options_;
    // Finished frames in output order, without a tag header, never more than
    // kMaxConvertedFrameBytes.
    Bytes converted_;
    // Keys of the text frames in converted_, used to refuse duplicates and to filter the choices.
    std::unordered_set<std::string> written_keys_;
    json::Array issues_;
    json::Array changes_;
    // These two count rows on all pages and also give the next row its number.
    std::size_t issue_count_ = 0;
    std::size_t change_count_ = 0;
    std::size_t limited_ = 0;
    std::size_t archives_ = 0;
    std::size_t discarded_ = 0;
    std::size_t restored_ = 0;
};

} // namespace

std::optional<std::string> text_frame_key(std::string_view id, ByteView frame_bytes) {
    // Takes a whole frame and skips its header. Input shorter than a header leaves an empty body,
    // where TXXX gets no key but other text IDs still do.
    return key_of(id, frame_bytes.subspan(std::min(frame_bytes.size(), lib::kFrameHeaderBytes)));
}

Result<CompatibilityPlan> plan_compatibility(const lib::Id3Tag &source, const json::Object &options) {
    auto parsed = parse_options(options, source.frames.size());
    if (!parsed) return std::unexpected(parsed.error());
    return Planner(source, *parsed).run();
}

} // namespace compat

extern "C" TAGMASON_API void tagmason_compatibility_plan(const std::uint8_t *tag, std::uint64_t tag_len,
                                                         const std::uint8_t *plan, std::uint64_t plan_len,
                                                         tagmason_reply_callback reply, void *context) {
    // Without a callback there is no way to deliver a result or an error, so nothing is done.
    if (reply == nullptr) return;
    const capi::Span tag_span{tag, tag_len};
    const capi::Span plan_span{plan, plan_len};
    // Both spans are checked against their limits first, and the outcome is passed to answer()
    // along with the function that reads them.
    const bool spans_ok = capi::required_span_ok(tag_span, TAGMASON_MAX_TAG_SPAN_BYTES) &&
                          capi::required_span_ok(plan_span, TAGMASON_MAX_PLAN_BYTES);
    const capi::EntryTexts texts{"Invalid compatibility span", "Compatibility inspection failed",
                                 capi::EmptyOutput::Null};
    capi::answer(reply, context, spans_ok, texts, [&]() -> capi::BodyResult {
        auto source = lib::parse_id3v2_tag(tag_span.bytes());
        if (!source) return std::unexpected(source.error());
        return capi::plan_with(
            plan_span, TAGMASON_MAX_PLAN_BYTES, structured::decode_object,
            [&](json::Object &edits) -> compat::Result<compat::CompatibilityPlan> {
                const json::Value *found = edits.find("__id3");
                if (!found) return std::unexpected("Compatibility plan required");
                // Copied before the erase, because found points into edits and would dangle
                // afterwards. The key is removed so that rewrite_tag sees only ordinary tag edits.
                const json::Value options = *found;
                edits.erase("__id3");

                auto rewritten = rich::rewrite_tag(*source, edits, rich::ChapterOffsets::FollowLeadingTag);
                if (!rewritten) return std::unexpected(rewritten.error());
                // Planning works on the edited tag, not on the one passed in. Frame numbers in the
                // resolutions therefore refer to the order after the edits, and changing the edits
                // can shift them.
                auto reparsed = lib::parse_id3v2_tag(lib::view(*rewritten));
                if (!reparsed) return std::unexpected(reparsed.error());
                const json::Object *object = options.if_object();
                if (!object) return std::unexpected("Compatibility plan must be an object");
                return compat::plan_compatibility(*reparsed, *object);
            });
    });
}
