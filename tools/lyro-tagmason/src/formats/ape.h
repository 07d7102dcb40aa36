// APEv2 tags of TAK, Monkey's Audio, Musepack and WavPack files: canonical
// fields, custom items and cover art described as a metadata report, edit
// plans applied to the tag, and the tag written back in place of the old one.
#pragma once

#include "core/json.h"
#include "core/stream.h"
#include "formats/ape_tag.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ape {

inline constexpr std::size_t kMaxShownItems = 512;
inline constexpr std::size_t kMaxShownValueChars = 1024;
inline constexpr std::size_t kMaxFieldBytes = 65536;
inline constexpr std::size_t kMaxCustomEdits = 128;
inline constexpr std::size_t kMaxPictures = 21; // one per cover-art type
inline constexpr std::uint64_t kMaxArtworkBytes = 16777216;

struct FieldRow {
    std::string_view field;
    std::string_view key; // spelling of new items; lookup ignores case
    bool multi;           // "__values" may set it
};

inline constexpr std::array<FieldRow, 22> kFieldTable = {{
    {"title", "Title", true},          {"artist", "Artist", true},
    {"album", "Album", true},          {"year", "Year", false},
    {"track", "Track", false},         {"genre", "Genre", true},
    {"comment", "Comment", false},     {"albumArtist", "Album Artist", true},
    {"composer", "Composer", true},    {"conductor", "Conductor", true},
    {"lyricist", "Lyricist", true},    {"publisher", "Publisher", true},
    {"copyright", "Copyright", false}, {"language", "language", true},
    {"disc", "Disc", false},           {"isrc", "ISRC", false},
    {"key", "INITIALKEY", false},      {"bpm", "BPM", false},
    {"grouping", "Grouping", true},    {"subtitle", "Subtitle", true},
    {"catalog", "CatalogNumber", false}, {"barcode", "Barcode", false},
}};

// Position = picture type.
inline constexpr std::array<std::string_view, 21> kCoverArtKeys = {
    "Cover Art (Other)",      "Cover Art (Png Icon)",         "Cover Art (Icon)",
    "Cover Art (Front)",      "Cover Art (Back)",             "Cover Art (Leaflet)",
    "Cover Art (Media)",      "Cover Art (Lead Artist)",      "Cover Art (Artist)",
    "Cover Art (Conductor)",  "Cover Art (Band)",             "Cover Art (Composer)",
    "Cover Art (Lyricist)",   "Cover Art (Recording Location)", "Cover Art (During Recording)",
    "Cover Art (During Performance)", "Cover Art (Video Capture)", "Cover Art (Fish)",
    "Cover Art (Illustration)", "Cover Art (Band Logotype)",  "Cover Art (Publisher Logotype)",
};

// The standard keys as the report lists them (three appear twice).
inline constexpr std::array<std::string_view, 68> kStandardKeys = {
    "Album", "DiscSubtitle", "Grouping", "Title", "Subtitle", "ALBUMSORT", "ALBUMARTISTSORT", "TITLESORT",
    "ARTISTSORT", "Album Artist", "ALBUMARTISTS", "Artist", "Artists", "Arranger", "Writer", "Composer",
    "Conductor", "Director", "Engineer", "Lyricist", "DjMixer", "Mixer", "Performer", "Producer", "Label",
    "MixArtist", "Disc", "Disc", "Track", "Track", "Year", "Year", "RELEASEDATE", "ORIGINALYEAR", "ISRC",
    "Barcode", "ACOUSTID_ID", "ACOUSTID_FINGERPRINT", "CatalogNumber", "WORKTITLE", "MOVEMENTNAME",
    "MOVEMENT", "MOVEMENTTOTAL", "RELEASECOUNTRY", "MUSICBRAINZ_TRACKID", "MUSICBRAINZ_RELEASETRACKID",
    "MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_RELEASEGROUPID", "MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_ALBUMARTISTID",
    "MUSICBRAINZ_WORKID", "MUSICBRAINZ_ALBUMTYPE", "Compilation", "Media", "EncodedBy", "REPLAYGAIN_ALBUM_GAIN",
    "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "Genre", "Color", "Mood",
    "Copyright", "Comment", "language", "Script", "Lyrics", "UnsyncedLyrics",
};

// The tag being described or edited, and where it sits in the stream.
struct WorkingTag {
    ApeTagRecord tag;
    std::uint64_t offset = 0; // first byte of the old tag (or where a new one goes)
    std::uint64_t size = 0;   // old tag bytes, header to footer
    bool tak = false;         // a TAK stream: the rewrite is read back
    bool id3v1_tail = false;  // an ID3v1 tail follows the tag; an edit keeps it in step
    // A TAK stream whose last frame is known: its audio ends at `offset`, and
    // "TAG" inside the audio is never taken for an ID3v1 tail.
    bool audio_end_known = false;
};

std::optional<std::string_view> item_key_name(std::string_view field);
bool is_reserved_item_key(std::string_view name);
// Text and Locator values split at every NUL; nothing for Binary.
std::optional<std::vector<std::string>> item_values(const ApeItemRecord &item);
json::Object describe_item(const ApeItemRecord &item);
std::optional<json::Object> describe_custom_item(const ApeItemRecord &item, bool tag_read_only);

struct CoverArt {
    json::Object record;
    std::uint8_t type = 0;
    bool read_only = false; // the item's own flag
};
std::optional<CoverArt> describe_cover_art(const ApeItemRecord &item);

struct Picture {
    const ApeItemRecord *item;
    json::Object record; // with "sourceIndex"
    bool item_read_only;
};
std::vector<Picture> describe_artwork(const std::vector<ApeItemRecord> &items);

json::Object describe(const ApeTagRecord &tag, std::string_view format);

// Applies the plan to `work.tag` and writes the tag when anything changed;
// true when it did.
Result<bool> apply_plan(stream::CallerStream &s, WorkingTag &work, const json::Value &plan);
plan::Check write_tag_span(stream::CallerStream &s, const ApeTagRecord &tag, std::uint64_t ape_offset,
                           std::uint64_t ape_size);

// kind: "Tak", "Ape", "Mpc" or "WavPack"; plan null: describe only.
Result<json::Object> inspect_or_edit(stream::CallerStream &s, std::string_view kind, const json::Value *plan);

} // namespace ape
