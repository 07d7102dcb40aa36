// Whole-tag parse with round-trip oracles: every parsed frame serialises back
// to its stored bytes, the frames reassembled into a fresh tag parse to the
// same frames and fields, decoded text values re-encode and decode to
// themselves, and the probe entry agrees with the header grade.
#include "id3/compat.h"
#include "id3/lib.h"
#include "id3/rich.h"
#include "id3/plan.h"
#include "tagmason.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// The first body byte of a text frame names its encoding. Frames whose values do not decode are
// passed over; those that do must survive being written again.
void check_values(const lib::Id3Frame &f) {
    if (f.body.empty() || f.id[0] != 'T') return;
    const std::uint8_t encoding = f.body[0];
    // A TXXX body starts with a description, so the values begin after its terminator. The frame
    // decoder runs first and its error returns early, so the split is used only on frames it
    // accepted.
    auto values = f.id == "TXXX" ? [&]() -> lib::Result<std::vector<std::string>> {
        auto user = rich::decode_user_text_frame(f);
        if (!user) return std::unexpected(user.error());
        auto split = lib::split_terminated_text(lib::view(f.body).subspan(1), encoding);
        return lib::decode_text_values_with_bom(split->after, encoding, split->before);
    }()
                                     : lib::decode_text_values(lib::view(f.body).subspan(1), encoding);
    if (!values) return;
    // Encodings 1 and 3 are UTF-16 with a byte order mark and UTF-8. Both can hold any Unicode
    // text, so a difference cannot be blamed on the target encoding, as it could with Latin-1.
    for (std::uint8_t out_encoding : {std::uint8_t(1), std::uint8_t(3)}) {
        lib::Bytes body;
        for (const auto &v : *values) {
            auto part = compat::encode_terminated_text(out_encoding, v);
            require(part.has_value());
            body.insert(body.end(), part->begin(), part->end());
        }
        auto back = lib::decode_text_values(lib::view(body), out_encoding);
        require(back.has_value() && *back == *values);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const lib::ByteView input(data, size);

    // Base64 is canonical both ways; the image check stays inside the bytes.
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Accepted text must encode back to exactly the same characters, so a lenient decoder that
    // skips whitespace or tolerates missing padding would abort here.
    if (auto decoded = plan::base64_decode(text)) require(plan::base64_encode(*decoded) == text);
    require(plan::base64_decode(plan::base64_encode(input)) == lib::Bytes(data, data + size));
    (void)plan::check_picture_image(input, "image/jpeg");
    (void)plan::check_picture_image(input, "image/png");

    auto header = lib::parse_id3v2_header(input);
    // The entry gets at most ten bytes, the length of an ID3v2 header, while the parser sees the
    // whole input. They must still agree: -1 for an error, 0 for no tag, otherwise the parsed
    // value.
    const std::int64_t probed = tagmason_probe_id3v2_header(data, size < 10 ? size : 10);
    if (!header) {
        require(probed == -1);
    } else {
        require(probed == (header->has_value() ? std::int64_t(**header) : 0));
    }
    auto strict = lib::parse_id3v2_header_strict(input);
    const std::int64_t checked = tagmason_check_id3v2_header(data, size < 10 ? size : 10);
    // The strict parser and its entry follow the same mapping of results.
    require(strict ? checked == (strict->has_value() ? std::int64_t(**strict) : 0) : checked == -1);

    auto tag = lib::parse_id3v2_tag(input);
    if (!tag) return 0;
    // An absent size means that no tag was found, which is a success with nothing in it and not an
    // error.
    if (!tag->size) {
        require(tag->frames.empty() && tag->fields.empty());
        return 0;
    }
    require(*tag->size <= size);

    lib::Bytes frames;
    for (const auto &f : tag->frames) {
        require(compat::serialize_frame(f.id, lib::view(f.body), f.flags, tag->version) == f.raw);
        frames.insert(frames.end(), f.raw.begin(), f.raw.end());
        check_values(f);
        if (f.id == "COMM" || f.id == "USLT") (void)lib::split_comment_frame(lib::view(f.body));
        if (f.id == "PRIV") {
            if (auto restored = compat::restore_archived_frames(f, tag->version)) {
                require(compat::build_archive_frame(*restored, tag->version, tag->version).size() >= 10);
            }
        }
        // The archive is built for every frame, even those whose restoration is not compared
        // below.
        auto archived = compat::build_archive_frame(f, tag->version, tag->version);
        // The built archive is a complete frame. Its first ten bytes are the frame header, so the
        // body starts after them while raw keeps the whole.
        lib::Id3Frame priv{"PRIV", lib::Bytes(archived.begin() + 10, archived.end()), archived, {0, 0}};
        // Exact restoration is required only of frames with both flag bytes zero and a body that
        // does not already begin as an archive.
        if (f.flags[0] == 0 && f.flags[1] == 0 && !compat::has_archive_prefix(lib::view(f.body))) {
            auto back = compat::restore_archived_frames(priv, tag->version);
            require(back.has_value() && back->raw == f.raw);
        }
    }
    // Only frame bytes go into the new tag, so the comparison covers frames and fields and leaves
    // out the tag size, which may differ.
    auto rebuilt = compat::assemble_converted_tag(tag->version, lib::view(frames));
    require(rebuilt.has_value());
    auto again = lib::parse_id3v2_tag(lib::view(*rebuilt));
    require(again.has_value());
    require(again->frames == tag->frames);
    require(again->fields.entries() == tag->fields.entries());

    return 0;
}
