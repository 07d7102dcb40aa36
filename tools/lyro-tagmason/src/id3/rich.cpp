/*
 * Reads an ID3v2 tag that has already been parsed into frames, reports what it holds, and turns an
 * edit plan into a complete replacement tag. Reporting starts in survey_tag, which gathers fields,
 * pictures, custom texts, chapters, lyrics and warnings; inspect_tag then builds a JSON tree from
 * the survey, while write_report writes the same members as text. Rewriting starts in plan_edits,
 * which takes its own report as the picture of the current state, so a value sent back unchanged
 * is no edit. It checks the plan first, then lists kept frames and new frames as pieces, and lays
 * out bytes once their total size is known. Picture images, kept frames and some identifiers are
 * views, so the parsed tag and the plan results must outlive them.
 */
#include "id3/rich.h"

#include "core/bytes.h"
#include "core/capi.h"
#include "id3/chapters.h"
#include "id3/lyrics.h"
#include "id3/plan.h"
#include "core/structured.h"
#include "core/utf8.h"

#include <algorithm>
#include <limits>
#include <set>

namespace rich {

// The body is an encoding byte, a description, a terminator and then the values. The raw
// description bytes go to both decoders as their last argument, since the values are decoded in
// the light of how the description began. Several values come back joined in one text, which
// callers here take apart with plan::split_at_nul. Frame flags are not looked at, so callers that
// care test has_flags themselves.
lib::Result<UserText> decode_user_text_frame(const lib::Id3Frame &frame) {
    if (frame.body.empty()) return std::unexpected("Empty user text");
    const std::uint8_t encoding = frame.body[0];
    auto split = lib::split_terminated_text(lib::view(frame.body).subspan(1), encoding);
    if (!split) return std::unexpected(std::move(split.error()));
    auto description = lib::decode_text_value(split->before, encoding, split->before);
    if (!description) return std::unexpected(std::move(description.error()));
    auto values = lib::decode_text_values_with_bom(split->after, encoding, split->before);
    if (!values) return std::unexpected(std::move(values.error()));
    return UserText{std::move(*description), lib::join_values(*values)};
}

namespace {

using bytes::Bytes;
using bytes::ByteView;

// These two names belong to the plain keys "catalog" and "barcode", which are stored in TXXX
// frames as well. The case is ignored because field_of_frame also ignores it: "barcode" and
// "BARCODE" reach the same field.
bool is_reserved_custom_name(std::string_view name) {
    return utf8::equals_ignoring_ascii_case(name, "CATALOGNUMBER") || utf8::equals_ignoring_ascii_case(name, "BARCODE");
}

// A nonzero bit in either flag byte is enough. Such a frame is reported with a warning or a
// placeholder, and edits that would have to replace it as text are refused.
bool has_flags(const lib::Id3Frame &f) { return f.flags[0] != 0 || f.flags[1] != 0; }


// Two cuts apply: values past max_values are left out, and longer ones are shortened to max_chars.
// write_report applies the same limits in its own loop, so a change here has to be made there too.
json::Array to_array(const std::vector<std::string> &values, std::size_t max_values, std::size_t max_chars) {
    json::Array a;
    for (std::size_t i = 0; i < values.size() && i < max_values; ++i) a.emplace_back(utf8::cut_chars(values[i], max_chars));
    return a;
}

json::Array strings(std::initializer_list<std::string_view> items) {
    json::Array a;
    for (auto s : items) a.emplace_back(s);
    return a;
}

// The values would pass as a plan's value list.
bool value_list_ok(const std::vector<std::string> &values) {
    // An empty list passes, so a multi-value field with no frames yet can still be offered for
    // list editing.
    return values.size() <= plan::kMaxValues && std::all_of(values.begin(), values.end(), plan::value_text_ok);
}

// The pointer leads into kFieldFrames itself, not to a copy. FieldEdit stores it and
// frame_belongs_to_field computes an index from its address, so that has to stay so. Null means
// the key is unknown.
const FieldFrame *field_of(std::string_view key) {
    for (const auto &f : kFieldFrames)
        if (f.key == key) return &f;
    return nullptr;
}

// A COMM frame whose decoded description is not empty; an undecodable
// description counts as present, so such a comment is never dropped.
bool comment_has_description(const lib::Id3Frame &f) {
    auto parts = lib::split_comment_frame(f.body);
    // Testing for an empty body here also guards the read of body[0] on the next line.
    if (!parts || f.body.empty()) return true;
    auto desc = lib::decode_id3_string(parts->description, f.body[0]);
    return !desc || !desc->empty();
}

// The texts are copies, but the image is a view into the frame's body and is valid only while the
// tag is.
struct PictureRead {
    std::string mime;
    std::uint8_t type;
    std::string description;
    ByteView image;
};

// Takes an APIC body apart from front to back. For example 00 "image/png" 00 03 00 and then the
// image gives encoding 0, a MIME of 9 characters, type 3, an empty description and the remaining
// bytes as the image. The image itself is not checked here; plan::describe_picture and
// plan::write_picture decide whether it is read only.
lib::Result<PictureRead> read_picture(const lib::Id3Frame &f) {
    if (has_flags(f)) return std::unexpected("Flagged picture preserved without preview");
    if (f.body.empty()) return std::unexpected("Empty picture");
    const std::uint8_t encoding = f.body[0];
    ByteView rest(f.body.data() + 1, f.body.size() - 1);
    // The MIME text ends at a single zero byte whatever the encoding byte says; only the
    // description further on has a terminator that depends on the encoding.
    auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (zero == rest.end()) return std::unexpected("Missing text terminator");
    std::string mime(reinterpret_cast<const char *>(rest.data()), static_cast<std::size_t>(zero - rest.begin()));
    if (!utf8::is_valid(mime)) return std::unexpected("Invalid picture MIME");
    // The extra 1 steps over the terminator. This may leave nothing, hence the test before the
    // type byte is read.
    rest = rest.subspan(mime.size() + 1);
    if (rest.empty()) return std::unexpected("Missing picture type");
    const std::uint8_t type = rest[0];
    auto split = lib::split_terminated_text(rest.subspan(1), encoding);
    if (!split) return std::unexpected(split.error());
    auto description = lib::decode_id3_string(split->before, encoding);
    if (!description) return std::unexpected(description.error());
    return PictureRead{std::move(mime), type, std::move(*description), split->after};
}

// Stands in for a picture that read_picture refused. The index makes the entry useful: when a plan
// sends it back unchanged, plan_edits finds it in the report and keeps the stored frame byte for
// byte, so an unreadable picture survives a change to its neighbours.
json::Object picture_placeholder(std::size_t index) {
    json::Object o;
    o.set("sourceIndex", std::uint64_t{index});
    o.set("readOnly", true);
    o.set("mime", "");
    o.set("type", 0);
    o.set("description", "Unsupported picture frame");
    o.set("data", "");
    return o;
}

// Values of one canonical field, with the warnings its frames raise.
struct FieldValues {
    std::vector<std::string> values;
    // Set when at least one frame of the field has flags. The values of such a frame are missing
    // from the list, so the list is then not the whole field.
    bool flagged = false;
};

// The frame ids of the canonical fields as numbers, so finding a frame's field
// is a compare of one word per entry; the TXXX-held fields have none.
struct FieldIds {
    // An entry stays 0 for the fields held in TXXX frames.
    std::array<std::uint32_t, kFieldFrames.size()> ids{};
    std::size_t year = 0, catalog = 0, barcode = 0;
};

using lib::id_word;

// Computed at compile time from kFieldFrames, so reordering that table needs no change here as
// long as the keys stay the same.
constexpr FieldIds kFieldIds = [] {
    FieldIds f;
    for (std::size_t k = 0; k < kFieldFrames.size(); ++k) {
        const FieldFrame &field = kFieldFrames[k];
        // For catalog and barcode, frame_id holds the TXXX description and not a frame identifier,
        // so it must not be turned into an id word.
        if (field.key == "catalog") f.catalog = k;
        else if (field.key == "barcode") f.barcode = k;
        else f.ids[k] = id_word(field.frame_id);
        // Deliberately apart from the chain above: the year keeps its own id word and also has its
        // position noted, because TYER leads to it as well.
        if (field.key == "year") f.year = k;
    }
    return f;
}();

// The canonical field a frame feeds, or kFieldFrames.size() for none: its
// frame id, TYER for the year, or a TXXX frame whose description names the
// catalog number or the barcode. A frame feeds one field at most.
std::size_t field_of_frame(const lib::Id3Frame &f) {
    const std::uint32_t id = id_word(f.id);
    if (id == id_word("TXXX")) {
        // A TXXX frame that cannot be decoded feeds no field, as its description is unknown. It
        // then stays in the tag when a field is edited.
        auto text = rich::decode_user_text_frame(f);
        if (!text) return kFieldFrames.size();
        if (utf8::equals_ignoring_ascii_case(text->description, kFieldFrames[kFieldIds.catalog].frame_id))
            return kFieldIds.catalog;
        if (utf8::equals_ignoring_ascii_case(text->description, kFieldFrames[kFieldIds.barcode].frame_id))
            return kFieldIds.barcode;
        return kFieldFrames.size();
    }
    // Accepted in any tag version, so a tag holding both TYER and the table's own year frame gives
    // the year two values, and an edit of the year replaces both.
    if (id == id_word("TYER")) return kFieldIds.year;
    // The test for 0 keeps a frame whose id word is 0 from matching the unused entries of catalog
    // and barcode.
    for (std::size_t k = 0; k < kFieldFrames.size(); ++k)
        if (kFieldIds.ids[k] == id && id != 0) return k;
    return kFieldFrames.size();
}

// The frames that feed each canonical field, in stored order, as chains
// through the frame indices: one pass over the frames instead of one per
// field, and one allocation for all the fields.
struct FieldChains {
    // The largest index value, which no real frame can have, marks both a field without frames and
    // the end of a chain.
    static constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();
    std::array<std::size_t, kFieldFrames.size()> first;
    std::vector<std::size_t> next; // per frame: the next frame of its field
};

// Links frames by index. If frames 0 and 2 feed field k and frame 1 feeds another, then first[k]
// is 0, next[0] is 2 and next[2] is kEnd.
FieldChains chain_fields(const lib::Id3Tag &tag) {
    FieldChains c;
    c.first.fill(FieldChains::kEnd);
    c.next.assign(tag.frames.size(), FieldChains::kEnd);
    // Left without initial values: last[k] is read only when first[k] is already set, and the pass
    // that sets first[k] also writes last[k].
    std::array<std::size_t, kFieldFrames.size()> last;
    for (std::size_t i = 0; i < tag.frames.size(); ++i) {
        const std::size_t k = field_of_frame(tag.frames[i]);
        if (k == kFieldFrames.size()) continue;
        if (c.first[k] == FieldChains::kEnd) c.first[k] = i;
        else c.next[last[k]] = i;
        last[k] = i;
    }
    return c;
}

// Follows one field's chain and collects its values in stored order. A frame that cannot be used
// adds a warning and no value, and the walk goes on, so one bad frame does not hide the good ones.
// Warnings go to the list shared by the whole survey.
FieldValues read_field(const lib::Id3Tag &tag, std::size_t field_index, const FieldChains &chains,
                       std::vector<std::string> &warnings) {
    FieldValues out;
    const std::string key(kFieldFrames[field_index].key); // short enough to need no allocation
    bool comment_taken = false;
    for (std::size_t index = chains.first[field_index]; index != FieldChains::kEnd; index = chains.next[index]) {
        const auto &f = tag.frames[index];
        // Flags are tested before the body is touched, so nothing is decoded from a flagged frame.
        if (has_flags(f)) {
            out.flagged = true;
            warnings.push_back(key + ": flags prevent editing");
            continue;
        }
        // The comment text comes from the tag's already parsed "comment" field and is not decoded
        // again from this frame.
        if (id_word(f.id) == id_word("COMM")) {
            const std::string *comment = tag.fields.find("comment");
            if (!comment) {
                warnings.push_back(key + ": Unavailable comment; preserved");
            } else if (!comment_taken) {
                // That parsed field is one text for the whole tag, so it is taken once. Without
                // comment_taken, three COMM frames would report the same comment three times.
                out.values.push_back(*comment);
                comment_taken = true;
            }
            continue;
        }
        if (id_word(f.id) == id_word("TXXX")) {
            auto text = rich::decode_user_text_frame(f);
            if (!text) {
                warnings.push_back(key + ": " + text.error() + "; preserved");
                continue;
            }
            // An empty text still yields one empty value, so a TXXX frame that is present but
            // blank can be told from one that is absent.
            for (auto &v : plan::split_at_nul(text->value)) out.values.push_back(std::move(v));
            continue;
        }
        // The first body byte is the encoding, so an empty body has to be ruled out before it is
        // read.
        if (f.body.empty()) {
            warnings.push_back(key + ": Empty text; preserved");
            continue;
        }
        auto values = lib::decode_text_values(ByteView(f.body).subspan(1), f.body[0]);
        if (!values) {
            warnings.push_back(key + ": " + values.error() + "; preserved");
            continue;
        }
        if (out.values.empty()) {
            out.values = std::move(*values);
        } else {
            for (auto &v : *values) out.values.push_back(std::move(v));
        }
    }
    // The count is taken before the report's cut: with 70 values the warning says 70, while the
    // "multiple" list shows the first 64.
    if (out.values.size() > 1)
        warnings.push_back(key + ": " + std::to_string(out.values.size()) +
                           " values; changing this field replaces them");
    return out;
}

// One flagged or undecodable TXXX frame makes all custom fields read only, because its name cannot
// be relied on. plan_edits refuses custom edits on the same condition, so the two must stay in
// step. A tag without TXXX frames is writable.
bool custom_writable(const lib::Id3Tag &tag) {
    for (const auto &f : tag.frames) {
        if (id_word(f.id) != id_word("TXXX")) continue;
        if (has_flags(f) || !rich::decode_user_text_frame(f)) return false;
    }
    return true;
}

// Decides whether plan_edits may let the tag shrink.
bool has_chapter_frames(const lib::Id3Tag &tag) {
    return std::any_of(tag.frames.begin(), tag.frames.end(),
                       [](const lib::Id3Frame &f) {
                           return id_word(f.id) == id_word("CHAP") || id_word(f.id) == id_word("CTOC");
                       });
}

} // namespace

bool frame_belongs_to_field(const lib::Id3Frame &frame, const FieldFrame &field) {
    // The position comes from the address, so `field` must be an element of kFieldFrames; a copy
    // would give a meaningless index. A frame that feeds no field yields the table's size, which
    // equals no element's position.
    return field_of_frame(frame) == static_cast<std::size_t>(&field - kFieldFrames.data());
}

namespace {

// What the report says about a tag, gathered once: inspect_tag builds the
// tree of it, write_report writes the same report as text.
struct Survey {
    // Indexed like kFieldFrames.
    std::array<FieldValues, kFieldFrames.size()> fields;
    // Views of keys in kFieldFrames, not of anything in the tag.
    std::vector<std::string_view> multi_writable;
    // The APIC frames by index; a picture that cannot be read has none.
    std::vector<std::pair<std::size_t, std::optional<PictureRead>>> artwork;
    // Rare and small: kept as the tree entries.
    std::vector<json::Object> custom;
    // Reports from the chapter and lyrics modules. inspect_tag moves members out of them, so each
    // is usable for one tree.
    json::Object chapters, lyrics;
    // Moved out of `chapters` by survey_tag; read it here and no longer under "reason" there.
    json::Value chapter_reason;
    std::vector<std::string> warnings;
};

// A missing member, or one that is not a boolean, counts as false, so an incomplete module report
// reads as not writable and not limited.
bool flag(const json::Object &o, std::string_view k) {
    const json::Value *v = o.find(k);
    return v && v->is_bool() && v->as_bool();
}

// Gathers everything in a fixed order: fields, then pictures and custom texts, then chapters, then
// lyrics. The order shows in the warnings and decides which of them are lost when the list is cut
// at the end. The survey keeps views into the tag.
Survey survey_tag(const lib::Id3Tag &tag) {
    Survey s;
    const bool v24 = tag.version == 4;

    // Fields.
    const FieldChains chains = chain_fields(tag);
    for (std::size_t k = 0; k < kFieldFrames.size(); ++k) {
        const FieldFrame &field = kFieldFrames[k];
        s.fields[k] = read_field(tag, k, chains, s.warnings);
        const FieldValues &fv = s.fields[k];
        // A field is offered for list editing only if the list reported now could be sent back as
        // it is: version 4, no flagged frame and values within the plan limits. This also means
        // that the reported list was not shortened, which the comparison in plan_edits relies on.
        if (field.multi && v24 && !fv.flagged && value_list_ok(fv.values)) s.multi_writable.push_back(field.key);
    }

    // Frames: pictures, custom fields.
    for (std::size_t i = 0; i < tag.frames.size(); ++i) {
        const auto &f = tag.frames[i];
        // The frame index is kept with the picture and becomes its "sourceIndex". Pictures that
        // fail to read are recorded too, so the report has one artwork entry per APIC frame.
        if (id_word(f.id) == id_word("APIC")) {
            auto pic = read_picture(f);
            if (!pic) s.warnings.push_back(pic.error());
            s.artwork.emplace_back(i, pic ? std::optional(std::move(*pic)) : std::nullopt);
        } else if (id_word(f.id) == id_word("TXXX") && !has_flags(f) && s.custom.size() < plan::kMaxReportEntries) {
            // A text that cannot be decoded gets no entry; it shows through "customWritable" being
            // false. The frames behind catalog and barcode are listed here as well, but marked
            // read only.
            auto text = rich::decode_user_text_frame(f);
            if (!text) continue;
            auto values = plan::split_at_nul(text->value);
            // Each condition mirrors a refusal in plan_edits. A version 3 text "a", zero, "b"
            // splits into two values, for example, and a plan may write just one there.
            bool read_only = (!v24 && values.size() >= 2) || is_reserved_custom_name(text->description) ||
                             !plan::validate_custom_name(text->description) || !value_list_ok(values);
            std::vector<std::string> shown;
            for (std::size_t k = 0; k < values.size() && k < plan::kMaxValues; ++k)
                shown.push_back(utf8::cut_chars(values[k], plan::kMaxValueChars));
            s.custom.push_back(plan::describe_custom(text->description, utf8::cut_chars(text->value, kMaxCustomValueChars),
                                                     shown, read_only));
        }
    }

    // Chapters and lyrics.
    s.chapters = chapters::inspect_chapters(tag);
    s.lyrics = lyrics::inspect_lyrics(tag);
    // Moved and not copied, since the reports take the reason from the survey from here on.
    if (json::Value *reason = s.chapters.find("reason")) s.chapter_reason = std::move(*reason);
    // The chapter report gives an empty reason when only the record limit protects the chapters.
    if (!flag(s.chapters, "writable"))
        s.warnings.push_back("Chapters protected: " + (s.chapter_reason.is_string() && !s.chapter_reason.as_string().empty()
                                                           ? std::string(s.chapter_reason.as_string())
                                                           : std::string("record limit")));
    if (flag(s.lyrics, "limited")) s.warnings.push_back("Lyrics inspection limited to 64 records; lyrics editing disabled");
    if (const json::Value *records = s.lyrics.find("records"); records && records->is_array()) {
        for (const auto &r : records->as_array()) {
            const json::Value *reason = r.get("reason");
            if (reason && reason->is_string()) s.warnings.push_back("Lyrics: " + std::string(reason->as_string()) + "; preserved");
        }
    }
    // Done last, so the cut falls on the end of the list: lyrics and chapter warnings go before
    // field warnings.
    if (s.warnings.size() > kMaxWarnings) s.warnings.resize(kMaxWarnings);
    return s;
}

// The raw inventory lists this many frames.
std::size_t raw_entry_count(const lib::Id3Tag &tag) { return std::min(tag.frames.size(), plan::kMaxReportEntries); }

} // namespace

// Builds the report as a tree. plan_edits looks up "fields", "multiple", "multiWritableFields" and
// "artwork" in it without testing for null, so these must always be present. write_report produces
// the same members in the same order, and both have to change together.
json::Object inspect_tag(const lib::Id3Tag &tag) {
    Survey s = survey_tag(tag);
    const bool v24 = tag.version == 4;

    json::Object fields, multiple;
    fields.reserve(kFieldFrames.size());
    multiple.reserve(kFieldFrames.size());
    for (std::size_t k = 0; k < kFieldFrames.size(); ++k) {
        const std::vector<std::string> &values = s.fields[k].values;
        // The first value is given uncut, unlike the entries of "multiple". plan_edits compares
        // plain keys with it, so a shortened text sent back by a caller would look like an edit.
        fields.append(std::string(kFieldFrames[k].key), values.empty() ? std::string() : values.front());
        multiple.append(std::string(kFieldFrames[k].key), to_array(values, plan::kMaxValues, plan::kMaxValueChars));
    }
    json::Array multi_writable(s.multi_writable.begin(), s.multi_writable.end());

    json::Array raw;
    // The limit concerns this listing alone. Pictures beyond it are still reported, with their
    // true frame index.
    for (std::size_t i = 0; i < raw_entry_count(tag); ++i) {
        const auto &f = tag.frames[i];
        json::Object entry;
        entry.append("key", f.id);
        entry.append("bytes", std::uint64_t{f.body.size()});
        entry.append("flags", json::Array{json::Value(std::uint64_t{f.flags[0]}), json::Value(std::uint64_t{f.flags[1]})});
        raw.emplace_back(std::move(entry));
    }
    json::Array artwork;
    for (const auto &[index, pic] : s.artwork)
        artwork.emplace_back(pic ? plan::describe_picture(pic->mime, pic->type, pic->description, pic->image, index)
                                 : picture_placeholder(index));
    json::Array custom(std::make_move_iterator(s.custom.begin()), std::make_move_iterator(s.custom.end()));
    json::Array warning_list(s.warnings.begin(), s.warnings.end());
    json::Array writable;
    for (const auto &field : kFieldFrames) writable.emplace_back(field.key);

    // Moves the value out of the module report, so each name may be asked for once. A name that is
    // absent becomes null.
    auto member = [](json::Object &o, std::string_view k) {
        json::Value *v = o.find(k);
        return v ? std::move(*v) : json::Value();
    };
    const std::uint64_t version = tag.version;
    json::Object report;
    // Matches the 25 members appended below.
    report.reserve(25);
    report.append("chaptersVersion", version);
    report.append("chapters", member(s.chapters, "records"));
    report.append("chaptersWritable", flag(s.chapters, "writable"));
    report.append("chaptersLimited", flag(s.chapters, "limited"));
    report.append("chapterRecordCount", member(s.chapters, "recordCount"));
    // An empty reason stays an empty string here, although the warning list words it as "record
    // limit"; null means that no reason was given.
    report.append("chapterWarning", s.chapter_reason.is_string() ? s.chapter_reason : json::Value());
    report.append("lyricsVersion", version);
    report.append("lyrics", member(s.lyrics, "records"));
    report.append("lyricsWritable", flag(s.lyrics, "writable"));
    report.append("lyricsLimited", flag(s.lyrics, "limited"));
    report.append("lyricsRecordCount", member(s.lyrics, "recordCount"));
    report.append("customNameStyle", "id3");
    report.append("reservedCustomNames", strings({"CATALOGNUMBER", "BARCODE"}));
    report.append("multiWritableFields", std::move(multi_writable));
    report.append("customWritable", custom_writable(tag));
    report.append("customMultiple", v24);
    report.append("ok", true);
    // The size includes the tag header, as the subtraction of 10 in plan_edits shows; 0 is
    // reported when it is not known.
    report.append("audioOffset", tag.size.value_or(0));
    report.append("fields", std::move(fields));
    report.append("artwork", std::move(artwork));
    report.append("multiple", std::move(multiple));
    report.append("raw", std::move(raw));
    report.append("custom", std::move(custom));
    report.append("warnings", std::move(warning_list));
    report.append("writableFields", std::move(writable));
    return report;
}

// Appends to `out` and leaves what it already holds. The picture data is encoded straight into
// that text, without a tree holding a second copy of it.
void write_report(const lib::Id3Tag &tag, std::string &out) {
    const Survey s = survey_tag(tag);
    const bool v24 = tag.version == 4;
    // Room for the pictures' Base64 text and the rest, so the text grows once.
    std::size_t expected = 16384;
    // At least the Base64 length of each image: 10 bytes give 10 / 3 * 4 + 4 = 16, which is exact,
    // and 9 bytes also give 16 where 12 are needed. Placeholders have no data and add nothing.
    for (const auto &[index, pic] : s.artwork) expected += pic ? pic->image.size() / 3 * 4 + 4 : 0;
    out.reserve(out.size() + expected);
    json::Writer w(out);
    // Writes null for an absent name, as the lambda of the same name in inspect_tag does, but
    // copies nothing and leaves the survey intact.
    auto member = [&w](const json::Object &o, std::string_view k) {
        const json::Value *v = o.find(k);
        if (v) w.value(*v);
        else w.null();
    };
    // Generic because it is given a fixed array of views, a vector of views and a vector of
    // strings.
    auto strings = [&w](const auto &list) {
        w.begin_array();
        for (const auto &item : list) w.string(item);
        w.end_array();
    };

    w.begin_object();
    w.key("chaptersVersion");
    w.number(tag.version);
    w.key("chapters");
    member(s.chapters, "records");
    w.key("chaptersWritable");
    w.boolean(flag(s.chapters, "writable"));
    w.key("chaptersLimited");
    w.boolean(flag(s.chapters, "limited"));
    w.key("chapterRecordCount");
    member(s.chapters, "recordCount");
    w.key("chapterWarning");
    if (s.chapter_reason.is_string()) w.value(s.chapter_reason);
    else w.null();
    w.key("lyricsVersion");
    w.number(tag.version);
    w.key("lyrics");
    member(s.lyrics, "records");
    w.key("lyricsWritable");
    w.boolean(flag(s.lyrics, "writable"));
    w.key("lyricsLimited");
    w.boolean(flag(s.lyrics, "limited"));
    w.key("lyricsRecordCount");
    member(s.lyrics, "recordCount");
    w.key("customNameStyle");
    w.string("id3");
    w.key("reservedCustomNames");
    strings(std::array<std::string_view, 2>{"CATALOGNUMBER", "BARCODE"});
    w.key("multiWritableFields");
    strings(s.multi_writable);
    w.key("customWritable");
    w.boolean(custom_writable(tag));
    w.key("customMultiple");
    w.boolean(v24);
    w.key("ok");
    w.boolean(true);
    w.key("audioOffset");
    w.number(tag.size.value_or(0));

    w.key("fields");
    w.begin_object();
    for (std::size_t k = 0; k < kFieldFrames.size(); ++k) {
        const std::vector<std::string> &values = s.fields[k].values;
        w.key(kFieldFrames[k].key);
        w.string(values.empty() ? std::string_view() : std::string_view(values.front()));
    }
    w.end_object();

    w.key("artwork");
    w.begin_array();
    for (const auto &[index, pic] : s.artwork) {
        if (pic) plan::write_picture(w, pic->mime, pic->type, pic->description, pic->image, index);
        else w.value(picture_placeholder(index));
    }
    w.end_array();

    w.key("multiple");
    w.begin_object();
    for (std::size_t k = 0; k < kFieldFrames.size(); ++k) {
        const std::vector<std::string> &values = s.fields[k].values;
        w.key(kFieldFrames[k].key);
        w.begin_array();
        // The same two limits as to_array, applied without building an array.
        for (std::size_t i = 0; i < values.size() && i < plan::kMaxValues; ++i)
            w.string(utf8::cut_chars(values[i], plan::kMaxValueChars));
        w.end_array();
    }
    w.end_object();

    w.key("raw");
    w.begin_array();
    for (std::size_t i = 0; i < raw_entry_count(tag); ++i) {
        const auto &f = tag.frames[i];
        w.begin_object();
        w.key("key");
        w.string(f.id);
        w.key("bytes");
        w.number(f.body.size());
        w.key("flags");
        w.begin_array();
        w.number(f.flags[0]);
        w.number(f.flags[1]);
        w.end_array();
        w.end_object();
    }
    w.end_array();

    w.key("custom");
    w.begin_array();
    for (const json::Object &entry : s.custom) w.value(entry);
    w.end_array();
    w.key("warnings");
    strings(s.warnings);
    w.key("writableFields");
    w.begin_array();
    for (const auto &field : kFieldFrames) w.string(field.key);
    w.end_array();
    w.end_object();
}

// ---------------------------------------------------------------------------
// Rewrite

namespace {

// One changed canonical field. Its old frames are dropped and, if there are values, a single new
// frame holds them all.
struct FieldEdit {
    const FieldFrame *field;
    std::vector<std::string> values; // empty = remove the field
};

// The name is matched exactly, including case. An empty list removes the frames of that name.
struct CustomEdit {
    std::string name;
    std::vector<std::string> values;
};

// Has to fit the encoding that lib::encode_id3_text picks for the version: one zero byte in
// version 4, a two-byte zero unit otherwise.
Bytes terminator(std::uint8_t version) { return version == 4 ? Bytes{0} : Bytes{0, 0}; }

// Encoded text without its leading encoding byte.
ByteView without_encoding(const Bytes &encoded) { return ByteView(encoded).subspan(1); }

// Gives encoding byte, description, terminator, text. The description brings the encoding byte for
// the whole body.
Bytes user_text_body(std::string_view description, std::string_view text, std::uint8_t version) {
    Bytes body = lib::encode_id3_text(description, version);
    Bytes term = terminator(version);
    body.insert(body.end(), term.begin(), term.end());
    Bytes value = lib::encode_id3_text(text, version);
    // Skips the value's own encoding byte; left in, it would be read as the first byte of the
    // text.
    body.insert(body.end(), value.begin() + 1, value.end());
    return body;
}

// The pieces laid end to end in one allocation.
Bytes concat(std::initializer_list<ByteView> parts) {
    // The sizes are summed first so that a large image is copied once and the buffer never grows.
    // The views must stay valid during the call.
    std::size_t size = 0;
    for (ByteView p : parts) size += p.size();
    Bytes out(size);
    std::size_t at = 0;
    for (ByteView p : parts) {
        std::copy(p.begin(), p.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += p.size();
    }
    return out;
}

// For parts stored as plain bytes in any version, such as the language code and the MIME text,
// which must not go through the text encoder.
ByteView text_view(std::string_view s) { return lib::view(s); }

// A comment written here has an empty description, the kind that comment_has_description lets a
// comment edit replace, so the next edit finds and drops it again.
Bytes comment_body(std::string_view text, std::uint8_t version) {
    const Bytes value = lib::encode_id3_text(text, version);
    // Encoding byte, language, then an empty description before the text.
    static constexpr std::uint8_t kEmptyV4[] = {0};
    // Even an empty description carries a byte order mark here, followed by the two-byte
    // terminator.
    static constexpr std::uint8_t kEmptyV3[] = {0xFF, 0xFE, 0x00, 0x00};
    const ByteView empty = version == 4 ? ByteView(kEmptyV4) : ByteView(kEmptyV3);
    return concat({ByteView(value).first(1), text_view("eng"), empty, without_encoding(value)});
}

Bytes picture_body(const plan::PictureData &pic, std::uint8_t version) {
    const Bytes desc = lib::encode_id3_text(pic.description, version);
    // The zero comes first because it ends the MIME text; the picture type follows it.
    const std::uint8_t type_and_zero[] = {0, pic.type};
    const Bytes term = terminator(version);
    return concat({ByteView(desc).first(1), text_view(pic.mime), ByteView(type_and_zero), without_encoding(desc),
                   ByteView(term), ByteView(pic.image)});
}

// The frames one plan drops and the new frames it adds, in order.
struct FrameChanges {
    // Indices into tag.frames, not frame identifiers.
    std::set<std::uint64_t> drop;
    std::vector<std::pair<std::string, Bytes>> frames;

    // The lyrics and chapter modules return different plan types, both with frames that have `id`
    // and `body`. Copying into this common form lets their results go out of scope.
    template <typename Frames>
    static FrameChanges of(const std::set<std::uint64_t> &drop, const Frames &frames) {
        FrameChanges c;
        c.drop = drop;
        for (const auto &f : frames) c.frames.emplace_back(f.id, f.body);
        return c;
    }
};

// Elements that are not strings are skipped, and a value that is not an array gives an empty list.
std::vector<std::string> strings_of(const json::Value &list) {
    std::vector<std::string> out;
    if (const json::Array *a = list.if_array())
        for (const auto &v : *a)
            if (v.is_string()) out.emplace_back(v.as_string());
    return out;
}

// One frame of a rewritten frame area: a frame kept byte for byte, or a new
// frame (identifier and body) that the plan writes.
struct AreaPiece {
    // An empty `id` marks a kept frame, for which `raw` is set; otherwise `id` and `body` describe
    // a new one. Both views need their owner to live until the bytes are laid out.
    ByteView raw;
    std::string_view id;
    Bytes body;

    static AreaPiece kept(const lib::Id3Frame &f) { return {lib::view(f.raw), {}, {}}; }
    // A kept frame already includes its header in `raw`, while a new one still has it to come.
    std::uint64_t size() const { return id.empty() ? raw.size() : lib::kFrameHeaderBytes + body.size(); }
};

// A complete new tag for the plan, or the first reason the plan is refused.
// The CHAP offsets in it still count from the old tag's end.
lib::Result<Bytes> plan_edits(const lib::Id3Tag &tag, const json::Object &plan) {
    // The tag's own report is the yardstick for change: each part of the plan is compared with it,
    // and what is equal is skipped before any frame is touched.
    const json::Object report = inspect_tag(tag);
    const json::Object &fields = report.find("fields")->as_object();
    const json::Object &multiple = report.find("multiple")->as_object();
    const std::uint8_t version = tag.version;

    // Plain keys.
    std::vector<FieldEdit> field_edits;
    // Only these six are handled further down. The other reserved keys fall through to the lookup
    // below and are refused as unknown fields.
    static constexpr std::string_view kReserved[] = {"__values", "__custom", "__artwork",
                                                      "__lyrics", "__chapters", "__chapterRepair"};
    for (const auto &m : plan) {
        if (std::find(std::begin(kReserved), std::end(kReserved), m.key) != std::end(kReserved)) continue;
        const FieldFrame *field = field_of(m.key);
        if (!field) return std::unexpected("Unknown metadata field: " + m.key);
        if (!m.value.is_string()) return std::unexpected("Metadata fields must be strings");
        const std::string_view text = m.value.as_string();
        // The lookup cannot fail, because the report has an entry for each key of kFieldFrames and
        // field_of has just found this one.
        const std::string_view current = fields.find(m.key)->as_string();
        // A value sent back exactly as reported is no edit, whatever it holds.
        if (text == current) continue;
        if (text.size() > kMaxFieldTextBytes || text.find('\0') != std::string::npos)
            return std::unexpected("Invalid metadata text");
        // Compared a second time after trimming: with "Blue" stored, " Blue " is no edit. A text
        // of blanks alone becomes an empty list and removes the field, unless the reported value
        // was empty already.
        const std::string trimmed(utf8::trim(text));
        if (trimmed == current) continue;
        field_edits.push_back({field, trimmed.empty() ? std::vector<std::string>{} : std::vector<std::string>{trimmed}});
    }

    // Value lists.
    auto values = plan::get_reserved_object(plan, "__values");
    if (!values) return std::unexpected(values.error());
    if (*values) {
        const json::Value *multi_writable = report.find("multiWritableFields");
        for (const auto &m : **values) {
            auto list = plan::parse_value_list(m.value);
            if (!list) return std::unexpected(list.error());
            bool allowed = false;
            // Checked before the comparison with the current list, so naming a field that is not
            // list-editable is refused even when its values are unchanged.
            for (const auto &k : multi_writable->as_array()) allowed = allowed || k.as_string() == m.key;
            if (!allowed) return std::unexpected(m.key + ": multiple-value editing unavailable for this tag");
            // An unchanged list is skipped and leaves a plain-key edit of the same field in force.
            if (strings_of(*multiple.find(m.key)) == *list) continue;
            // A changed list wins over a plain key for the same field. Without this removal the
            // field would be written twice.
            std::erase_if(field_edits, [&](const FieldEdit &e) { return e.field->key == m.key; });
            field_edits.push_back({field_of(m.key), std::move(*list)});
        }
    }

    // Custom fields.
    std::vector<CustomEdit> custom_edits;
    auto custom = plan::get_reserved_object(plan, "__custom");
    if (!custom) return std::unexpected(custom.error());
    if (*custom) {
        if ((*custom)->size() > kMaxCustomEdits) return std::unexpected("At most 128 custom edits are supported");
        for (const auto &m : **custom) {
            if (auto ok = plan::validate_custom_name(m.key); !ok) return std::unexpected(ok.error());
            if (is_reserved_custom_name(m.key)) return std::unexpected("Use the dedicated field for catalog/barcode");
            auto list = plan::parse_value_list(m.value);
            if (!list) return std::unexpected(list.error());
            // Applies even when the list equals what is stored, so a version 3 frame holding two
            // values cannot be sent back through this key.
            if (version != 4 && list->size() > 1)
                return std::unexpected(
                    "ID3v2.3 custom fields support one value; explicit conversion is required for lists");
            // Collects the values of all TXXX frames with this name, in stored order, since an
            // edit replaces them together.
            std::vector<std::string> current;
            for (const auto &f : tag.frames) {
                if (id_word(f.id) != id_word("TXXX")) continue;
                auto text = rich::decode_user_text_frame(f);
                // Stops the edit whatever name is being changed: the name of an unreadable frame
                // is unknown, so it might be the one concerned.
                if (has_flags(f) || !text)
                    return std::unexpected("Opaque/flagged user text prevents custom editing; original preserved");
                if (text->description == m.key)
                    for (auto &v : plan::split_at_nul(text->value)) current.push_back(std::move(v));
            }
            // Also covers an empty list for a name that is not in the tag: both sides are empty
            // and nothing is to be done.
            if (current == *list) continue;
            custom_edits.push_back({std::string(m.key), std::move(*list)});
        }
    }

    // Edited fields must not hide flagged frames.
    for (const auto &e : field_edits) {
        // For these two fields any flagged TXXX frame blocks the edit, even one whose description
        // names something else.
        const bool user_text = e.field->key == "catalog" || e.field->key == "barcode";
        for (const auto &f : tag.frames) {
            const bool target = user_text ? id_word(f.id) == id_word("TXXX")
                                          : frame_belongs_to_field(f, *e.field);
            if (target && has_flags(f)) return std::unexpected("Flagged " + std::string(e.field->frame_id) + " cannot be edited");
        }
    }

    // Pictures.
    const json::Value *artwork = plan.find("__artwork");
    // The whole array is compared. One difference in order, number or content means that all APIC
    // frames are dropped and the plan's array is written in its place.
    const json::Value &report_artwork = *report.find("artwork");
    const bool replace_pictures = artwork && !(*artwork == report_artwork);
    if (replace_pictures) {
        if (!artwork->is_array()) return std::unexpected("Artwork must be an array");
        if (artwork->as_array().size() > plan::kMaxReportPictures) return std::unexpected("At most 64 pictures are supported");
    }

    // Lyrics and chapters.
    FrameChanges lyric_plan;
    // The module plans the edit against the old tag and returns indices to drop and frames to add;
    // without the key both stay empty.
    if (const json::Value *l = plan.find("__lyrics")) {
        auto p = lyrics::plan_lyrics_edit(tag, *l);
        if (!p) return std::unexpected(p.error());
        lyric_plan = FrameChanges::of(p->removed, p->frames);
    }
    FrameChanges chapter_plan;
    const json::Value *chapter_edit = plan.find("__chapters");
    // A repair takes the chapter list as its target, so the two keys are planned in one call and
    // the plain chapter edit is not made as well.
    if (const json::Value *repair = plan.find("__chapterRepair")) {
        if (!chapter_edit) return std::unexpected("Chapter repair requires its complete approved target");
        auto p = chapters::plan_chapter_repair_edit(tag, *repair, *chapter_edit);
        if (!p) return std::unexpected(p.error());
        chapter_plan = FrameChanges::of(p->drop, p->frames);
    } else if (chapter_edit) {
        auto p = chapters::plan_chapters_edit(tag, *chapter_edit);
        if (!p) return std::unexpected(p.error());
        chapter_plan = FrameChanges::of(p->drop, p->frames);
    }

    // Frame area: kept frames first, then what the plan writes. Its size is
    // known, and checked, before any byte of it is laid out.
    std::vector<AreaPiece> pieces;
    std::set<std::string> custom_names;
    for (const auto &c : custom_edits) custom_names.insert(c.name);
    for (std::size_t i = 0; i < tag.frames.size(); ++i) {
        const auto &f = tag.frames[i];
        if (lyric_plan.drop.contains(i) || chapter_plan.drop.contains(i)) continue;
        // Drops even pictures that could not be read. The ones to keep come back below through
        // their "sourceIndex".
        if (replace_pictures && id_word(f.id) == id_word("APIC")) continue;
        if (id_word(f.id) == id_word("TXXX") && !custom_names.empty()) {
            auto text = rich::decode_user_text_frame(f);
            // Removes all frames with an edited name, so duplicates collapse into the one frame
            // written later.
            if (text && custom_names.contains(text->description)) continue;
        }
        bool edited = std::any_of(field_edits.begin(), field_edits.end(), [&](const FieldEdit &e) {
            return frame_belongs_to_field(f, *e.field);
        });
        // A comment with a description is kept although it feeds the comment field, because the
        // new frame replaces just the plain comment.
        if (edited && !(id_word(f.id) == id_word("COMM") && comment_has_description(f))) continue;
        pieces.push_back(AreaPiece::kept(f));
    }

    for (const auto &e : field_edits) {
        if (e.values.empty()) continue;
        // All values of a field share one frame, joined the way the readers above split them.
        const std::string text = lib::join_values(e.values);
        if (e.field->key == "comment") {
            pieces.push_back({{}, "COMM", comment_body(text, version)});
        } else if (e.field->key == "catalog" || e.field->key == "barcode") {
            // Here frame_id supplies the TXXX description, by which field_of_frame finds the field
            // again.
            pieces.push_back({{}, "TXXX", user_text_body(e.field->frame_id, text, version)});
        } else {
            // The year is written under the identifier of the tag's version. Old year frames under
            // either identifier have been dropped above, so none is left to contradict it.
            std::string_view id = e.field->key == "year" ? (version == 4 ? "TDRC" : "TYER") : e.field->frame_id;
            pieces.push_back({{}, id, lib::encode_id3_text(text, version)});
        }
    }
    for (const auto &c : custom_edits) {
        if (c.values.empty()) continue;
        pieces.push_back({{}, "TXXX", user_text_body(c.name, lib::join_values(c.values), version)});
    }
    // Pictures are added in the plan's order, which may mix kept and new ones.
    if (replace_pictures) {
        std::uint64_t total = 0;
        for (const auto &element : artwork->as_array()) {
            const json::Value *index = element.get("sourceIndex");
            bool from_report = false;
            // An index alone is not enough: the whole element must equal a reported entry. If its
            // description was changed, it is treated as a new picture and must pass the checks of
            // parse_picture_edit.
            if (index && index->integer_u64()) {
                for (const auto &known : report_artwork.as_array()) from_report = from_report || known == element;
            }
            if (from_report) {
                std::uint64_t at = *index->integer_u64();
                if (at >= tag.frames.size()) return std::unexpected("Unknown picture source");
                // Copying the stored frame keeps its flags, encoding and anything the report could
                // not show.
                pieces.push_back(AreaPiece::kept(tag.frames[at]));
                continue;
            }
            auto pic = plan::parse_picture_edit(element);
            if (!pic) return std::unexpected(pic.error());
            // Counts new images alone; kept pictures are limited by the size of the frame area.
            total += pic->image.size();
            if (total > kMaxArtworkBytes) return std::unexpected("Artwork exceeds 16 MiB");
            pieces.push_back({{}, "APIC", picture_body(*pic, version)});
        }
    }
    // The identifiers become views of strings in chapter_plan and lyric_plan, which live to the
    // end of this function; the bodies are moved out.
    for (auto &[id, body] : chapter_plan.frames) pieces.push_back({{}, id, std::move(body)});
    for (auto &[id, body] : lyric_plan.frames) pieces.push_back({{}, id, std::move(body)});

    std::uint64_t area_size = 0;
    for (const AreaPiece &p : pieces) area_size += p.size();
    // A tag with chapters keeps its length, so that the audio offsets stay put.
    if (has_chapter_frames(tag) && tag.size) area_size = std::max<std::uint64_t>(area_size, *tag.size - 10);
    // Includes the length kept for the sake of chapters. Passing it also means that the size fits
    // the 32-bit cast and the 28 bits of a syncsafe number.
    if (area_size > kMaxFrameAreaBytes) return std::unexpected("Rewritten tag exceeds 16 MiB");

    Bytes out;
    out.reserve(lib::kHeaderBytes + static_cast<std::size_t>(area_size));
    // The header is 10 bytes: the mark, version, revision 0, no flags, then the size without the
    // header in four groups of 7 bits. An area of 2048 bytes is stored as 00 00 10 00.
    out.insert(out.end(), {'I', 'D', '3', version, 0, 0});
    auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(area_size));
    out.insert(out.end(), size.begin(), size.end());
    for (const AreaPiece &p : pieces) {
        if (p.id.empty()) out.insert(out.end(), p.raw.begin(), p.raw.end());
        else lib::append_frame(out, p.id, p.body, version);
    }
    // Fills the rest of the area with zero bytes as padding. If a tag with chapters had a size of
    // 2058 and its new frames take 1500 bytes, the area stays at 2048 and 548 zeros follow;
    // without chapters there is nothing to fill.
    out.resize(lib::kHeaderBytes + static_cast<std::size_t>(area_size), 0);
    return out;
}

} // namespace

// Plans the new tag first and then, unless told that the offsets are unmoved, corrects the chapter
// offsets inside the finished bytes. The order matters: the shift depends on the new length, which
// is known only once the tag is complete.
lib::Result<Bytes> rewrite_tag(const lib::Id3Tag &tag, const json::Object &plan, ChapterOffsets offsets) {
    auto bytes = plan_edits(tag, plan);
    if (!bytes || offsets == ChapterOffsets::Unmoved) return bytes;
    if (auto moved = chapters::relocate_chapter_offsets(tag, *bytes); !moved)
        return std::unexpected(std::move(moved.error()));
    return bytes;
}

} // namespace rich

