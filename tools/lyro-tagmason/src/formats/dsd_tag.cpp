/*
 * Turns an ID3v2 payload into a JSON report and compares an edit plan with that report, for
 * containers that keep their tag at some offset of a stream. The payload goes to the editing
 * parser first and to the legacy reader second, and the result records which one took it, so the
 * caller knows whether a rewrite is possible. The plan check works on the report alone and touches
 * no stream: a caller builds the report, checks the plan, and only then rewrites. Nothing here
 * keeps state between calls.
 */
#include "formats/dsd_tag.h"

#include "id3/legacy.h"
#include "id3/lib.h"
#include "id3/rich.h"

#include "id3/plan.h"

#include <algorithm>

namespace dsd_tag {

namespace {

// Has static lifetime because member_of returns a reference to it when a key is absent.
const json::Value kNull;

const json::Value &member_of(const json::Object &o, std::string_view key) {
    const json::Value *v = o.find(key);
    return v ? *v : kNull;
}

// Looks at every entry instead of stopping at the first with this key, so with a repeated key one
// entry with equal values is enough. The key must match exactly, case included, and a name the
// report lacks is not held, even when the new list is empty.
bool custom_holds(const json::Object &before, std::string_view name, const json::Value &values) {
    const json::Value *custom = before.find("custom");
    if (!custom || !custom->is_array()) return false;
    return std::any_of(custom->as_array().begin(), custom->as_array().end(), [&](const json::Value &entry) {
        const json::Value *key = entry.get("key");
        const json::Value *stored = entry.get("values");
        return key && key->is_string() && key->as_string() == name && stored && *stored == values;
    });
}

void mark_elements(json::Object &report, std::string_view key) {
    json::Value *list = report.find(key);
    if (!list || !list->is_array()) return;
    for (auto &element : list->as_array())
        if (json::Object *o = element.if_object()) o->set("readOnly", true);
}

} // namespace

std::expected<lib::Bytes, std::string> read_bytes_at(stream::CallerStream &s, std::uint64_t offset,
                                                     std::uint64_t n) {
    if (!stream::seek_to(s, offset)) return std::unexpected(stream::kFailedOrCancelled);
    // The whole buffer is allocated before the read, so callers must bound n first, as
    // dsf::parse_file does with its region limit.
    lib::Bytes out(static_cast<std::size_t>(n), 0);
    if (auto r = stream::read_exact(s, out.data(), n); !r) return std::unexpected(std::move(r.error().message));
    return out;
}

bool same_frames(const lib::Id3Tag &a, const lib::Id3Tag &b) {
    // The form with both end iterators gives false for unequal counts instead of running past the
    // shorter list. Tags that differ only outside their frames, as in padding, still compare as
    // the same.
    return std::equal(a.frames.begin(), a.frames.end(), b.frames.begin(), b.frames.end(),
                      [](const lib::Id3Frame &x, const lib::Id3Frame &y) { return x.raw == y.raw; });
}

std::expected<TagReport, std::string> report_tag(std::span<const std::uint8_t> payload) {
    if (auto tag = lib::parse_id3v2_tag(payload)) return TagReport{rich::inspect_tag(*tag), false};
    auto legacy_report = legacy::report_legacy_tag(payload);
    if (!legacy_report) return std::unexpected(std::move(legacy_report.error()));
    return TagReport{std::move(*legacy_report), true};
}

// Leaves sourceReadOnly and artworkWritable alone; dsf::describe sets those two itself.
void mark_read_only(json::Object &report, bool custom_too) {
    report.set("writableFields", json::Array{});
    report.set("multiWritableFields", json::Array{});
    report.set("customWritable", false);
    report.set("lyricsWritable", false);
    report.set("chaptersWritable", false);
    mark_elements(report, "artwork");
    if (custom_too) mark_elements(report, "custom");
}

void add_warnings(json::Object &report, const std::vector<std::string> &texts) {
    json::Value *warnings = report.find("warnings");
    // Points at the array just stored in the report, so the loop below appends to the report and
    // not to a temporary. Warnings already present stay in front.
    if (!warnings || !warnings->is_array()) warnings = &report.set("warnings", json::Array{});
    for (const auto &t : texts) warnings->as_array().emplace_back(t);
}

std::expected<bool, std::string> plan_is_unchanged(const json::Object &plan, const json::Object &before,
                                                   const Sentences &sentences) {
    // A difference only clears this flag and the loop goes on, so a malformed member later in the
    // plan is still reported as an error.
    bool unchanged = true;
    for (const auto &[name, value] : plan) {
        if (name == "__lyrics") {
            if (!value.is_array()) return std::unexpected("Lyrics edits must be an array");
            if (value != member_of(before, "lyrics")) unchanged = false;
        } else if (name == "__chapters") {
            if (!value.is_array()) return std::unexpected("Chapter edits must be an array");
            if (value != member_of(before, "chapters")) unchanged = false;
        } else if (name == "__artwork") {
            if (value != member_of(before, "artwork")) unchanged = false;
        } else if (name == "__chapterRepair") {
            // A repair request has nothing in the report to be compared with, so it counts as a
            // change whatever its value.
            unchanged = false;
        } else if (name == "__values" || name == "__custom") {
            const json::Object *edits = value.if_object();
            if (!edits) return std::unexpected("Value edits must be objects");
            const bool custom = name == "__custom";
            for (const auto &[field, list] : *edits) {
                // Parsing serves only as a shape check here: the result is dropped and the
                // comparisons below use the JSON value as given.
                if (auto parsed = plan::parse_value_list(list); !parsed)
                    return std::unexpected(std::move(parsed.error()));
                if (custom) {
                    if (auto ok = plan::validate_custom_name(field); !ok) return std::unexpected(std::move(ok.error()));
                    if (!custom_holds(before, field, list)) unchanged = false;
                } else {
                    if (std::find(std::begin(kListFields), std::end(kListFields), field) == std::end(kListFields))
                        return std::unexpected(std::string(sentences.unknown_value_field));
                    const json::Value *multiple = before.find("multiple");
                    const json::Value *stored = multiple ? multiple->get(field) : nullptr;
                    if (!stored || *stored != list) unchanged = false;
                }
            }
        } else {
            // A plain name must already be among the report's fields, so a misspelt one fails
            // instead of passing as a new field. With "A" stored, a plan value "A" leaves the flag
            // set and "B" clears it.
            const json::Value *fields = before.find("fields");
            const json::Value *stored = fields ? fields->get(name) : nullptr;
            if (!stored || !value.is_string()) return std::unexpected(std::string(sentences.invalid_field));
            if (*stored != value) unchanged = false;
        }
    }
    return unchanged;
}

} // namespace dsd_tag
