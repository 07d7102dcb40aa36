/*
 * Recognises an audio file by its first bytes, reads its ID3v2, ID3v1, RIFF INFO and AIFF text
 * tags into lists of keyed items, and writes an edited ID3v2 tag back. recognise must run first,
 * because it fills src.head, from which the readers serve the start of the file. read_file records
 * where the tag and the text chunks lie, and edits through Tag mark the changed keys. save_file
 * renders the frames and patches the stream at those recorded offsets, so the stream must not
 * change between reading and saving. Kinds whose primary tag is not ID3v2 come back from read_file
 * without tags.
 */
#include "media/generic.h"

#include "core/bytes.h"
#include "core/span_writer.h"
#include "core/utf8.h"
#include "id3/compat.h"
#include "id3/id3v1.h"
#include "id3/legacy.h"
#include "id3/rich.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace generic {

namespace {

using bytes::ByteView;

// ---------------------------------------------------------------- names

constexpr std::array<std::string_view, 12> kKindNames = {
    "Aac", "Aiff", "Ape", "Flac", "Mp4", "Mpc", "Mpeg", "Opus", "Speex", "Vorbis", "Wav", "WavPack",
};
// tag_type_name indexes this array with the enumerator's value, so the order must follow the
// declaration of TagType. kKindNames above depends on FileKind in the same way.
constexpr std::array<std::string_view, 7> kTagTypeNames = {
    "Id3v2", "Id3v1", "RiffInfo", "AiffText", "VorbisComments", "Ape", "Mp4Ilst",
};

// ---------------------------------------------------------------- item maps

// How an ID3v2 frame carries an item.
enum class Carrier : std::uint8_t { Text, Pair, Comment, UserText, NonText };

// One table serves both directions: id3_frame_mapping and id3_user_mapping go from a stored frame
// to its key, id3_write_mapping goes from a key to the frame to write.
struct Id3Mapping {
    std::string_view id; // frame identifier, or the TXXX description for UserText
    ItemKey key;
    Carrier carrier;
};

// The first entry of a key is the one a save writes.
constexpr Id3Mapping kId3Map[] = {
    {"TALB", key("AlbumTitle"), Carrier::Text},
    {"TSST", key("SetSubtitle"), Carrier::Text},
    {"TIT1", key("ContentGroup"), Carrier::Text},
    {"GRP1", key("AppleId3v2ContentGroup"), Carrier::Text},
    {"TIT2", key("TrackTitle"), Carrier::Text},
    {"TIT3", key("TrackSubtitle"), Carrier::Text},
    {"TOAL", key("OriginalAlbumTitle"), Carrier::Text},
    {"TOPE", key("OriginalArtist"), Carrier::Text},
    {"TOLY", key("OriginalLyricist"), Carrier::Text},
    {"TSOA", key("AlbumTitleSortOrder"), Carrier::Text},
    {"TSO2", key("AlbumArtistSortOrder"), Carrier::Text},
    {"TSOT", key("TrackTitleSortOrder"), Carrier::Text},
    {"TSOP", key("TrackArtistSortOrder"), Carrier::Text},
    {"TSOC", key("ComposerSortOrder"), Carrier::Text},
    {"TPE2", key("AlbumArtist"), Carrier::Text},
    {"TPE1", key("TrackArtist"), Carrier::Text},
    {"TCOM", key("Composer"), Carrier::Text},
    {"TPE3", key("Conductor"), Carrier::Text},
    {"TEXT", key("Lyricist"), Carrier::Text},
    {"TPE4", key("Remixer"), Carrier::Text},
    {"TPUB", key("Publisher"), Carrier::Text},
    {"TRSN", key("InternetRadioStationName"), Carrier::Text},
    {"TRSO", key("InternetRadioStationOwner"), Carrier::Text},
    {"TPOS", key("DiscNumber"), Carrier::Pair},
    {"TRCK", key("TrackNumber"), Carrier::Pair},
    {"TDRC", key("RecordingDate"), Carrier::Text},
    {"TYER", key("RecordingDate"), Carrier::Text}, // v2.3's year, read as the date
    {"TDRL", key("ReleaseDate"), Carrier::Text},
    {"TDOR", key("OriginalReleaseDate"), Carrier::Text},
    {"TSRC", key("Isrc"), Carrier::Text},
    {"MVNM", key("Movement"), Carrier::Text},
    {"MVIN", key("MovementNumber"), Carrier::Text},
    {"TCMP", key("FlagCompilation"), Carrier::Text},
    {"TOWN", key("FileOwner"), Carrier::Text},
    {"TDTG", key("TaggingTime"), Carrier::Text},
    {"TLEN", key("Length"), Carrier::Text},
    {"TOFN", key("OriginalFileName"), Carrier::Text},
    {"TMED", key("OriginalMediaType"), Carrier::Text},
    {"TENC", key("EncodedBy"), Carrier::Text},
    {"TSSE", key("EncoderSoftware"), Carrier::Text},
    {"TDEN", key("EncodingTime"), Carrier::Text},
    {"TCON", key("Genre"), Carrier::Text},
    {"TKEY", key("InitialKey"), Carrier::Text},
    {"TMOO", key("Mood"), Carrier::Text},
    {"TBPM", key("IntegerBpm"), Carrier::Text},
    {"TCOP", key("CopyrightMessage"), Carrier::Text},
    {"TDES", key("PodcastDescription"), Carrier::Text},
    {"TCAT", key("PodcastSeriesCategory"), Carrier::Text},
    {"TGID", key("PodcastGlobalUniqueId"), Carrier::Text},
    {"TKWD", key("PodcastKeywords"), Carrier::Text},
    {"TLAN", key("Language"), Carrier::Text},
    {"COMM", key("Comment"), Carrier::Comment},
    {"USLT", key("Lyrics"), Carrier::Comment},
    {"WOAF", key("AudioFileUrl"), Carrier::NonText},
    {"WOAS", key("AudioSourceUrl"), Carrier::NonText},
    {"WCOM", key("CommercialInformationUrl"), Carrier::NonText},
    {"WCOP", key("CopyrightUrl"), Carrier::NonText},
    {"WOAR", key("TrackArtistUrl"), Carrier::NonText},
    {"WORS", key("RadioStationUrl"), Carrier::NonText},
    {"WPAY", key("PaymentUrl"), Carrier::NonText},
    {"WPUB", key("PublisherUrl"), Carrier::NonText},
    {"WFED", key("PodcastUrl"), Carrier::NonText},
    {"POPM", key("Popularimeter"), Carrier::NonText},
    {"PCST", key("FlagPodcast"), Carrier::NonText},
    {"CATALOGNUMBER", key("CatalogNumber"), Carrier::UserText},
    {"BARCODE", key("Barcode"), Carrier::UserText},
    {"LABEL", key("Label"), Carrier::UserText},
    {"ACOUSTID_ID", key("AcoustId"), Carrier::UserText},
    {"ACOUSTID_FINGERPRINT", key("AcoustIdFingerprint"), Carrier::UserText},
    {"WORK", key("Work"), Carrier::UserText},
    {"MOVEMENTTOTAL", key("MovementTotal"), Carrier::UserText},
    {"MusicBrainz Album Id", key("MusicBrainzReleaseId"), Carrier::UserText},
    {"MusicBrainz Artist Id", key("MusicBrainzArtistId"), Carrier::UserText},
    {"MusicBrainz Album Artist Id", key("MusicBrainzReleaseArtistId"), Carrier::UserText},
    {"MusicBrainz Release Group Id", key("MusicBrainzReleaseGroupId"), Carrier::UserText},
    {"MusicBrainz Release Track Id", key("MusicBrainzTrackId"), Carrier::UserText},
    {"MusicBrainz Work Id", key("MusicBrainzWorkId"), Carrier::UserText},
    {"MusicBrainz Album Type", key("MusicBrainzReleaseType"), Carrier::UserText},
    {"MusicBrainz Album Release Country", key("ReleaseCountry"), Carrier::UserText},
    {"REPLAYGAIN_ALBUM_GAIN", key("ReplayGainAlbumGain"), Carrier::UserText},
    {"REPLAYGAIN_ALBUM_PEAK", key("ReplayGainAlbumPeak"), Carrier::UserText},
    {"REPLAYGAIN_TRACK_GAIN", key("ReplayGainTrackGain"), Carrier::UserText},
    {"REPLAYGAIN_TRACK_PEAK", key("ReplayGainTrackPeak"), Carrier::UserText},
    {"SCRIPT", key("Script"), Carrier::UserText},
    {"LICENSE", key("License"), Carrier::UserText},
    {"ENCODERSETTINGS", key("EncoderSettings"), Carrier::UserText},
};

// The companion of a shared number/total frame.
constexpr ItemKey total_of(ItemKey number) {
    // Every key other than TrackNumber gives DiscTotal, so call this only with the key of a Pair
    // row. The table has two, TPOS and TRCK; a third would need its own branch here.
    return number == key("TrackNumber") ? key("TrackTotal") : key("DiscTotal");
}

const Id3Mapping *id3_frame_mapping(std::string_view id) {
    // The identifier TXXX does not tell what the frame holds, its description does, so callers go
    // through id3_user_mapping for it. The loop skips the UserText rows for the reverse reason: a
    // description such as "WORK" must not match a frame identifier of the same four letters.
    if (id == "TXXX") return nullptr;
    for (const auto &m : kId3Map)
        if (m.carrier != Carrier::UserText && m.id == id) return &m;
    return nullptr;
}

// Descriptions match without regard to ASCII case, so "barcode" finds the BARCODE row. The result
// points into the constant table and stays valid for the whole run.
const Id3Mapping *id3_user_mapping(std::string_view description) {
    for (const auto &m : kId3Map)
        if (m.carrier == Carrier::UserText && utf8::equals_ignoring_ascii_case(m.id, description)) return &m;
    return nullptr;
}

// The mapping a save writes for a key (totals write through their number).
const Id3Mapping *id3_write_mapping(ItemKey k) {
    // The totals have no rows of their own. Without these two lines a changed TrackTotal would
    // find no frame and Tag::has_place would refuse it.
    if (k == key("TrackTotal")) k = key("TrackNumber");
    if (k == key("DiscTotal")) k = key("DiscNumber");
    // RecordingDate has two rows, and the scan in table order returns TDRC before TYER.
    // append_new_frames swaps in TYER for a v2.3 tag, so putting the TYER row first would make
    // v2.4 tags write the wrong frame.
    for (const auto &m : kId3Map)
        if (m.key == k) return &m;
    return nullptr;
}

// Shared by the WAV, AIFF and Vorbis tables. The chunk tables are compared byte for byte over four
// characters, the Vorbis table without regard to ASCII case.
struct ChunkMapping {
    std::string_view id;
    ItemKey key;
};

// Number and total are separate entries here, while ID3v2 keeps both in one TRCK frame; touched
// bridges that difference when a save updates these copies.
constexpr ChunkMapping kRiffInfoMap[] = {
    {"INAM", key("TrackTitle")},  {"IART", key("TrackArtist")},      {"IPRD", key("AlbumTitle")},
    {"ICRD", key("RecordingDate")}, {"IPRT", key("TrackNumber")},    {"IFRM", key("TrackTotal")},
    {"IGNR", key("Genre")},       {"ICMT", key("Comment")},          {"IMUS", key("Composer")},
    {"ICOP", key("CopyrightMessage")}, {"ILNG", key("Language")},    {"ISFT", key("EncoderSoftware")},
    {"IENG", key("Engineer")},    {"ITCH", key("EncodedBy")},        {"IMED", key("OriginalMediaType")},
};

// The trailing space in "(c) " belongs to the identifier, since chunk identifiers are four bytes
// long and text_chunks stores all four.
constexpr ChunkMapping kAiffTextMap[] = {
    {"NAME", key("TrackTitle")},
    {"AUTH", key("TrackArtist")},
    {"ANNO", key("Comment")},
    {"(c) ", key("CopyrightMessage")},
};

// Vorbis comment names; the first name of a key is the one written.
constexpr ChunkMapping kVorbisMap[] = {
    {"ALBUM", key("AlbumTitle")}, {"DISCSUBTITLE", key("SetSubtitle")}, {"GROUPING", key("ContentGroup")},
    {"TITLE", key("TrackTitle")}, {"SUBTITLE", key("TrackSubtitle")}, {"ALBUMSORT", key("AlbumTitleSortOrder")},
    {"ALBUMARTISTSORT", key("AlbumArtistSortOrder")}, {"TITLESORT", key("TrackTitleSortOrder")},
    {"ARTISTSORT", key("TrackArtistSortOrder")}, {"ALBUMARTIST", key("AlbumArtist")},
    {"ALBUMARTISTS", key("AlbumArtists")}, {"ARTIST", key("TrackArtist")}, {"ARTISTS", key("TrackArtists")},
    {"ARRANGER", key("Arranger")}, {"AUTHOR", key("Writer")}, {"COMPOSER", key("Composer")},
    {"CONDUCTOR", key("Conductor")}, {"DIRECTOR", key("Director")}, {"ENGINEER", key("Engineer")},
    {"LYRICIST", key("Lyricist")}, {"DJMIXER", key("MixDj")}, {"MIXER", key("MixEngineer")},
    {"PERFORMER", key("Performer")}, {"PRODUCER", key("Producer")}, {"PUBLISHER", key("Publisher")},
    {"LABEL", key("Label")}, {"REMIXER", key("Remixer")}, {"DISCNUMBER", key("DiscNumber")},
    {"DISCTOTAL", key("DiscTotal")}, {"TRACKNUMBER", key("TrackNumber")}, {"TRACKTOTAL", key("TrackTotal")},
    {"RATING", key("Popularimeter")}, {"DATE", key("RecordingDate")}, {"YEAR", key("Year")},
    {"RELEASEDATE", key("ReleaseDate")}, {"ORIGINALDATE", key("OriginalReleaseDate")}, {"ISRC", key("Isrc")},
    {"BARCODE", key("Barcode")}, {"ACOUSTID_ID", key("AcoustId")},
    {"ACOUSTID_FINGERPRINT", key("AcoustIdFingerprint")}, {"CATALOGNUMBER", key("CatalogNumber")},
    {"WORK", key("Work")}, {"MOVEMENTNAME", key("Movement")}, {"MOVEMENT", key("MovementNumber")},
    {"MOVEMENTTOTAL", key("MovementTotal")}, {"RELEASECOUNTRY", key("ReleaseCountry")},
    {"MUSICBRAINZ_TRACKID", key("MusicBrainzRecordingId")},
    {"MUSICBRAINZ_RELEASETRACKID", key("MusicBrainzTrackId")},
    {"MUSICBRAINZ_ALBUMID", key("MusicBrainzReleaseId")},
    {"MUSICBRAINZ_RELEASEGROUPID", key("MusicBrainzReleaseGroupId")},
    {"MUSICBRAINZ_ARTISTID", key("MusicBrainzArtistId")},
    {"MUSICBRAINZ_ALBUMARTISTID", key("MusicBrainzReleaseArtistId")},
    {"MUSICBRAINZ_WORKID", key("MusicBrainzWorkId")}, {"RELEASETYPE", key("MusicBrainzReleaseType")},
    {"COMPILATION", key("FlagCompilation")}, {"MEDIA", key("OriginalMediaType")},
    {"ENCODEDBY", key("EncodedBy")}, {"ENCODER", key("EncoderSoftware")}, {"ENCODING", key("EncoderSettings")},
    {"REPLAYGAIN_ALBUM_GAIN", key("ReplayGainAlbumGain")}, {"REPLAYGAIN_ALBUM_PEAK", key("ReplayGainAlbumPeak")},
    {"REPLAYGAIN_TRACK_GAIN", key("ReplayGainTrackGain")}, {"REPLAYGAIN_TRACK_PEAK", key("ReplayGainTrackPeak")},
    {"R128_TRACK_GAIN", key("R128TrackGain")}, {"R128_ALBUM_GAIN", key("R128AlbumGain")},
    {"GENRE", key("Genre")}, {"INITIALKEY", key("InitialKey")}, {"COLOR", key("Color")}, {"MOOD", key("Mood")},
    {"BPM", key("Bpm")}, {"COPYRIGHT", key("CopyrightMessage")}, {"LICENSE", key("License")},
    {"COMMENT", key("Comment")}, {"DESCRIPTION", key("Description")}, {"LANGUAGE", key("Language")},
    {"SCRIPT", key("Script")}, {"LYRICS", key("Lyrics")}, {"UNSYNCEDLYRICS", key("UnsyncLyrics")},
    // Further spellings other taggers write.
    {"ALBUM ARTIST", key("AlbumArtist")}, {"ALBUM ARTISTS", key("AlbumArtists")}, {"WRITER", key("Writer")},
    {"ORGANIZATION", key("Label")}, {"MIXARTIST", key("Remixer")}, {"TOTALDISCS", key("DiscTotal")},
    {"TOTALTRACKS", key("TrackTotal")}, {"ORIGINALYEAR", key("OriginalReleaseDate")},
    {"ENCODED-BY", key("EncodedBy")}, {"ENCODED_BY", key("EncodedBy")},
    {"ENCODERSETTINGS", key("EncoderSettings")}, {"KEY", key("InitialKey")},
};

// Read in parallel with kId3v1Fields by read_id3v1_tail: position i of one names the report field
// whose text becomes the key at position i of the other. Keep both in the same order and of the
// same length. The year lands under Year here, not under RecordingDate as in ID3v2.
constexpr ItemKey kId3v1Keys[] = {key("TrackTitle"), key("TrackArtist"), key("AlbumTitle"), key("Year"),
                                  key("Comment"),    key("TrackNumber"), key("Genre")};
constexpr std::string_view kId3v1Fields[] = {"title", "artist", "album", "year", "comment", "track", "genre"};

template <typename Map>
bool chunk_map_has(const Map &map, ItemKey k) {
    return std::any_of(std::begin(map), std::end(map), [k](const ChunkMapping &m) { return m.key == k; });
}

// ---------------------------------------------------------------- stream helpers

Failure fail(std::optional<FileKind> kind) { return Failure{kind, {}}; }

// Reads until `n` bytes or the end of the stream; the callback may serve less per call.
stream::StreamResult<std::size_t> read_up_to(stream::MediaStream &s, std::uint8_t *buffer, std::size_t n) {
    // A count below n means that the stream ended early, which is not an error; the caller has to
    // work with the count it gets.
    std::size_t got = 0;
    while (got < n) {
        auto r = stream::media_read(s, buffer + got, n - got);
        if (!r) return std::unexpected(r.error());
        // Zero bytes mark the end of the stream; without this exit the loop would ask for the
        // missing rest for ever.
        if (*r == 0) break;
        got += static_cast<std::size_t>(*r);
    }
    return got;
}

using bytes::be32;
using bytes::le32;
using bytes::store_be32;
using bytes::store_le32;

// Reads magic.size() bytes with no length check, so the caller must already know that p has that
// many.
bool starts(const std::uint8_t *p, std::string_view magic) { return std::memcmp(p, magic.data(), magic.size()) == 0; }

// The whole length of an ID3v2 tag from its 10-byte header (footer included),
// or nothing when the header is not one.
std::optional<std::uint64_t> id3_header_length(const std::uint8_t *h) {
    // Needs ten readable bytes. Neither version byte of a real header is 0xFF and no size byte has
    // its top bit set, which keeps audio data that happens to contain "ID3" from passing as a tag.
    if (!starts(h, "ID3") || h[3] == 0xFF || h[4] == 0xFF) return std::nullopt;
    for (int i = 6; i < 10; ++i)
        if (h[i] & 0x80) return std::nullopt;
    // Each size byte carries seven bits. The bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the tag
    // takes 267 bytes, or 277 with a footer.
    std::uint64_t size = (std::uint64_t(h[6]) << 21) | (std::uint64_t(h[7]) << 14) | (std::uint64_t(h[8]) << 7) | h[9];
    // The size field counts neither the header nor the footer. The footer bit has its meaning in
    // v2.4 only, hence the version test.
    return 10 + size + ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
}

// ---------------------------------------------------------------- recognition

// An ADTS header: the 12-bit sync with layer 00.
bool is_adts(const std::uint8_t *p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// An MPEG audio frame header with a valid version, layer, bitrate and rate.
bool is_mpeg_frame(const std::uint8_t *p) {
    // Each test refuses a reserved value: version bits 01, layer bits 00, bitrate index 15 and
    // rate index 3. FF FB 90 passes: FB holds version bits 3 and layer bits 1, and 90 holds
    // bitrate index 9 and rate index 0. Three bytes must be readable.
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && ((p[1] >> 3) & 3) != 1 && ((p[1] >> 1) & 3) != 0 &&
           (p[2] >> 4) != 0xF && ((p[2] >> 2) & 3) != 3;
}

std::optional<FileKind> frame_kind(const std::uint8_t *p) {
    // is_adts demands layer bits 00, which is_mpeg_frame refuses, so at most one of the two can
    // match and their order does not matter.
    if (is_adts(p)) return FileKind::Aac;
    if (is_mpeg_frame(p)) return FileKind::Mpeg;
    return std::nullopt;
}

// The kind of the first MPEG or ADTS frame header behind at most 1,024
// bytes of junk, as other readers search for the audio.
std::optional<FileKind> first_frame_kind(const std::uint8_t *p, std::size_t n) {
    // A header test reads three bytes, hence i + 3 <= n, and a buffer of fewer than three bytes
    // finds nothing. The inclusive second bound still accepts a header that follows exactly
    // kMaxJunkBytes of junk.
    for (std::size_t i = 0; i + 3 <= n && i <= kMaxJunkBytes; ++i)
        if (auto k = frame_kind(p + i)) return k;
    return std::nullopt;
}

std::optional<FileKind> ogg_kind(const Bytes &head) {
    // Page header (27 bytes), segment table, then the first packet's magic.
    if (head.size() < 27) return std::nullopt;
    // Byte 26 counts the segments, and the table has one byte for each. With one segment the first
    // packet starts at 28, so the check below asks for 36 bytes; eight is the length of the
    // longest magic compared.
    const std::size_t at = 27 + std::size_t(head[26]);
    if (head.size() < at + 8) return std::nullopt;
    const std::uint8_t *magic = head.data() + at;
    if (magic[0] == 0x01 && starts(magic + 1, "vorbis")) return FileKind::Vorbis;
    if (starts(magic, "OpusHead")) return FileKind::Opus;
    if (starts(magic, "Speex   ")) return FileKind::Speex;
    // FLAC inside Ogg reports the same kind as a native FLAC file, so the kind alone does not tell
    // the container.
    if (magic[0] == 0x7F && starts(magic + 1, "FLAC")) return FileKind::Flac;
    return std::nullopt;
}

// ---------------------------------------------------------------- ID3v2 items

bool all_digits(std::string_view s) {
    // True for an empty string as well, so callers that need digits check the length themselves.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A genre given by its ID3v1 number, "13" or "(13)", reads as the name.
std::string genre_name(std::string text) {
    std::string_view n = text;
    // The size test leaves "()" alone. A chain such as "(13)(14)" loses its outer brackets here,
    // then fails the digit test and comes back unchanged.
    if (n.size() > 2 && n.front() == '(' && n.back() == ')') n = n.substr(1, n.size() - 2);
    // The limit of three digits also keeps std::stoi below from overflowing, since the text comes
    // straight from the file.
    if (n.empty() || n.size() > 3 || !all_digits(n)) return text;
    const int code = std::stoi(std::string(n));
    // A number beyond the name table stays as the text it was, so the stored value remains
    // visible.
    return code < int(id3v1::kGenreCount) ? std::string(id3v1::GENRE_NAMES[std::size_t(code)]) : text;
}

// v2.3 keeps the date apart from the year (TDAT, "DDMM"); read together they
// are the recording date, as in a v2.4 TDRC.
std::string with_v23_day(std::string year, const std::vector<lib::Id3Frame> &frames) {
    // Only a plain four-digit year can be completed; a year that already carries more comes back
    // as it is.
    if (year.size() != 4 || !all_digits(year)) return year;
    for (const lib::Id3Frame &f : frames) {
        // Flagged or empty TDAT frames are passed over, as tag_from_id3 does with its frames. The
        // first usable one decides: if its text is not four digits, the bare year is returned and
        // later TDAT frames are not tried.
        if (f.id != "TDAT" || f.flags[0] != 0 || f.flags[1] != 0 || f.body.empty()) continue;
        auto day = lib::decode_text_values(lib::view(f.body).subspan(1), f.body[0]);
        if (!day || day->size() != 1 || day->front().size() != 4 || !all_digits(day->front())) return year;
        const std::string &dm = day->front();
        // The stored order is day then month, the result is year, month, day: "2004" with a TDAT
        // of "2503" gives "2004-03-25".
        return year + "-" + dm.substr(2, 2) + "-" + dm.substr(0, 2);
    }
    return year;
}

// Takes over the parsed frames and derives items and pictures from them. A frame that cannot be
// decoded or has no mapping yields no item but stays in tag.frames, so a save can copy its raw
// bytes. That makes the continue statements below harmless to the stored data.
Tag tag_from_id3(lib::Id3Tag &&parsed) {
    Tag tag;
    tag.type = TagType::Id3v2;
    tag.version = parsed.version;
    tag.frames = std::move(parsed.frames);
    // The loop adds to items and pictures but leaves tag.frames itself alone, so f and the views
    // into its body stay valid.
    for (const lib::Id3Frame &f : tag.frames) {
        if (f.flags[0] != 0 || f.flags[1] != 0 || f.body.empty()) continue; // carried as stored
        const ByteView body = lib::view(f.body);
        if (f.id == "APIC") {
            const std::uint8_t encoding = body[0];
            auto mime_end = std::find(body.begin() + 1, body.end(), std::uint8_t{0});
            // Refuses a MIME type without its NUL and one with no byte behind the NUL, because the
            // picture type is read from there next.
            if (mime_end == body.end() || mime_end + 1 == body.end()) continue;
            std::string mime;
            // Each byte is appended as a code point, which reads the MIME type as Latin-1 whatever
            // the encoding byte says; that byte applies to the description.
            for (auto it = body.begin() + 1; it != mime_end; ++it) utf8::append(mime, *it);
            const std::uint8_t type = *(mime_end + 1);
            // Skips the NUL and the type byte. With "image/png" the NUL is at index 10, the type
            // at 11 and the description starts at 12.
            const std::size_t desc_at = std::size_t(mime_end - body.begin()) + 2;
            auto split = lib::split_terminated_text(body.subspan(desc_at), encoding);
            if (!split) continue;
            auto description = lib::decode_id3_text(split->before, encoding);
            if (!description) continue;
            // The raw frame is kept with the picture, so that a picture list that changed
            // elsewhere can write this one back byte for byte.
            tag.pictures.push_back(Picture{std::move(mime), type, std::move(*description),
                                           Bytes(split->after.begin(), split->after.end()), f.raw});
            continue;
        }
        if (f.id == "TXXX") {
            auto user = rich::decode_user_text_frame(f);
            if (!user) continue;
            // A user text whose description is not in the table gives no item; its frame is still
            // carried through a save.
            const Id3Mapping *m = id3_user_mapping(user->description);
            if (!m) continue;
            std::string_view rest = user->value;
            // Values are separated by NULs, so "A", NUL, "B" gives two items. An empty value still
            // gives one item with empty text, because the push comes before the exit test.
            for (;;) {
                auto nul = rest.find('\0');
                tag.items.push_back(Item{m->key, true, std::string(rest.substr(0, nul))});
                if (nul == std::string_view::npos) break;
                rest.remove_prefix(nul + 1);
            }
            continue;
        }
        const Id3Mapping *m = id3_frame_mapping(f.id);
        if (!m) continue;
        switch (m->carrier) {
        // Records only that the frame exists. Tag::has sees such an item, while Tag::first_text
        // returns null for it.
        case Carrier::NonText: tag.items.push_back(Item{m->key, false, {}}); break;
        case Carrier::Comment: {
            // Only an undescribed comment is the generic item; described ones are carried.
            auto parts = lib::split_comment_frame(body);
            if (!parts) break;
            auto d = lib::decode_text_value(parts->description, body[0], parts->description);
            // A description that cannot be decoded counts as a described comment. frame_keys makes
            // the same test, and the two must agree, or an edit of the comment would drop frames
            // that never fed the item.
            if (!d || !d->empty()) break;
            auto text = lib::decode_text_value(parts->text, body[0], parts->description);
            if (text) tag.items.push_back(Item{m->key, true, std::move(*text)});
            break;
        }
        case Carrier::Text:
        case Carrier::Pair: {
            auto values = lib::decode_text_values(body.subspan(1), body[0]);
            if (!values) break;
            if (m->carrier == Carrier::Pair) {
                const std::string &v = values->front();
                // "3/12" gives the number "3" and the total "12"; "3" gives no total item; "/12"
                // gives an empty number and the total. Further values of the frame are ignored.
                auto slash = v.find('/');
                tag.items.push_back(Item{m->key, true, v.substr(0, slash)});
                if (slash != std::string::npos) tag.items.push_back(Item{total_of(m->key), true, v.substr(slash + 1)});
                break;
            }
            // The day is joined to a single year only; with several values there is no telling
            // which one TDAT belongs to.
            if (f.id == "TYER" && values->size() == 1) values->front() = with_v23_day(values->front(), tag.frames);
            // Done before the items are built, so both spellings of a numbered genre reach callers
            // as a name.
            if (f.id == "TCON")
                for (auto &v : *values) v = genre_name(std::move(v));
            for (auto &v : *values) tag.items.push_back(Item{m->key, true, std::move(v)});
            break;
        }
        // Not reached, because id3_frame_mapping leaves out the UserText rows; TXXX frames were
        // handled above.
        case Carrier::UserText: break;
        }
    }
    return tag;
}

// The item keys an ID3v2 frame feeds (a save drops the frame when one changed).
std::array<std::optional<ItemKey>, 2> frame_keys(const lib::Id3Frame &f) {
    if (f.id == "TXXX") {
        auto user = rich::decode_user_text_frame(f);
        // No keys means that render_id3v2_frames copies the frame as it stands, so a TXXX that
        // cannot be decoded or mapped survives edits.
        if (!user) return {};
        const Id3Mapping *m = id3_user_mapping(user->description);
        return {m ? std::optional(m->key) : std::nullopt, std::nullopt};
    }
    // These two hold the day and time that go with a v2.3 year. Tying them to the date makes a
    // save drop them when the date changes, else the old day would stay beside the new year.
    if (f.id == "TDAT" || f.id == "TIME") return {key("RecordingDate"), std::nullopt};
    const Id3Mapping *m = id3_frame_mapping(f.id);
    if (!m) return {};
    if (m->carrier == Carrier::Comment) {
        auto parts = lib::split_comment_frame(lib::view(f.body));
        if (!parts) return {};
        auto d = lib::decode_text_value(parts->description, f.body[0], parts->description);
        if (!d || !d->empty()) return {};
    }
    // A number/total frame feeds two keys, so changing either one has to replace the frame.
    if (m->carrier == Carrier::Pair) return {m->key, total_of(m->key)};
    return {m->key, std::nullopt};
}

// Texts of the key in stored order.
std::vector<std::string_view> texts_of(const Tag &tag, ItemKey k) {
    // The views point into tag.items and last only until the items change. Non-text items are left
    // out.
    std::vector<std::string_view> out;
    for (const Item &i : tag.items)
        if (i.key == k && i.is_text) out.push_back(i.text);
    return out;
}

std::expected<void, std::string> append_new_frames(Bytes &area, const Tag &tag, ItemKey k) {
    const Id3Mapping *m = id3_write_mapping(k);
    // A key with no ID3v2 frame is no failure; it simply writes nothing.
    if (!m) return {};
    const std::uint8_t v = tag.version;
    // UTF-8 text exists from v2.4 on, so a v2.3 tag gets UTF-16 with a byte order mark.
    const std::uint8_t encoding = v == 4 ? lib::kUtf8 : lib::kUtf16Bom;
    auto texts = texts_of(tag, m->key);
    if (m->carrier == Carrier::Pair) {
        auto totals = texts_of(tag, total_of(m->key));
        // Returning without a frame is how a cleared field disappears: render_id3v2_frames has
        // already left out the old frame.
        if (texts.empty() && totals.empty()) return {};
        std::string value(texts.empty() ? std::string_view() : texts.front());
        // A total without a number is written as "/12", which tag_from_id3 reads back as an empty
        // number and that total.
        if (!totals.empty()) (value += '/') += totals.front();
        auto body = compat::encode_text_body(encoding, value);
        if (!body) return std::unexpected(body.error());
        lib::append_frame(area, m->id, lib::view(*body), v);
        return {};
    }
    if (texts.empty()) return {};
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // v2.4 separates values with a NUL, v2.3 with a slash, so "A" and "B" become "A/B" there.
        // The NUL view needs its explicit length, because a view of the bare literal would stop at
        // the NUL and be empty.
        if (i) joined += v == 4 ? std::string_view("\0", 1) : std::string_view("/");
        joined += texts[i];
    }
    std::string_view id = m->id;
    if (m->key == key("RecordingDate") && v == 3) {
        // v2.3: the year in TYER, a month and day in TDAT ("DDMM").
        id = "TYER";
        std::string_view date = texts.front();
        // The first text "2004-03-25" becomes TYER "2004" and TDAT "2503", the split that
        // with_v23_day undoes when reading. Characters after the tenth, such as a time, are not
        // written. A plain "2004" falls through and is written as ordinary text under TYER.
        if (date.size() >= 10 && date[4] == '-' && date[7] == '-' && all_digits(date.substr(0, 4)) &&
            all_digits(date.substr(5, 2)) && all_digits(date.substr(8, 2))) {
            const std::string day = std::string(date.substr(8, 2)) + std::string(date.substr(5, 2));
            // Both bodies are encoded before either frame is appended, so a failure leaves no
            // half-written date in the area.
            auto year_body = compat::encode_text_body(encoding, date.substr(0, 4));
            auto day_body = compat::encode_text_body(encoding, day);
            if (!year_body || !day_body) return std::unexpected("Invalid encoding");
            lib::append_frame(area, "TYER", lib::view(*year_body), v);
            lib::append_frame(area, "TDAT", lib::view(*day_body), v);
            return {};
        }
    }
    Bytes body;
    if (m->carrier == Carrier::Text) {
        auto b = compat::encode_text_body(encoding, joined);
        if (!b) return std::unexpected(b.error());
        body = std::move(*b);
    } else if (m->carrier == Carrier::Comment) {
        // The frame holds the encoding, a three-letter language, a terminated description and the
        // text. XXX stands for an unknown language, and the empty description is what lets
        // tag_from_id3 read the frame as the generic comment again.
        body = {encoding, 'X', 'X', 'X'};
        auto d = compat::encode_terminated_text(encoding, "");
        auto t = compat::encode_text(encoding, joined);
        if (!d || !t) return std::unexpected("Invalid encoding");
        body.insert(body.end(), d->begin(), d->end());
        body.insert(body.end(), t->begin(), t->end());
    } else if (m->carrier == Carrier::UserText) {
        // For these rows the table's id is the description, so it goes into the body and the frame
        // itself is named TXXX.
        id = "TXXX";
        body = {encoding};
        auto d = compat::encode_terminated_text(encoding, m->id);
        auto t = compat::encode_text(encoding, joined);
        if (!d || !t) return std::unexpected("Invalid encoding");
        body.insert(body.end(), d->begin(), d->end());
        body.insert(body.end(), t->begin(), t->end());
    } else {
        return {}; // non-text items are never created by an edit
    }
    lib::append_frame(area, id, lib::view(body), v);
    return {};
}

// Builds the same APIC layout that tag_from_id3 takes apart, for pictures that have no stored
// frame bytes. The description is the one part that is re-encoded for the version; type and image
// data are copied.
Bytes picture_frame_body(const Picture &p, std::uint8_t version) {
    const std::uint8_t encoding = version == 4 ? lib::kUtf8 : lib::kUtf16Bom;
    Bytes body{encoding};
    body.insert(body.end(), p.mime.begin(), p.mime.end());
    body.push_back(0);
    body.push_back(p.type);
    auto d = compat::encode_terminated_text(encoding, p.description);
    if (d) body.insert(body.end(), d->begin(), d->end());
    body.insert(body.end(), p.data.begin(), p.data.end());
    return body;
}

// ---------------------------------------------------------------- chunk readers

std::string chunk_text(ByteView body) {
    while (!body.empty() && body.back() == 0) body = body.first(body.size() - 1);
    std::string_view raw(reinterpret_cast<const char *>(body.data()), body.size());
    // Pure ASCII passes this test too, so the fallback below concerns only bytes that cannot be
    // UTF-8.
    if (utf8::is_valid(raw)) return std::string(raw);
    std::string out;
    // Reads each byte as one Latin-1 character: a lone E9 becomes the two UTF-8 bytes C3 A9.
    for (std::uint8_t c : body) utf8::append(out, c);
    return out;
}

// Bytes [at, at + n) of the stream: from the head when it holds them, else
// one seek and an exact read.
std::expected<void, Failure> fetch(Source &src, std::uint64_t at, std::uint8_t *b, std::uint64_t n, FileKind kind) {
    // Checking at first and then subtracting avoids the sum at + n, which could wrap with sizes
    // taken from the file.
    if (at <= src.head.size() && n <= src.head.size() - at) {
        if (n) std::memcpy(b, src.head.data() + at, static_cast<std::size_t>(n));
        return {};
    }
    // The seek offset is signed, so a larger value would turn negative in the cast.
    if (at > std::uint64_t(INT64_MAX)) return std::unexpected(fail(kind));
    if (auto r = stream::media_seek(src.stream, stream::Whence::Start, std::int64_t(at)); !r)
        return std::unexpected(fail(kind));
    if (auto r = stream::read_exact(src.stream.inner, b, n); !r) return std::unexpected(fail(kind));
    return {};
}

// What other readers make of a tag the exact parsers refuse: a zero-size
// frame is skipped, a v2.4 extended-header flag with no valid extended header
// behind it is read as none, and reading stops at the first frame header that
// is not one (junk in the padding included). The result is the tag rebuilt
// from what was read, zero-padded to the old length so a save keeps the audio
// where it is. Nothing when the damage is of another kind: a frame running
// past the tag is a truncated file, not a stop.
std::optional<Bytes> salvage_id3v2(ByteView tag) {
    // Expects at least the ten header bytes, which read_id3_at makes sure of; everything behind
    // them is checked here.
    const std::uint8_t version = tag[3];
    if (version != 3 && version != 4) return std::nullopt;
    std::uint8_t flags = tag[5];
    constexpr std::uint8_t kExtended = 0x40, kFooter = 0x10;
    const std::size_t size = (std::size_t(tag[6]) << 21) | (std::size_t(tag[7]) << 14) | (std::size_t(tag[8]) << 7) | tag[9];
    // The header's size leaves out the footer, so a footer is not walked as frames. The smaller of
    // the two lengths keeps the view inside the buffer.
    const ByteView body = tag.subspan(10, std::min(size, tag.size() - 10));
    std::size_t at = 0;
    if ((flags & kExtended) && version == 3) {
        auto ext = legacy::review_extended_header(body, version, true);
        if (!ext) return std::nullopt;
        at = ext->length;
    } else if (flags & kExtended) {
        // A v2.4 extended header: a syncsafe size of 6 or more inside the tag
        // and one flag byte. Anything else behind the flag is no such header.
        lib::Result<std::uint32_t> ext_size = std::unexpected(std::string());
        if (body.size() >= 6) ext_size = lib::decode_syncsafe(body.first(4));
        // Clearing the flag leaves at at 0, so the bytes behind the header are then read as the
        // first frame.
        if (ext_size && *ext_size >= 6 && *ext_size <= body.size() && body[4] == 1) at = *ext_size;
        else flags = std::uint8_t(flags & ~kExtended);
    }
    Bytes out(tag.begin(), tag.begin() + 10 + std::ptrdiff_t(at));
    // Notes whether the rebuild would differ from the original. If it stays false, the damage is
    // not one of the kinds mended here and parsing the same content again would fail again.
    bool dropped = flags != tag[5];
    // Frame identifiers do not begin with a zero byte, so a zero here is the start of the padding.
    while (at + 10 <= body.size() && body[at] != 0) {
        const ByteView head = body.subspan(at, 10);
        if (!lib::is_frame_id(head.first(4))) break;
        if (version == 4 && std::any_of(head.begin() + 4, head.begin() + 8, [](std::uint8_t b) { return b & 0x80; }))
            break;
        // The size bytes 00 00 01 00 mean 128 in v2.4, with seven bits to a byte, and 256 in v2.3,
        // where the size is a plain big-endian number.
        const std::uint32_t n = version == 4 ? (std::uint32_t(head[4]) << 21) | (std::uint32_t(head[5]) << 14) |
                                                   (std::uint32_t(head[6]) << 7) | head[7]
                                             : be32(head.data() + 4);
        // The loop condition guarantees at + 10 <= body.size(), so the subtraction cannot wrap.
        if (n > body.size() - at - 10) return std::nullopt;
        if (n == 0) dropped = true;
        else out.insert(out.end(), body.begin() + std::ptrdiff_t(at), body.begin() + std::ptrdiff_t(at + 10 + n));
        at += 10 + n;
    }
    // Padding should be all zeros. A nonzero byte after the point where the walk stopped is
    // content the rebuild leaves out, so it counts as a difference.
    dropped = dropped || std::any_of(body.begin() + std::ptrdiff_t(std::min(at, body.size())), body.end(),
                                     [](std::uint8_t b) { return b != 0; });
    if (!dropped) return std::nullopt; // nothing a lenient reader reads differently
    // The footer goes with the rebuild; its ten bytes become padding.
    flags = std::uint8_t(flags & ~kFooter);
    out[5] = flags;
    // What was copied can be no longer than the original tag, so this only adds zeros.
    out.resize(tag.size(), 0);
    // The new size covers everything behind the header, the former footer included, because its
    // flag is now clear. A tag of 1034 bytes gets a size of 1024.
    const auto whole = lib::encode_syncsafe(static_cast<std::uint32_t>(tag.size() - 10));
    std::copy(whole.begin(), whole.end(), out.begin() + 6);
    return out;
}

// A parsed tag: editable through the exact reader, else read only through the
// legacy reader.
std::optional<Tag> parse_tag(ByteView bytes) {
    if (auto parsed = lib::parse_id3v2_tag(bytes)) return tag_from_id3(std::move(*parsed));
    // ID3v2.2, unsynchronisation, extended headers, flagged frames: readable
    // through the legacy reader, but a save could not keep them as they are.
    auto old = legacy::parse_legacy_tag(bytes);
    if (!old) return std::nullopt;
    Tag tag = tag_from_id3(std::move(old->tag));
    // save_file turns down a tag with this mark before it writes anything.
    tag.read_only = true;
    return tag;
}

// Reads an ID3v2 tag whose header starts at `at`, bounded by `limit` bytes.
std::expected<Tag, Failure> read_id3_at(Source &src, std::uint64_t at, std::uint64_t limit, FileKind kind,
                                        std::uint64_t &whole, std::uint64_t *zeros_from = nullptr) {
    std::uint8_t header[10];
    if (limit < 10) return std::unexpected(fail(kind));
    if (auto r = fetch(src, at, header, 10, kind); !r) return std::unexpected(r.error());
    auto length = id3_header_length(header);
    // The length comes from the file, so it is held against the room available and the allocation
    // limit before any memory is taken.
    if (!length || *length > limit || *length > kMaxAllocation) return std::unexpected(fail(kind));
    Bytes bytes(static_cast<std::size_t>(*length));
    std::memcpy(bytes.data(), header, 10);
    if (auto r = fetch(src, at + 10, bytes.data() + 10, *length - 10, kind); !r) return std::unexpected(r.error());
    // Set before parsing and taken from the header, so it describes the tag as it lies in the file
    // even if a salvaged copy is parsed below.
    whole = *length;
    if (zeros_from) {
        // Finds the offset from which the rest of the tag is zeros: with the last nonzero byte at
        // 1499, zeros_from is 1500. It is measured on the file's own bytes, before any salvage,
        // because save_file relies on it to know which bytes on disk need no writing.
        auto last = std::find_if(bytes.rbegin(), bytes.rend(), [](std::uint8_t b) { return b != 0; });
        *zeros_from = static_cast<std::uint64_t>(bytes.rend() - last);
    }
    if (auto tag = parse_tag(lib::view(bytes))) return std::move(*tag);
    // The rebuilt tag exists in memory only; reading does not alter the file.
    if (auto salvaged = salvage_id3v2(lib::view(bytes)))
        if (auto tag = parse_tag(lib::view(*salvaged))) return std::move(*tag);
    return std::unexpected(fail(kind));
}

std::expected<void, Failure> read_id3v1_tail(Source &src, File &file, std::uint64_t after) {
    // A stream too short to hold the tail behind the leading tag has no ID3v1 tag, so bytes inside
    // the ID3v2 tag are not mistaken for one.
    if (file.stream_length < after + id3v1::kTailBytes) return {};
    std::uint8_t tail[id3v1::kTailBytes];
    if (auto r = fetch(src, file.stream_length - id3v1::kTailBytes, tail, sizeof tail, file.kind); !r) return r;
    auto report = id3v1::parse_id3v1(tail);
    // A tail that does not parse or is not marked present leaves the file without an ID3v1 tag; a
    // failed read is the one case here that returns an error.
    if (!report) return {};
    const json::Value *present = report->find("present");
    const json::Value *fields = report->find("fields");
    if (!present || !present->is_bool() || !present->as_bool() || !fields || !fields->is_object()) return {};
    Tag tag;
    tag.type = TagType::Id3v1;
    for (std::size_t i = 0; i < std::size(kId3v1Fields); ++i) {
        const json::Value *v = fields->get(kId3v1Fields[i]);
        // Empty fields give no item, so Tag::has is true only for fields with text.
        if (v && v->is_string() && !v->as_string().empty()) tag.items.push_back(Item{kId3v1Keys[i], true, std::string(v->as_string())});
    }
    file.tags.push_back(std::move(tag));
    return {};
}

std::expected<void, Failure> read_elementary(Source &src, File &file) {
    std::uint64_t tag_end = 0;
    file.id3 = Id3Place{};
    if (src.head.size() >= 10 && starts(src.head.data(), "ID3")) {
        std::uint64_t whole = 0;
        std::uint64_t zeros_from = 0;
        auto tag = read_id3_at(src, 0, file.stream_length, file.kind, whole, &zeros_from);
        // An unreadable leading tag fails the whole read instead of being reported as no tag, so a
        // later save cannot treat the file as untagged.
        if (!tag) return std::unexpected(tag.error());
        file.tags.push_back(std::move(*tag));
        file.id3.length = whole;
        file.id3.zeros_from = zeros_from;
        tag_end = whole;
    }
    return read_id3v1_tail(src, file, tag_end);
}

// RIFF (little-endian sizes) and AIFF (big-endian) share the chunk walk.
std::expected<void, Failure> read_chunks(Source &src, File &file) {
    const bool riff = file.kind == FileKind::Wav;
    std::uint8_t head[12];
    if (auto r = fetch(src, 0, head, 12, file.kind); !r) return r;
    // The form's size does not count its first eight bytes. The sum is made in 64 bits, so a size
    // near the 32-bit limit does not wrap, and it is capped at the real end of the stream.
    const std::uint64_t form_end =
        std::min<std::uint64_t>(8 + std::uint64_t(riff ? le32(head + 4) : be32(head + 4)), file.stream_length);
    file.id3 = Id3Place{};
    file.id3.where = riff ? Id3Place::Where::RiffChunk : Id3Place::Where::AiffChunk;
    file.id3.chunk_id = riff ? std::array<char, 4>{'i', 'd', '3', ' '} : std::array<char, 4>{'I', 'D', '3', ' '};
    // Until a tag chunk is found, the place is the end of the form, where save_file would insert a
    // new one.
    file.id3.offset = form_end;
    std::optional<Tag> id3;
    Tag text;
    text.type = riff ? TagType::RiffInfo : TagType::AiffText;
    bool has_text = false;

    std::uint64_t at = 12;
    // Chunk headers come through one buffered block of the stream, not a call each.
    stream::BlockReader headers(src.stream.inner, form_end);
    while (at + 8 <= form_end) {
        std::uint8_t ch[8];
        if (auto r = headers.read_at(at, ch, 8); !r) return std::unexpected(fail(file.kind));
        const std::uint64_t size = riff ? le32(ch + 4) : be32(ch + 4);
        const std::uint64_t body_at = at + 8;
        // Chunks start on even offsets: a body of 5 bytes is followed by one pad byte that its
        // size does not count. whole below leaves the pad out, so a last chunk lacking it still
        // counts as complete.
        const std::uint64_t next = body_at + size + (size & 1);
        const bool whole = body_at + size <= form_end;
        if (starts(ch, "id3 ") || starts(ch, "ID3 ")) {
            // A cut-off tag chunk is an error, while a cut-off chunk of a kind not read here
            // merely ends the walk below.
            if (!whole) return std::unexpected(fail(file.kind));
            // Of two tag chunks the first is the file's tag; the other stays as it is.
            if (id3) {
                at = next;
                continue;
            }
            std::uint64_t tag_len = 0;
            auto tag = read_id3_at(src, body_at, size, file.kind, tag_len);
            if (!tag) return std::unexpected(tag.error());
            id3 = std::move(*tag);
            // Keeps the spelling found in the file, so that a save writes the chunk back under the
            // same identifier.
            std::memcpy(file.id3.chunk_id.data(), ch, 4);
            file.id3.offset = at;
            // Offset and length span the chunk's header and its pad byte, as save_file replaces
            // all of it. The cap matters when the final pad byte is missing.
            file.id3.length = std::min(next, form_end) - at;
        } else if (riff && starts(ch, "LIST") && size >= 4) {
            if (!whole || size > kMaxAllocation) return std::unexpected(fail(file.kind));
            Bytes body(static_cast<std::size_t>(size));
            if (auto r = fetch(src, body_at, body.data(), size, file.kind); !r) return r;
            if (starts(body.data(), "INFO")) {
                // Set even for a list with no known entries, so the file still reports the tag
                // type.
                has_text = true;
                // The body is kept as read, so that rewrite_info_list can copy untouched entries
                // byte for byte. It begins with "INFO" and so is not empty, which is how
                // text_patches tells it from an AIFF chunk.
                file.text_chunks.push_back(TextChunk{at, std::min(next, form_end) - at, {}, body});
                std::size_t p = 4;
                while (p + 8 <= body.size()) {
                    const std::uint32_t sub = le32(body.data() + p + 4);
                    // The loop condition makes the subtraction valid, and comparing this way
                    // avoids a sum that a huge entry size could wrap.
                    if (sub > body.size() - p - 8) return std::unexpected(fail(file.kind));
                    const std::string_view id(reinterpret_cast<const char *>(body.data() + p), 4);
                    for (const auto &m : kRiffInfoMap)
                        if (m.id == id)
                            text.items.push_back(Item{m.key, true, chunk_text(lib::view(body).subspan(p + 8, sub))});
                    p += 8 + sub + (sub & 1);
                }
            }
        } else if (!riff) {
            for (const auto &m : kAiffTextMap) {
                if (!starts(ch, m.id)) continue;
                if (!whole || size > kMaxAllocation) return std::unexpected(fail(file.kind));
                Bytes body(static_cast<std::size_t>(size));
                if (auto r = fetch(src, body_at, body.data(), size, file.kind); !r) return r;
                text.items.push_back(Item{m.key, true, chunk_text(lib::view(body))});
                has_text = true;
                // AIFF chunks are recorded by identifier with an empty list, since a save replaces
                // each as a whole.
                file.text_chunks.push_back(TextChunk{at, std::min(next, form_end) - at, {m.id[0], m.id[1], m.id[2], m.id[3]}, {}});
            }
        }
        if (!whole) break; // a truncated last chunk (usually the audio) ends the walk
        at = next;
    }
    // A new chunk goes at the end of the form, and only where a reader walking
    // the chunks will find it.
    file.id3.appendable = at == form_end;
    if (id3) file.tags.push_back(std::move(*id3));
    if (has_text || !text.items.empty()) file.tags.push_back(std::move(text));
    return {};
}

// ---------------------------------------------------------------- secondary text

// A span of the file and what takes its place.
struct Patch {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // Left empty, the span is removed; otherwise this holds a complete chunk with header and pad
    // byte.
    Bytes bytes;
};

// Whether the edit changed the key in the ID3v2 tag (a total goes with its number).
bool touched(const Tag &tag, ItemKey k) {
    if (tag.changed.test(k)) return true;
    // Number and total are one frame in ID3v2, so setting the number counts for the separate total
    // entry too. It is then rewritten with whatever total the tag now holds.
    if (k == key("TrackTotal")) return tag.changed.test(key("TrackNumber"));
    if (k == key("DiscTotal")) return tag.changed.test(key("DiscNumber"));
    return false;
}

template <typename Map>
std::optional<ItemKey> chunk_key(const Map &map, const std::uint8_t *id) {
    // Compares four bytes at id, which the caller must have.
    for (const auto &m : map)
        if (starts(id, m.id)) return m.key;
    return std::nullopt;
}

// The value a copy of the key takes after the edit: the tag's first text, or
// nothing when the key is cleared or was already written to an earlier copy.
std::optional<std::string_view> new_value(const Tag &tag, ItemKey k, std::bitset<kItemKeyCount> &written) {
    if (written.test(k)) return std::nullopt;
    // Marked before the text is looked up, so that a cleared key is settled as well. Callers drop
    // the copy when they get nothing, which leaves at most one copy of each changed key.
    written.set(k);
    const std::string *text = tag.first_text(k);
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

// An INFO list with the touched entries set or dropped; every other entry
// keeps its bytes. Nothing when no entry changes.
std::optional<Bytes> rewrite_info_list(const Bytes &list, const Tag &tag, std::bitset<kItemKeyCount> &written) {
    // The copy starts with the four bytes "INFO"; the entries follow from offset 4.
    Bytes body(list.begin(), list.begin() + 4);
    bool changed = false;
    for (std::size_t p = 4; p + 8 <= list.size();) {
        const std::uint32_t sub = le32(list.data() + p + 4);
        // The cap covers a last entry whose pad byte is missing.
        const std::size_t end = std::min<std::size_t>(p + 8 + sub + (sub & 1), list.size());
        const auto k = chunk_key(kRiffInfoMap, list.data() + p);
        if (k && touched(tag, *k)) {
            changed = true;
            if (auto v = new_value(tag, *k, written)) {
                // The size counts the closing NUL but not the pad. "Rock" is stored with size 5
                // and takes 6 bytes behind its header.
                const auto size = static_cast<std::uint32_t>(v->size() + 1); // NUL-terminated
                std::uint8_t head[8];
                std::memcpy(head, list.data() + p, 4);
                store_le32(head + 4, size);
                body.insert(body.end(), head, head + 8);
                body.insert(body.end(), v->begin(), v->end());
                body.push_back(0);
                if (size & 1) body.push_back(0);
            }
        } else {
            body.insert(body.end(), list.begin() + std::ptrdiff_t(p), list.begin() + std::ptrdiff_t(end));
        }
        p = end;
    }
    // Returning nothing keeps text_patches from making a patch, so an unaffected list is not
    // rewritten at all.
    if (!changed) return std::nullopt;
    Bytes chunk{'L', 'I', 'S', 'T', 0, 0, 0, 0};
    // The size is that of the body alone; neither the eight header bytes nor the pad byte added
    // below is counted.
    store_le32(chunk.data() + 4, static_cast<std::uint32_t>(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    if (chunk.size() & 1) chunk.push_back(0);
    return chunk;
}

// The WAV INFO entries and AIFF text chunks that hold an item the edit
// changed: each takes the tag's new value, or goes when the field was cleared.
std::vector<Patch> text_patches(const File &file, const Tag &tag) {
    std::vector<Patch> out;
    // Shared by all chunks of the file, so a key that appears in two lists is written to the first
    // and dropped from the second.
    std::bitset<kItemKeyCount> written;
    for (const TextChunk &c : file.text_chunks) {
        if (!c.list.empty()) {
            if (auto chunk = rewrite_info_list(c.list, tag, written))
                out.push_back(Patch{c.offset, c.length, std::move(*chunk)});
            continue;
        }
        const auto id = reinterpret_cast<const std::uint8_t *>(c.id.data());
        const auto k = chunk_key(kAiffTextMap, id);
        if (!k || !touched(tag, *k)) continue;
        // Starts out as a removal and becomes a replacement only if there is a new value.
        Patch patch{c.offset, c.length, {}};
        if (auto v = new_value(tag, *k, written)) {
            patch.bytes.assign(id, id + 4);
            patch.bytes.resize(8);
            // Here the text has no closing NUL. "Song!" gives size 5 and, with header and pad
            // byte, a chunk of 14 bytes.
            store_be32(patch.bytes.data() + 4, static_cast<std::uint32_t>(v->size()));
            patch.bytes.insert(patch.bytes.end(), v->begin(), v->end());
            if (patch.bytes.size() & 1) patch.bytes.push_back(0);
        }
        out.push_back(std::move(patch));
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- public

std::string_view kind_name(FileKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }
std::string_view tag_type_name(TagType type) { return kTagTypeNames[static_cast<std::size_t>(type)]; }

// read_file uses the answer to decide whether to look for tags. A FileKind without a case here
// falls through to the last return and would be read as a file with ID3v2 tags.
TagType primary_tag_type(FileKind kind) {
    switch (kind) {
    case FileKind::Mp4: return TagType::Mp4Ilst;
    case FileKind::Ape:
    case FileKind::Mpc:
    case FileKind::WavPack: return TagType::Ape;
    case FileKind::Flac:
    case FileKind::Opus:
    case FileKind::Vorbis:
    case FileKind::Speex: return TagType::VorbisComments;
    case FileKind::Aac:
    case FileKind::Aiff:
    case FileKind::Mpeg:
    case FileKind::Wav: return TagType::Id3v2;
    }
    return TagType::Id3v2;
}

namespace {

// The Vorbis names by first letter (every name starts with one), so that a
// lookup, made for every comment of every file, compares only a few names.
struct VorbisLetters {
    // Indices into kVorbisMap, grouped by first letter and in table order within each letter.
    std::array<std::uint8_t, std::size(kVorbisMap)> order{};
    // The names of letter l fill order from begin[l] up to begin[l + 1]. The 27th entry closes the
    // range of Z, so a lookup needs no special case for it.
    std::array<std::uint8_t, 27> begin{};
};

// Built while compiling, so lookups pay nothing for it and a broken table shows up before the
// program runs.
constexpr VorbisLetters kVorbisLetters = [] {
    // Positions are stored in single bytes, so the table must have fewer than 256 names.
    static_assert(std::size(kVorbisMap) < 256);
    VorbisLetters x;
    std::size_t n = 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
        x.begin[std::size_t(c - 'A')] = std::uint8_t(n);
        for (std::size_t i = 0; i < std::size(kVorbisMap); ++i)
            if (kVorbisMap[i].id[0] == c) x.order[n++] = std::uint8_t(i);
    }
    x.begin[26] = std::uint8_t(n);
    // Throwing is not allowed in a constant expression, so this line turns a name without a
    // leading capital into a compile error instead of an entry that no lookup would find.
    if (n != std::size(kVorbisMap)) throw "a Vorbis name does not start with a capital letter";
    return x;
}();

} // namespace

std::optional<ItemKey> vorbis_key(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // Only ASCII letters are raised, and a name that starts with anything else has no group and no
    // key. "title" is looked up among the names under T.
    const char first = (name[0] >= 'a' && name[0] <= 'z') ? char(name[0] - 'a' + 'A') : name[0];
    if (first < 'A' || first > 'Z') return std::nullopt;
    const std::size_t letter = std::size_t(first - 'A');
    for (std::size_t j = kVorbisLetters.begin[letter]; j < kVorbisLetters.begin[letter + 1]; ++j) {
        const ChunkMapping &m = kVorbisMap[kVorbisLetters.order[j]];
        // The length comparison is a cheap first filter before the comparison that ignores case.
        if (m.id.size() == name.size() && utf8::equals_ignoring_ascii_case(m.id, name)) return m.key;
    }
    return std::nullopt;
}

std::optional<std::string_view> vorbis_name(ItemKey k) {
    // Where a key has several spellings, the first in the table is returned: InitialKey gives
    // "INITIALKEY", not "KEY". Reordering the rows would change what is written.
    for (const auto &m : kVorbisMap)
        if (m.key == k) return m.id;
    return std::nullopt;
}

std::optional<ItemKey> find_key(std::string_view name) {
    // A key's numeric value is its position in ITEM_KEYS. The comparison is exact, so case matters
    // here, unlike in vorbis_key.
    for (std::size_t i = 0; i < ITEM_KEYS.size(); ++i)
        if (ITEM_KEYS[i] == name) return static_cast<ItemKey>(i);
    return std::nullopt;
}

const std::string *Tag::first_text(ItemKey k) const {
    // The first item of the key decides: if it is not text the result is null, even when a text
    // item follows. The pointer goes into items and is void after an edit.
    for (const Item &i : items)
        if (i.key == k) return i.is_text ? &i.text : nullptr;
    return nullptr;
}

bool Tag::has(ItemKey k) const {
    return std::any_of(items.begin(), items.end(), [k](const Item &i) { return i.key == k; });
}

bool Tag::has_place(ItemKey k) const {
    // insert_text and append_text ask this first, so an item is not added to a tag type that has
    // no table entry for it. The default covers Ape and Mp4Ilst, which have no table here and so
    // accept nothing.
    switch (type) {
    case TagType::Id3v2: return id3_write_mapping(k) != nullptr;
    case TagType::RiffInfo: return chunk_map_has(kRiffInfoMap, k);
    case TagType::AiffText: return chunk_map_has(kAiffTextMap, k);
    case TagType::VorbisComments: return chunk_map_has(kVorbisMap, k);
    case TagType::Id3v1: return std::find(std::begin(kId3v1Keys), std::end(kId3v1Keys), k) != std::end(kId3v1Keys);
    default: return false;
    }
}

void Tag::remove(ItemKey k) {
    auto before = items.size();
    std::erase_if(items, [k](const Item &i) { return i.key == k; });
    // Clearing a field that was not there marks no change, so a save leaves the frames of that key
    // as they are.
    if (items.size() != before) changed.set(k);
}

bool Tag::insert_text(ItemKey k, std::string text) {
    if (!has_place(k)) return false;
    auto at = std::find_if(items.begin(), items.end(), [k](const Item &i) { return i.key == k; });
    if (at == items.end()) {
        items.push_back(Item{k, true, std::move(text)});
    } else {
        *at = Item{k, true, std::move(text)};
        // The first item keeps its position and takes the new text; the others go, so the key ends
        // up with one value. Comparing addresses works because no item in front of the kept one is
        // erased, so it does not move before it is tested.
        std::erase_if(items, [k, first = &*at](const Item &i) { return i.key == k && &i != first; });
    }
    changed.set(k);
    return true;
}

// Adds a value beside those already present; append_new_frames later joins them into one frame. To
// replace a list, remove the key first.
bool Tag::append_text(ItemKey k, std::string text) {
    if (!has_place(k)) return false;
    items.push_back(Item{k, true, std::move(text)});
    changed.set(k);
    return true;
}

void Tag::set_pictures(std::vector<Picture> list) {
    pictures = std::move(list);
    // With this flag a save leaves out every APIC frame it read and writes the list instead, so
    // pictures to be kept must be in the list.
    pictures_changed = true;
}

Tag *File::tag_of(TagType type) {
    for (Tag &t : tags)
        if (t.type == type) return &t;
    return nullptr;
}
const Tag *File::tag_of(TagType type) const {
    for (const Tag &t : tags)
        if (t.type == type) return &t;
    return nullptr;
}
Tag &File::insert_tag(TagType type) {
    Tag t;
    t.type = type;
    // Inserting at the front moves the other tags, so pointers obtained from tag_of before this
    // call no longer hold.
    return *tags.insert(tags.begin(), std::move(t));
}

stream::StreamResult<std::optional<FileKind>> recognise(Source &src) {
    if (auto r = stream::media_rewind(src.stream); !r) return std::unexpected(r.error());
    // The head is never larger than the stream, and it is cut to what was really read below, so
    // its size can be trusted as a length by fetch.
    src.head.assign(static_cast<std::size_t>(std::min<std::uint64_t>(src.length, kHeadBytes)), 0);
    auto got = read_up_to(src.stream, src.head.data(), src.head.size());
    if (!got) return std::unexpected(got.error());
    src.head.resize(*got);
    const std::uint8_t *head = src.head.data();
    const std::size_t n = src.head.size();
    if (n >= 12 && starts(head, "RIFF") && starts(head + 8, "WAVE")) return FileKind::Wav;
    if (n >= 12 && starts(head, "FORM") && (starts(head + 8, "AIFF") || starts(head + 8, "AIFC")))
        return FileKind::Aiff;
    if (n >= 4 && starts(head, "fLaC")) return FileKind::Flac;
    if (n >= 4 && starts(head, "OggS")) return ogg_kind(src.head);
    if (n >= 4 && starts(head, "MAC ")) return FileKind::Ape;
    if (n >= 4 && (starts(head, "MPCK") || starts(head, "MP+"))) return FileKind::Mpc;
    if (n >= 4 && starts(head, "wvpk")) return FileKind::WavPack;
    // An MP4 file opens with a four-byte box size, so its mark stands at offset 4.
    if (n >= 8 && starts(head + 4, "ftyp")) return FileKind::Mp4;
    // No signature matched and there is no ID3v2 tag, so the start of the file itself is searched
    // for a frame.
    if (n >= 3 && !starts(head, "ID3")) return first_frame_kind(head, n);
    if (n < 10) return std::nullopt;
    auto tag_length = id3_header_length(head);
    if (!tag_length) return std::nullopt;

    // After a leading ID3v2 tag: FLAC, Monkey's Audio, or MPEG / ADTS frames
    // behind at most 1,024 bytes of junk.
    std::array<std::uint8_t, kMaxJunkBytes + 4> after{};
    std::size_t m = 0;
    // The bytes behind the tag come from the head as far as it reaches.
    if (*tag_length <= n) {
        m = std::min(after.size(), n - static_cast<std::size_t>(*tag_length));
        std::memcpy(after.data(), head + *tag_length, m);
    }
    // A full head means that the file may go on past it, so the bytes are read again from the end
    // of the tag. A shorter head already holds the whole file and there is nothing more to fetch.
    if (m < after.size() && n == kHeadBytes) {
        if (auto r = stream::media_seek(src.stream, stream::Whence::Start, std::int64_t(*tag_length)); !r)
            return std::unexpected(r.error());
        auto more = read_up_to(src.stream, after.data(), after.size());
        if (!more) return std::unexpected(more.error());
        m = *more;
    }
    if (m >= 4 && starts(after.data(), "fLaC")) return FileKind::Flac;
    if (m >= 4 && starts(after.data(), "MAC ")) return FileKind::Ape;
    // With nothing behind the tag m is 0 and no kind is found: a tag alone does not make a file
    // recognisable.
    return first_frame_kind(after.data(), m);
}

std::expected<File, Failure> read_file(Source &src, FileKind kind) {
    File file;
    file.kind = kind;
    file.stream_length = src.length;
    // Returned as a success with an empty tag list, not as a failure.
    if (primary_tag_type(kind) != TagType::Id3v2) return file;
    auto r = kind == FileKind::Wav || kind == FileKind::Aiff ? read_chunks(src, file) : read_elementary(src, file);
    if (!r) return std::unexpected(r.error());
    return file;
}

// The frames of the tag after an edit: kept frames as read, changed ones anew.
std::expected<Bytes, Failure> render_id3v2_frames(const Tag &tag) {
    Bytes area;
    // Keeps a key from being rendered twice when several frames or items carry it.
    std::bitset<kItemKeyCount> written;
    auto write_key = [&](ItemKey k) -> std::expected<void, std::string> {
        const Id3Mapping *m = id3_write_mapping(k);
        // A total resolves to its number's key, so TrackTotal and TrackNumber count as the one
        // frame they share.
        const ItemKey main = m ? m->key : k;
        if (written.test(main)) return {};
        written.set(main);
        if (m && m->carrier == Carrier::Pair) written.set(total_of(main));
        return append_new_frames(area, tag, main);
    };
    auto changed = [&](ItemKey k) {
        const Id3Mapping *m = id3_write_mapping(k);
        if (!m) return tag.changed.test(k);
        // The frame holds both halves, so a change of either one makes it due for rewriting.
        if (m->carrier == Carrier::Pair) return tag.changed.test(m->key) || tag.changed.test(total_of(m->key));
        return tag.changed.test(m->key);
    };
    for (const lib::Id3Frame &f : tag.frames) {
        if (f.id == "APIC" && tag.pictures_changed) continue;
        auto keys = frame_keys(f);
        // A changed key's new frame takes the place of its first old one; later frames of that key
        // write nothing and so vanish. With two TPE1 frames and a new artist, one frame remains,
        // where the first stood.
        if (keys[0] && changed(*keys[0])) {
            if (auto r = write_key(*keys[0]); !r) return std::unexpected(Failure{});
            continue;
        }
        area.insert(area.end(), f.raw.begin(), f.raw.end());
    }
    // Picks up changed keys that had no frame before and puts them behind the kept ones; keys
    // written in the loop above are skipped through written.
    for (const Item &i : tag.items)
        if (changed(i.key))
            if (auto r = write_key(i.key); !r) return std::unexpected(Failure{});
    if (tag.pictures_changed) {
        for (const Picture &p : tag.pictures) {
            // Pictures read from the file go back byte for byte; those without stored bytes are
            // encoded for the tag's version.
            if (!p.stored.empty()) {
                area.insert(area.end(), p.stored.begin(), p.stored.end());
            } else {
                Bytes body = picture_frame_body(p, tag.version);
                lib::append_frame(area, "APIC", lib::view(body), tag.version);
            }
        }
    }
    return area;
}

Bytes id3v2_header(const Tag &tag, std::uint64_t whole) {
    Bytes out{'I', 'D', '3', tag.version, 0, 0};
    // whole includes the ten header bytes and the stored size does not. Callers must keep whole
    // between 10 and 10 + kMaxSyncsafe, as the subtraction and the encoding depend on it.
    auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(whole - 10));
    out.insert(out.end(), size.begin(), size.end());
    return out;
}

std::expected<Bytes, Failure> render_id3v2(const Tag &tag, std::uint64_t min_length) {
    auto area = render_id3v2_frames(tag);
    if (!area) return std::unexpected(area.error());
    std::uint64_t whole = 10 + area->size();
    if (whole + kPreferredPadding > 10 + lib::kMaxSyncsafe) return std::unexpected(Failure{});
    // An area of 500 bytes needs 510. With a min_length of 4096 the tag keeps that size and the
    // rest is padding; with 300 it grows to 510 plus kPreferredPadding, so that later small edits
    // fit in place.
    whole = min_length >= whole ? min_length : whole + kPreferredPadding;
    // The earlier check covers the frames with their padding; this one covers a min_length that is
    // itself beyond what the size field can express.
    if (whole - 10 > lib::kMaxSyncsafe) return std::unexpected(Failure{});
    Bytes out = id3v2_header(tag, whole);
    out.insert(out.end(), area->begin(), area->end());
    out.resize(static_cast<std::size_t>(whole), 0);
    return out;
}

std::expected<void, Failure> save_file(stream::MediaStream &s, File &file) {
    Tag *tag = file.tag_of(TagType::Id3v2);
    // Without an ID3v2 tag there is nothing to write, and that counts as success.
    if (!tag) return {};
    if (tag->read_only) return std::unexpected(Failure{file.kind, {}});
    const Id3Place &place = file.id3;
    // A message given here reaches the reply as it stands, since format_write_error prefers
    // passed_on. Failures built with an empty text get the general sentence for the file kind.
    auto passed_on = [&](std::string message) { return std::unexpected(Failure{file.kind, std::move(message)}); };

    if (place.where == Id3Place::Where::Leading) {
        // Frames that fit the old tag go in place: only the header, the frames
        // and the zeros they no longer cover are written; the padding that
        // was zero already is neither read nor written.
        auto area = render_id3v2_frames(*tag);
        if (!area) return std::unexpected(area.error());
        // Below ten bytes there is no old tag to write into. Frames that fit exactly are accepted,
        // with no padding left.
        if (place.length >= 10 && 10 + area->size() <= place.length && place.length - 10 <= lib::kMaxSyncsafe) {
            // The header states the old length, so the audio behind the tag does not have to move.
            Bytes head = id3v2_header(*tag, place.length);
            head.insert(head.end(), area->begin(), area->end());
            const span_writer::Piece pieces[] = {{0, lib::view(head)}};
            std::vector<span_writer::Range> kept;
            // Names the part that is zero on disk and stays zero. Take length 4096 and zeros_from
            // 1500: a new head of 1200 bytes keeps 1500 to 4096 and has 1200 to 1499 cleared; a
            // head of 1800 keeps 1800 to 4096 and clears nothing.
            if (place.zeros_from < place.length) kept.push_back({std::max(place.zeros_from, head.size()), place.length});
            if (auto r = span_writer::fill_in_place(s.inner, 0, place.length, pieces, kept); !r)
                return passed_on(r.error());
            return {};
        }
        // Reached when the frames outgrow the old tag or there was none. The new tag comes with
        // fresh padding, and the audio behind it shifts.
        auto bytes = render_id3v2(*tag, place.length);
        if (!bytes) return std::unexpected(Failure{file.kind, {}});
        if (auto r = span_writer::replace_span(s.inner, 0, place.length, lib::view(*bytes)); !r)
            return passed_on(r.error());
        file.id3.length = bytes->size();
        // Set to the end of the tag, so no padding is claimed as known zeros and the next save in
        // place writes it out.
        file.id3.zeros_from = bytes->size();
        return {};
    }

    // A chunk: header, the tag, a pad byte to keep chunks on even offsets.
    if (place.length == 0 && !place.appendable) return std::unexpected(Failure{file.kind, {}});
    const bool riff = place.where == Id3Place::Where::RiffChunk;
    // Handing over the old room lets a tag that still fits keep the chunk's length. A chunk of 110
    // bytes leaves 102; if the old body was 101 and a pad byte, the new one fills all 102 and
    // needs no pad.
    const std::uint64_t old_body = place.length >= 8 ? place.length - 8 : 0;
    auto tag_bytes = render_id3v2(*tag, old_body);
    if (!tag_bytes) return std::unexpected(Failure{file.kind, {}});
    Bytes chunk(8);
    std::memcpy(chunk.data(), place.chunk_id.data(), 4);
    const std::uint64_t body = tag_bytes->size();
    if (body > 0xFFFFFFFFu) return std::unexpected(Failure{file.kind, {}});
    riff ? store_le32(chunk.data() + 4, std::uint32_t(body)) : store_be32(chunk.data() + 4, std::uint32_t(body));
    chunk.insert(chunk.end(), tag_bytes->begin(), tag_bytes->end());
    // The size field written above stays without this byte, as the format asks.
    if (chunk.size() & 1) chunk.push_back(0);

    // The text copies the edit changes go with the tag chunk, in file order.
    std::vector<Patch> patches = text_patches(file, *tag);
    // Taken now, because the next line moves chunk into the patch list.
    const std::uint64_t chunk_size = chunk.size();
    // When the file had no tag chunk the length is 0, so the patch is a pure insertion at the end
    // of the form.
    patches.push_back(Patch{place.offset, place.length, std::move(chunk)});
    // The writing loop below depends on this order to work from the last patch to the first.
    std::sort(patches.begin(), patches.end(), [](const Patch &a, const Patch &b) { return a.offset < b.offset; });
    std::uint64_t old_bytes = 0, new_bytes = 0;
    for (const Patch &p : patches) old_bytes += p.length, new_bytes += p.bytes.size();

    // The form size after the edit, checked before anything is written.
    std::uint8_t form[4];
    if (auto r = stream::media_seek(s, stream::Whence::Start, std::int64_t(place.form_size_offset)); !r)
        return passed_on(r.error().message);
    if (auto r = stream::read_exact(s.inner, form, 4); !r) return passed_on(r.error().message);
    const std::uint64_t old_form = riff ? le32(form) : be32(form);
    // Takes off what the patches replace and adds what they bring: a form of 1000 with spans of
    // 110 and 30 becoming 140 and 20 gives 1000 - 140 + 160 = 1020. The min keeps a form size that
    // is too small in the file from wrapping below zero.
    const std::uint64_t new_form = old_form - std::min(old_form, old_bytes) + new_bytes;
    if (new_form > 0xFFFFFFFFu) return std::unexpected(Failure{file.kind, {}});

    // From the end backwards, so the offsets still to come stay where they were read.
    for (auto p = patches.rbegin(); p != patches.rend(); ++p)
        if (auto r = span_writer::replace_span(s.inner, p->offset, p->length, lib::view(p->bytes)); !r)
            return passed_on(r.error());
    // Written after the chunks are in place. Four bytes replace four, so no offset shifts.
    riff ? store_le32(form, std::uint32_t(new_form)) : store_be32(form, std::uint32_t(new_form));
    if (auto r = span_writer::replace_span(s.inner, place.form_size_offset, 4, {form, 4}); !r)
        return passed_on(r.error());
    file.id3.length = chunk_size;
    return {};
}

} // namespace generic
