/*
 * Reads one audio stream through the caller's callback and answers with a report, applying an edit
 * plan first when one is given. The exported function passes to inspect_or_edit, which measures
 * the stream, looks at its first 16 bytes and picks a container module or generic_path. The
 * generic path recognises the kind itself, changes a tag in memory and writes only after the plan
 * has been applied to it. One CallerStream is shared by all steps and its position moves, so it is
 * rewound after sniffing and around a Vorbis write. Errors travel back as text in the error side
 * of Report.
 */
#include "adapter/media.h"

#include "core/capi.h"
#include "core/structured.h"
#include "core/utf8.h"
#include "formats/ape.h"
#include "formats/asf.h"
#include "formats/caf.h"
#include "formats/dff.h"
#include "formats/dsf.h"
#include "formats/ilst.h"
#include "formats/tak.h"
#include "id3/plan.h"
#include "formats/vorbis.h"

#include <algorithm>


namespace media {

namespace {

using generic::FileKind;
using generic::TagType;

// ---------------------------------------------------------------- dispatch

// A container module's entry: the stream, the container kind it is handed
// (a file kind's name, or "Tak") and the decoded plan (null: describe only).
using ModuleEntry = Report (*)(stream::CallerStream &, std::string_view kind, const json::Value *plan);

// The run_ functions give the modules one common shape, so that run_module can call any of them as
// a ModuleEntry. Where a module takes no kind, the parameter is dropped here.
Report run_asf(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return asf::inspect_or_edit(s, plan);
}
Report run_caf(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return caf::inspect_or_edit(s, plan);
}
Report run_dsf(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return dsf::inspect_or_edit(s, plan);
}
Report run_dff(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return dff::inspect_or_edit(s, plan);
}
Report run_ilst(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return ilst::inspect_or_edit(s, plan);
}
Report run_ape(stream::CallerStream &s, std::string_view kind, const json::Value *plan) {
    return ape::inspect_or_edit(s, kind, plan);
}
// The tag first, then the layout of the stream as it now stands (after an
// edit, the rewritten one), so the offsets name the bytes on disk.
Report run_tak(stream::CallerStream &s, std::string_view kind, const json::Value *plan) {
    auto report = ape::inspect_or_edit(s, kind, plan);
    // A failed tag step ends the call before the layout is parsed, so the error reported is the
    // tag's own.
    if (!report) return report;
    auto layout = tak::parse_stream(s);
    if (!layout) return std::unexpected(layout.error());
    return tak::describe_layout(std::move(*report), *layout);
}

// Keeps three outcomes apart: an error text for a plan that does not decode, an empty optional for
// no plan, and a value otherwise. A plan that decodes to JSON null is still a value, so it is not
// mistaken for a missing plan.
std::expected<std::optional<json::Value>, std::string> decode_plan(const std::uint8_t *edit,
                                                                   std::uint64_t length) {
    if (edit == nullptr) return std::nullopt;
    auto value = structured::decode_value(
        std::string_view(reinterpret_cast<const char *>(edit), static_cast<std::size_t>(length)), kMaxPlanBytes);
    if (!value) return std::unexpected(value.error());
    return std::optional<json::Value>(std::move(*value));
}

// Decodes the plan before the module sees the stream, so a malformed plan is refused without the
// module running.
Report run_module(ModuleEntry entry, std::string_view kind, stream::CallerStream &s, const std::uint8_t *edit,
                  std::uint64_t edit_length) {
    auto plan = decode_plan(edit, edit_length);
    if (!plan) return std::unexpected(plan.error());
    // The first star opens the expected, the second the optional inside it. The pointer refers to
    // the local plan, which lives until the module returns.
    return entry(s, kind, *plan ? &**plan : nullptr);
}

// ---------------------------------------------------------------- generic path

// Carries the edited tag and "__custom" into the container, writes it and
// describes the file as read again.
Report write_vorbis(stream::CallerStream &cs, VorbisContainer &container, const generic::Tag &before,
                    const generic::Tag &edited, const json::Object *custom, FileKind kind) {
    // Custom edits follow the standard fields and so act on comments those may have changed. The
    // size is checked after both, since either can make the block larger. Up to here only the
    // container in memory is touched, so an error leaves the stream unwritten.
    if (auto r = apply_standard_fields(container, before, edited); !r) return std::unexpected(r.error());
    if (custom)
        if (auto r = apply_vorbis_custom_edits(container, *custom); !r) return std::unexpected(r.error());
    if (auto r = check_vorbis_size(container); !r) return std::unexpected(r.error());
    stream::MediaStream ms{cs};
    if (auto r = stream::rewind(cs); !r) return std::unexpected(r.error().message);
    auto length = stream::length(cs);
    if (!length) return std::unexpected(length.error().message);
    if (auto r = write_vorbis_container(ms, *length, kind, container); !r)
        return std::unexpected(format_write_error(r.error()));

    // The write can change the file's length, so the length is asked for again and a new Source is
    // built with it. The stream has been written by now: an error from here on does not mean the
    // file is as it was.
    if (auto r = stream::rewind(cs); !r) return std::unexpected(r.error().message);
    auto new_length = stream::length(cs);
    if (!new_length) return std::unexpected(new_length.error().message);
    generic::Source source{ms, *new_length, {}};
    auto again = generic::recognise(source);
    if (!again) return std::unexpected(again.error().message);
    // Two layers again: the outer error is a stream failure, while an empty inner value means that
    // no known kind was recognised.
    if (!*again) return std::unexpected(format_parse_error(std::nullopt));
    auto file = generic::read_file(source, **again);
    if (!file) return std::unexpected(format_parse_error(file.error()));
    auto read_back = read_vorbis_container(ms, *new_length, **again);
    if (!read_back) return std::unexpected(read_back.error());
    // The tag comes from the native container just read back, as in generic_path without a plan,
    // so both reports are built the same way.
    file->tags.push_back(vorbis_tag(*read_back));
    return build_report(*file, describe_vorbis_custom_items(read_back->comments));
}

// Lists what a generic plan may hold at its top level. One other key refuses the whole plan, so a
// misspelled field is reported instead of being ignored.
bool is_plan_key(std::string_view key) {
    return plan::is_canonical_field(key) || key == plan::kValuesKey || key == plan::kCustomKey ||
           key == plan::kArtworkKey;
}

// Without a plan this recognises, reads and reports. With one, the file is read first, then the
// plan is decoded, its keys checked, the edits applied to the tag in memory and the result saved.
Report generic_path(stream::CallerStream &cs, std::uint64_t length, const std::uint8_t *edit,
                    std::uint64_t edit_length) {
    stream::MediaStream ms{cs};
    generic::Source source{ms, length, {}};
    auto kind = generic::recognise(source);
    if (!kind) return std::unexpected(kind.error().message);
    if (!*kind) return std::unexpected(format_parse_error(std::nullopt));
    const FileKind k = **kind;
    const TagType primary = generic::primary_tag_type(k);
    const std::string_view kind_name = generic::kind_name(k);
    // These two tag types leave for modules that get the plan through run_module, so the key check
    // further down does not apply to them.
    if (primary == TagType::Mp4Ilst) return run_module(run_ilst, kind_name, cs, edit, edit_length);
    if (primary == TagType::Ape) return run_module(run_ape, kind_name, cs, edit, edit_length);

    // Vorbis comments are edited through a native copy of the comment block,
    // read before the plan is looked at.
    std::optional<VorbisContainer> container;
    if (primary == TagType::VorbisComments) {
        auto c = read_vorbis_container(ms, length, k);
        if (!c) return std::unexpected(c.error());
        container = std::move(*c);
    }
    auto file = generic::read_file(source, k);
    if (!file) return std::unexpected(format_parse_error(file.error()));
    if (container) file->tags.push_back(vorbis_tag(*container));
    // Only a Vorbis container has custom items to describe here; other kinds report an empty
    // array.
    if (edit == nullptr)
        return build_report(*file, container ? describe_vorbis_custom_items(container->comments) : json::Array());

    auto decoded = decode_plan(edit, edit_length);
    if (!decoded) return std::unexpected(decoded.error());
    // The optional cannot be empty here: decode_plan leaves it empty only for a null edit, and
    // that case has returned above.
    if (!(*decoded)->is_object()) return std::unexpected("Edits must be an object");
    const json::Object &plan = (*decoded)->as_object();
    for (const json::Member &m : plan)
        if (!is_plan_key(m.key)) return std::unexpected("Unknown metadata field");

    // A file without a tag of its primary type gets a new one, so an edit can create it. The
    // pointer leads into file, so changes made through it are what save_file later receives.
    generic::Tag *tag = file->tag_of(primary);
    if (!tag) tag = &file->insert_tag(primary);
    const json::Object before = read_standard_fields(*tag);

    // Each result carries a pointer that may be null, hence the tests before every use below.
    auto values = plan::get_reserved_object(plan, plan::kValuesKey);
    if (!values) return std::unexpected(values.error());
    auto custom = plan::get_reserved_object(plan, plan::kCustomKey);
    if (!custom) return std::unexpected(custom.error());
    // Without a native Vorbis container there is nowhere to put these edits. An empty object asks
    // for nothing and is let through.
    if (!container) {
        if (*values && !(*values)->empty())
            return std::unexpected("Multiple-value editing unavailable for this container");
        if (*custom && !(*custom)->empty()) return std::unexpected("Custom editing unavailable for this container");
    }
    // A full copy from before the edits, because the tag is changed in place and write_vorbis
    // needs both states.
    const generic::Tag original = *tag;

    // Fields, then multiple values, then artwork, all in memory. A failure in any of them returns
    // before the stream is written.
    if (auto r = apply_fields(*tag, plan, before, primary); !r) return std::unexpected(r.error());
    if (*values)
        if (auto r = apply_values(*tag, **values, primary); !r) return std::unexpected(r.error());
    if (auto r = apply_artwork(*tag, plan); !r) return std::unexpected(r.error());

    if (container) return write_vorbis(cs, *container, original, *tag, *custom, k);
    // Here the report comes from the same file object that was saved, not from a second read as in
    // write_vorbis.
    if (auto r = generic::save_file(ms, *file); !r) return std::unexpected(format_write_error(r.error()));
    return build_report(*file);
}

} // namespace

// ---------------------------------------------------------------- sniffing

Container classify_signature(const std::optional<Signature> &signature) {
    // No signature means that 16 bytes could not be read. Such a stream is Generic even if its
    // first four bytes would match a magic below.
    if (!signature) return Container::Generic;
    static constexpr Signature kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const Signature &s = *signature;
    // There is no range check, so offset plus magic length must stay within the 16 bytes. The
    // furthest use is 12 + 4 = 16, which ends exactly at the last byte.
    auto at = [&](std::size_t offset, std::string_view magic) {
        return std::equal(magic.begin(), magic.end(), s.begin() + static_cast<std::ptrdiff_t>(offset),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (s == kAsfHeader) return Container::Asf;
    if (at(0, "caff")) return Container::Caf;
    if (at(0, "DSD ")) return Container::Dsf;
    // FRM8 alone names only the outer form. Its type follows a 4-byte id and an 8-byte size, so it
    // sits at 4 + 8 = 12 and must match too.
    if (at(0, "FRM8") && at(12, "DSD ")) return Container::Dff;
    if (at(0, "tBaK")) return Container::Tak;
    return Container::Generic;
}

Report inspect_or_edit(CallerStreamCallback callback, void *user_data, const std::uint8_t *edit,
                       std::uint64_t edit_length) {
    // The last argument is true whenever an edit pointer was given, even with length 0.
    stream::CallerStream cs{callback, user_data, edit != nullptr};
    auto length = stream::length(cs);
    if (!length) return std::unexpected(length.error().message);
    if (*length > kMaxStreamBytes) return std::unexpected("Audio stream exceeds 4 GiB");
    if (auto r = stream::rewind(cs); !r) return std::unexpected(r.error().message);

    std::optional<Signature> signature;
    Signature bytes{};
    // Either all 16 bytes arrive or the read counts as failed. A stream that is merely too short
    // leaves signature empty and goes on to the generic path.
    if (auto r = stream::read_exact(cs, bytes.data(), bytes.size()); r) {
        signature = bytes;
    } else if (r.error().kind == stream::StreamError::Kind::HostFailure) {
        // The host refused or cancelled: that ends the call, it is no short file.
        return std::unexpected(r.error().message);
    }
    const Container container = classify_signature(signature);
    // Sniffing moved the position, and the chosen reader has to start at the first byte.
    if (auto r = stream::rewind(cs); !r) return std::unexpected(r.error().message);

    // Of the names passed here only "Tak" is used, by run_tak; the other four functions ignore
    // theirs.
    switch (container) {
    case Container::Asf: return run_module(run_asf, "Asf", cs, edit, edit_length);
    case Container::Caf: return run_module(run_caf, "Caf", cs, edit, edit_length);
    case Container::Dsf: return run_module(run_dsf, "Dsf", cs, edit, edit_length);
    case Container::Dff: return run_module(run_dff, "Dff", cs, edit, edit_length);
    case Container::Tak: return run_module(run_tak, "Tak", cs, edit, edit_length);
    case Container::Generic: break;
    }
    return generic_path(cs, *length, edit, edit_length);
}

} // namespace media

// A null stream or reply ends the call without any reply. A bad edit span does get an answer: the
// result of the check is handed to capi::answer together with its message.
extern "C" TAGMASON_API void tagmason_media_adapter(CallerStreamCallback stream, void *stream_context,
                                                    const std::uint8_t *edit, std::uint64_t edit_len,
                                                    tagmason_reply_callback reply, void *context) {
    if (stream == nullptr || reply == nullptr) return;
    const bool spans_ok = capi::optional_span_ok(capi::Span{edit, edit_len}, TAGMASON_MAX_PLAN_BYTES);
    static const capi::EntryTexts texts{"Invalid edit span", "Tagmason media adapter failed",
                                        capi::EmptyOutput::Null};
    capi::answer(reply, context, spans_ok, texts, [&]() -> capi::BodyResult {
        auto report = media::inspect_or_edit(stream, stream_context, edit, edit_len);
        if (!report) return std::unexpected(std::move(report.error()));
        return capi::Success{std::move(*report), {}};
    });
}