extern "C" TAGMASON_API void tagmason_rich_metadata(const std::uint8_t *tag, std::uint64_t tag_len,
                                                    const std::uint8_t *plan, std::uint64_t plan_len,
                                                    tagmason_reply_callback reply, void *context) {
    // Without a callback there is no way to return a result or an error.
    if (reply == nullptr) return;
    const capi::Span tag_span{tag, tag_len}, plan_span{plan, plan_len};
    // The tag is required but the plan is optional, which is how one entry point serves both
    // reading and editing.
    const bool spans_ok = capi::required_span_ok(tag_span, TAGMASON_MAX_TAG_SPAN_BYTES) &&
                          capi::optional_span_ok(plan_span, TAGMASON_MAX_PLAN_BYTES);
    static const capi::EntryTexts texts{"Invalid rich metadata span", "Rich metadata failed",
                                        capi::EmptyOutput::NonNull};
    capi::answer(reply, context, spans_ok, texts, [&]() -> capi::BodyResult {
        // The lambdas below refer to this parsed tag, and a report's pictures are views into it,
        // so it stays in scope around them.
        auto parsed = lib::parse_id3v2_tag(tag_span.bytes());
        if (!parsed) return std::unexpected(parsed.error());
        return capi::describe_or_plan(
            plan_span, TAGMASON_MAX_PLAN_BYTES, structured::decode_value, "Edits must be an object",
            [&] {
                capi::WrittenReport report;
                // The plain report is written directly as text, avoiding a tree when no edit is
                // asked for.
                rich::write_report(*parsed, report.text);
                return report;
            },
            [&](const json::Object &edits) -> lib::Result<capi::Success> {
                auto bytes = rich::rewrite_tag(*parsed, edits, rich::ChapterOffsets::FollowLeadingTag);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                // The report sent with the new bytes describes the tag as it was before the edit;
                // to see the new state, the caller has to pass the new bytes in again.
                return capi::Success{rich::inspect_tag(*parsed), std::move(*bytes)};
            });
    });
}
