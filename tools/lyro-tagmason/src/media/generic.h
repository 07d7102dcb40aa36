// Our own audio tag reader and writer for the generic path: recognises a
// file kind from content, reads the tags of MP3, ADTS, WAV and AIFF files into
// one item model (item keys in stored order, pictures) and saves the ID3v2 tag
// back in place through the caller's stream.
#pragma once

#include "core/bytes.h"
#include "core/stream.h"
#include "id3/lib.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace generic {

using bytes::Bytes;

enum class FileKind : std::uint8_t { Aac, Aiff, Ape, Flac, Mp4, Mpc, Mpeg, Opus, Speex, Vorbis, Wav, WavPack };
// The name a report carries as "format".
std::string_view kind_name(FileKind kind);

enum class TagType : std::uint8_t { Id3v2, Id3v1, RiffInfo, AiffText, VorbisComments, Ape, Mp4Ilst };
std::string_view tag_type_name(TagType type);
// The tag a file kind treats as its main one; edits go there.
TagType primary_tag_type(FileKind kind);

// The closed set of generic item keys, in the reader's key order.
inline constexpr std::size_t kItemKeyCount = 109;
inline constexpr std::array<std::string_view, kItemKeyCount> ITEM_KEYS = {
    "AlbumTitle", "SetSubtitle", "ShowName", "ContentGroup", "TrackTitle", "TrackSubtitle",
    "OriginalAlbumTitle", "OriginalArtist", "OriginalLyricist", "AlbumTitleSortOrder",
    "AlbumArtistSortOrder", "TrackTitleSortOrder", "TrackArtistSortOrder", "ShowNameSortOrder",
    "ComposerSortOrder", "AlbumArtist", "AlbumArtists", "TrackArtist", "TrackArtists", "Arranger",
    "Writer", "Composer", "Conductor", "Director", "Engineer", "Lyricist", "MixDj", "MixEngineer",
    "Performer", "Producer", "Publisher", "Label", "InternetRadioStationName",
    "InternetRadioStationOwner", "Remixer", "DiscNumber", "DiscTotal", "TrackNumber", "TrackTotal",
    "Popularimeter", "ParentalAdvisory", "RecordingDate", "Year", "ReleaseDate",
    "OriginalReleaseDate", "Isrc", "Barcode", "AcoustId", "AcoustIdFingerprint", "CatalogNumber",
    "Work", "Movement", "MovementNumber", "MovementTotal", "ReleaseCountry",
    "MusicBrainzRecordingId", "MusicBrainzTrackId", "MusicBrainzReleaseId",
    "MusicBrainzReleaseGroupId", "MusicBrainzArtistId", "MusicBrainzReleaseArtistId",
    "MusicBrainzWorkId", "MusicBrainzReleaseType", "FlagCompilation", "FlagPodcast", "FileOwner",
    "TaggingTime", "Length", "OriginalFileName", "OriginalMediaType", "EncodedBy",
    "EncoderSoftware", "EncoderSettings", "EncodingTime", "ReplayGainAlbumGain",
    "ReplayGainAlbumPeak", "ReplayGainTrackGain", "ReplayGainTrackPeak", "R128TrackGain",
    "R128AlbumGain", "AudioFileUrl", "AudioSourceUrl", "CommercialInformationUrl", "CopyrightUrl",
    "TrackArtistUrl", "RadioStationUrl", "PaymentUrl", "PublisherUrl", "Genre", "InitialKey",
    "Color", "Mood", "Bpm", "IntegerBpm", "CopyrightMessage", "License", "PodcastDescription",
    "PodcastSeriesCategory", "PodcastUrl", "PodcastGlobalUniqueId", "PodcastKeywords", "Comment",
    "Description", "Language", "Script", "Lyrics", "UnsyncLyrics", "AppleXid",
    "AppleId3v2ContentGroup",
};
using ItemKey = std::uint8_t;

consteval ItemKey key(std::string_view name) {
    for (std::size_t i = 0; i < ITEM_KEYS.size(); ++i)
        if (ITEM_KEYS[i] == name) return static_cast<ItemKey>(i);
    throw "unknown item key";
}
std::optional<ItemKey> find_key(std::string_view name);

// Vorbis comments: the item key a comment name maps to (ASCII letter case
// ignored, every known spelling), and the name a key is written under.
std::optional<ItemKey> vorbis_key(std::string_view name);
std::optional<std::string_view> vorbis_name(ItemKey k);

