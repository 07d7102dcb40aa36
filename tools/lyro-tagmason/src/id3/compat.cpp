/*
 * Builds the byte sequences that a version conversion writes: encoded text, text frame bodies,
 * whole frames and whole tags. encode_text is the base of the other text routines, and
 * serialize_frame and assemble_converted_tag add the frame and tag headers. The archive half uses
 * the same parts in a loop: build_archive_frame wraps a frame's raw bytes in a PRIV frame, and
 * restore_archived_frames puts those bytes in a temporary tag and lets the ordinary parser read
 * them back. The functions share no state, and size or encoding problems come back as error
 * results.
 */
#include "id3/compat.h"

#include "core/capi.h"
#include "core/utf8.h"

#include <algorithm>

namespace compat {

Result<Bytes> encode_text(std::uint8_t encoding, std::string_view text) {
    Bytes out;
    switch (encoding) {
    case lib::kLatin1:
        // Invalid UTF-8 here is a caller's mistake, so it goes to internal_failure and not into
        // the error result, which is kept for text the user can change.
        if (!utf8::is_valid(text)) capi::internal_failure("text to encode is not UTF-8");
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            char32_t cp;
            i += utf8::decode(text, i, cp);
            // Latin-1 maps code points 0 to FF straight to bytes: U+00E9 takes two UTF-8 bytes and
            // leaves as the single byte E9, while U+20AC fails the whole text instead of being
            // replaced.
            if (cp > 0xFF) return std::unexpected("Text is not representable in Latin-1");
            out.push_back(std::uint8_t(cp));
        }
        return out;
    case lib::kUtf16Bom:
        // One UTF-8 byte never needs more than two UTF-16 bytes, so this reserve is enough, with
        // two more for the mark. Empty text still yields FF FE.
        out.reserve(text.size() * 2 + 2);
        out.push_back(0xFF);
        out.push_back(0xFE);
        lib::append_utf16(out, text, true);
        return out;
    case lib::kUtf8:
        if (!utf8::is_valid(text)) capi::internal_failure("text to encode is not UTF-8");
        out.assign(text.begin(), text.end());
        return out;
    default:
        return std::unexpected("Invalid encoding");
    }
}

Result<Bytes> encode_terminated_text(std::uint8_t encoding, std::string_view text) {
    auto out = encode_text(encoding, text);
    if (!out) return out;
    out->push_back(0);
    // UTF-16 ends with a whole zero code unit, so a single zero byte would leave the next field
    // misaligned.
    if (encoding == lib::kUtf16Bom) out->push_back(0);
    return out;
}

Result<Bytes> encode_text_body(std::uint8_t encoding, std::string_view text) {
    auto encoded = encode_text(encoding, text);
    if (!encoded) return encoded;
    Bytes body;
    body.reserve(encoded->size() + 1);
    body.push_back(encoding);
    body.insert(body.end(), encoded->begin(), encoded->end());
    return body;
}

Bytes serialize_frame(std::string_view id, ByteView body, std::array<std::uint8_t, 2> flags,
                      std::uint8_t version) {
    Bytes out;
    out.reserve(lib::kFrameHeaderBytes + body.size());
    lib::append_frame(out, id, body, version);
    // The buffer began empty, so offsets 8 and 9 are the flag bytes of this frame's own header,
    // after four bytes of ID and four of size.
    out[8] = flags[0];
    out[9] = flags[1];
    return out;
}

Result<Bytes> assemble_converted_tag(std::uint8_t version, ByteView frames) {
    // Checked before the narrowing cast below, because the syncsafe size field holds just 28 bits.
    // The stored size counts the frames and leaves out the tag header.
    if (frames.size() > kMaxConvertedFrameBytes)
        return std::unexpected("Converted ID3 tag exceeds 16 MiB");
    Bytes out;
    out.reserve(lib::kHeaderBytes + frames.size());
    out.insert(out.end(), {'I', 'D', '3', version, 0, 0});
    auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(frames.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

bool has_archive_prefix(ByteView body) {
    // The length test comes first because the comparisons below read 37 bytes: 32 of owner, the
    // NUL and 4 of magic.
    if (body.size() < kArchivePrefixBytes) return false;
    return std::equal(kArchiveOwner.begin(), kArchiveOwner.end(), body.begin()) &&
           body[kArchiveOwner.size()] == 0 &&
           std::equal(kArchiveMagic.begin(), kArchiveMagic.end(),
                      body.begin() + std::ptrdiff_t(kArchiveOwner.size() + 1));
}

namespace {

bool is_archive(const lib::Id3Frame &f) {
    return f.id == "PRIV" && f.flags[0] == 0 && f.flags[1] == 0 && has_archive_prefix(lib::view(f.body));
}

} // namespace

Bytes build_archive_frame(const lib::Id3Frame &frame, std::uint8_t source_version,
                          std::uint8_t target_version) {
    // The old body is kept as it is, including the source version stored in it. A v2.3 frame
    // archived into v2.4 can so still be recognised when the tag later returns to v2.3.
    if (is_archive(frame)) return serialize_frame("PRIV", lib::view(frame.body), {0, 0}, target_version);
    Bytes body;
    body.reserve(kArchivePrefixBytes + 1 + frame.raw.size());
    body.insert(body.end(), kArchiveOwner.begin(), kArchiveOwner.end());
    body.push_back(0);
    body.insert(body.end(), kArchiveMagic.begin(), kArchiveMagic.end());
    // This byte follows the prefix and tells restore_archived_frames which header layout the raw
    // bytes use.
    body.push_back(source_version);
    body.insert(body.end(), frame.raw.begin(), frame.raw.end());
    return serialize_frame("PRIV", lib::view(body), {0, 0}, target_version);
}

std::optional<lib::Id3Frame> restore_archived_frames(const lib::Id3Frame &priv,
                                                     std::uint8_t target_version) {
    if (priv.flags[0] != 0 || priv.flags[1] != 0) return std::nullopt;
    if (priv.body.size() < kArchivePrefixBytes + 1 || !has_archive_prefix(lib::view(priv.body)))
        return std::nullopt;
    // The raw bytes carry their own frame header, which fits one version, so they can be put back
    // just in a tag of that version. Otherwise the PRIV frame stays an ordinary frame for the
    // caller.
    if (priv.body[kArchivePrefixBytes] != target_version) return std::nullopt;
    auto tag = assemble_converted_tag(target_version,
                                      lib::view(priv.body).subspan(kArchivePrefixBytes + 1));
    if (!tag) return std::nullopt;
    auto parsed = lib::parse_id3v2_tag(lib::view(*tag));
    // Requiring exactly one frame rejects an empty archive as well as a payload that parses into
    // several frames.
    if (!parsed || parsed->frames.size() != 1) return std::nullopt;
    return std::move(parsed->frames.front());
}

} // namespace compat
