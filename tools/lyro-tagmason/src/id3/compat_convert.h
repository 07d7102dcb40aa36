// Converting one ID3v2 frame between v2.3 and v2.4 and a target text
// encoding: date frames with other IDs, the v2.3 year/date/time split,
// involved-people lists, legacy genre references, slash-separated credits and
// the NUL value separator that only v2.4 has. Anything that cannot be carried
// over exactly fails with the sentence the review shows as the frame's issue.
#pragma once

#include "id3/compat.h"
#include "id3/lib.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace compat {

// The user's decision for one frame. Only First, Split, Reduce and Literal
// change a conversion; Archive and Drop are handled by the plan before it.
enum class Resolution { None, First, Split, Reduce, Literal, Archive, Drop };

std::optional<Resolution> resolution_from_word(std::string_view word);
// "auto" for None.
std::string_view resolution_word(Resolution r);

struct Target {
    std::uint8_t version;  // 3 or 4
    std::uint8_t encoding; // 0, 1 or 3
};

struct ConvertedFrame {
    std::string id;
    Bytes body;

    friend bool operator==(const ConvertedFrame &, const ConvertedFrame &) = default;
};

// Frame ID lists, space separated.
inline constexpr std::string_view kBinaryFrames =
    "AENC ENCR ETCO GRID MCDI MLLT PCNT POPM POSS PRIV RBUF RVRB SYTC UFID";
inline constexpr std::string_view kUrlFrames = "WCOM WCOP WOAF WOAR WOAS WORS WPAY WPUB";
inline constexpr std::string_view kStructuredFrames = "APIC COMM USLT USER WXXX GEOB SYLT OWNE COMR";
inline constexpr std::string_view kTextFramesV23 =
    "TALB TBPM TCOM TCON TCOP TDAT TDLY TENC TEXT TFLT TIME TIT1 TIT2 TIT3 TKEY TLAN TLEN TMED "
    "TOAL TOFN TOLY TOPE TORY TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPUB TRCK TRDA TRSN TRSO TSIZ TSRC "
    "TSSE TYER";
inline constexpr std::string_view kTextFramesV24 =
    "TALB TBPM TCOM TCON TCOP TDEN TDLY TDOR TDRC TDRL TDTG TENC TEXT TFLT TIPL TIT1 TIT2 TIT3 "
    "TKEY TLAN TLEN TMCL TMED TMOO TOAL TOFN TOLY TOPE TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPRO TPUB "
    "TRCK TRSN TRSO TSOA TSOP TSOT TSRC TSSE TSST";
inline constexpr std::string_view kSlashCreditFrames = "TCOM TEXT TOLY TOPE TPE1";

// Whole-word match of `id` in a space-separated list.
bool frame_id_listed(std::string_view list, std::string_view id);

// The frames that represent `frame` (from a tag of `source_version`) in the
// target, in output order, without flags; or the reason it cannot be done.
Result<std::vector<ConvertedFrame>> convert_text_frame(const lib::Id3Frame &frame,
                                                       std::uint8_t source_version, Target target,
                                                       Resolution resolution);

// One v2.3 TCON value to its genre values: "(17)Rock" -> 17, Rock.
Result<std::vector<std::string>> parse_legacy_genre(std::string_view value);
// Genre values to one v2.3 TCON value: 17, RX, Rock -> "(17)(RX)Rock".
Result<std::string> convert_genres(const std::vector<std::string> &values);

// One v2.4 TDRC timestamp to v2.3 (frame ID, text) pairs: TYER, then TDAT
// and TIME as far as the timestamp holds them. With `reduce`, precision the
// v2.3 frames cannot hold is dropped instead of failing.
Result<std::vector<std::pair<std::string, std::string>>> convert_recording_time(std::string_view value,
                                                                               bool reduce);

// Four-digit year and DDMM date that name a real calendar day.
bool valid_legacy_date(std::string_view year, std::string_view ddmm);
// HHMM of a real time of day.
bool valid_legacy_time(std::string_view hhmm);

} // namespace compat