struct Item {
    ItemKey key;
    bool is_text = true;
    std::string text; // empty for a non-text item
};

struct Picture {
    std::string mime;
    std::uint8_t type = 3;
    std::string description;
    Bytes data;
    Bytes stored; // the frame as read; empty for a picture added by an edit
};

struct Tag {
    TagType type = TagType::Id3v2;
    std::vector<Item> items;
    std::vector<Picture> pictures;

    // ID3v2 only: the frames as read (those without an item key go back byte
    // for byte), the version kept on save, what an edit touched.
    std::uint8_t version = 4;
    std::vector<lib::Id3Frame> frames;
    std::bitset<kItemKeyCount> changed;
    bool pictures_changed = false;
    bool read_only = false; // read through the legacy reader; a save would not keep it exactly

    const std::string *first_text(ItemKey k) const;
    bool has(ItemKey k) const;
    // Whether this tag type has a place for the key.
    bool has_place(ItemKey k) const;
    void remove(ItemKey k);
    // Replaces every item of the key with one text item; false when the tag
    // type has no place for the key.
    bool insert_text(ItemKey k, std::string text);
    bool append_text(ItemKey k, std::string text);
    void set_pictures(std::vector<Picture> pictures);
};

// Where the file's ID3v2 tag lives (or would go) and the container sizes
// that must follow it.
struct Id3Place {
    enum class Where : std::uint8_t { Leading, RiffChunk, AiffChunk };
    Where where = Where::Leading;
    std::uint64_t offset = 0; // the tag's first byte, or the chunk header's
    std::uint64_t length = 0; // bytes the tag (or its chunk with padding) takes now; 0 without one
    // A leading tag: where its trailing zero bytes begin (the padding on disk,
    // left alone by an edit that fits); `length` when there are none.
    std::uint64_t zeros_from = 0;
    std::array<char, 4> chunk_id{'i', 'd', '3', ' '};
    std::uint64_t form_size_offset = 4; // RIFF / FORM size field
    bool appendable = true; // a new chunk at `offset` would be found by the chunk walk
};

// A WAV INFO list or an AIFF text chunk: the copies of items that players
// which prefer them show, kept in step when an edit changes the ID3v2 tag.
struct TextChunk {
    std::uint64_t offset = 0; // the chunk header
    std::uint64_t length = 0; // header, body and pad byte as they stand
    std::array<char, 4> id{};  // AIFF: the text chunk's id
    Bytes list;               // WAV: the LIST body as read ("INFO" and its entries)
};

struct File {
    FileKind kind = FileKind::Mpeg;
    std::vector<Tag> tags;
    std::uint64_t stream_length = 0;
    Id3Place id3;
    std::vector<TextChunk> text_chunks; // in file order

    Tag *tag_of(TagType type);
    const Tag *tag_of(TagType type) const;
    // Inserts an empty tag of the type in front of the other tags.
    Tag &insert_tag(TagType type);
};

// A failure of the reader or writer: the file kind it names, if any, and for
// failures of the stream or span writer their message, which callers pass on.
struct Failure {
    std::optional<FileKind> kind;
    std::string passed_on;
};

// The largest single allocation while parsing.
inline constexpr std::uint64_t kMaxAllocation = 16777216;
inline constexpr std::size_t kMaxJunkBytes = 1024;
inline constexpr std::size_t kPreferredPadding = 1024;

inline constexpr std::size_t kHeadBytes = 4096;

// The stream as the reader sees it: its length (asked once, by the adapter)
// and its first bytes, read with one callback read during recognition and
// parsed from memory after that; anything further away is read through the
// stream when it is needed.
struct Source {
    stream::MediaStream &stream;
    std::uint64_t length = 0;
    Bytes head;
};

// Recognises the file kind from content, reading from offset 0.
stream::StreamResult<std::optional<FileKind>> recognise(Source &src);

// Reads the tags of a recognised file (the Id3v2 kinds; others come back
// without tags).
std::expected<File, Failure> read_file(Source &src, FileKind kind);

// Writes the file's ID3v2 tag back in place: only the tag's region (and the
// container size that covers it) is replaced.
std::expected<void, Failure> save_file(stream::MediaStream &s, File &file);

// The bytes of a whole ID3v2 tag for the tag's items, pictures and carried
// frames, padded to `min_length` when that is larger.
std::expected<Bytes, Failure> render_id3v2(const Tag &tag, std::uint64_t min_length);

} // namespace generic
