// MP4 item lists ("moov" > "udta" > "meta" > "ilst"): the structural walk
// that marks data we cannot carry over exactly, our own item reader (items
// in file order, every "data" child one value), the metadata report, and
// edits saved item-exact through the caller's stream.
#pragma once

#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"
#include "core/stream.h"
#include "formats/mp4_box.h"
#include "id3/plan.h"
#include "media/generic.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ilst {

using bytes::Bytes;
using bytes::ByteView;
using result::Check;
using result::Result;

using mp4_box::kMaxBoxHeaders;
using mp4_box::Mp4Box;
using mp4_box::read_box_header;

inline constexpr std::uint64_t kMaxIlstBytes = 16777216;
inline constexpr std::size_t kMaxItems = 65536;
inline constexpr std::uint64_t kMaxEstimatedBytes = 16777216;
inline constexpr std::string_view kDefaultNamespace = "com.apple.iTunes";

struct WalkState {
    std::uint64_t box_count = 0;
    bool ilst_found = false;
    bool flagged = false;
    // Kept so the items are read from memory instead of box by box.
    bool moov_found = false;
    Bytes ilst_content;
};

struct IlstIdentity {
    bool freeform = false;
    std::string code; // 4 bytes as stored, when not freeform
    std::string mean;
    std::string name;
    bool operator==(const IlstIdentity &) const = default;

    static IlstIdentity of_code(std::string_view c) { return {false, std::string(c), {}, {}}; }
    static IlstIdentity of_freeform(std::string_view m, std::string_view n) {
        return {true, {}, std::string(m), std::string(n)};
    }
};

enum class ImageKind : std::uint8_t { Png, Jpeg, Tiff, Bmp, Gif, Other, None };

struct IlstValue {
    enum class Kind : std::uint8_t { Utf8, Utf16, Picture, Signed, Unsigned, Boolean, Other };
    Kind kind = Kind::Utf8;
    std::string text;          // Utf8 / Utf16 (held as UTF-8)
    ImageKind image = ImageKind::None;
    std::string mime;          // Picture of another kind
    Bytes bytes;               // Picture image, Other data
    std::int64_t number = 0;   // Signed / Unsigned (as two's complement for large unsigned)
    bool flag = false;         // Boolean
    std::uint32_t type_code = 0; // Other: the stored code
    std::uint8_t width = 0;    // integer byte width as stored; layout only, not part of equality

    bool operator==(const IlstValue &o) const;
    bool is_text() const { return kind == Kind::Utf8 || kind == Kind::Utf16; }
    std::uint32_t code() const;

    static IlstValue utf8(std::string t) {
        IlstValue v;
        v.text = std::move(t);
        return v;
    }
};

struct IlstItem {
    IlstIdentity identity;
    std::vector<IlstValue> values;
    bool operator==(const IlstItem &) const = default;
};

using ItemList = std::vector<IlstItem>;

// ---------------------------------------------------------------- walk, read

Check parse_metadata_box(stream::CallerStream &s, std::uint64_t start, std::uint64_t end, int depth,
                         WalkState &state);
Result<ItemList> read_item_list(stream::CallerStream &s);
Check check_metadata_bounds(const ItemList &items);

// ---------------------------------------------------------------- names, values

std::string identity_text(const IlstIdentity &identity);
Result<IlstIdentity> validate_freeform_name(std::string_view name);
bool is_reserved(const IlstIdentity &identity);
Result<std::vector<std::string>> describe_atom_data(const IlstItem &item);
const IlstItem *find_item(const ItemList &items, const IlstIdentity &identity);
// The MP4 identity of a canonical field; none for publisher (and unknown names).
std::optional<IlstIdentity> field_identity(std::string_view field);
bool field_writable(const ItemList &items, std::string_view field, const std::optional<IlstIdentity> &identity);
std::string_view image_mime(const IlstValue &picture);
ImageKind image_kind_of_mime(std::string_view mime, std::string &other_mime);

// The generic tag form (items the canonical fields read, in item order).
generic::Tag generic_form(const ItemList &items);

// ---------------------------------------------------------------- report, edit

Result<json::Object> describe(const ItemList &items);
void apply_read_only_form(json::Object &report);
void set_text_values(ItemList &items, const IlstIdentity &identity, const std::vector<std::string> &texts);
inline ItemList copy_items(const ItemList &items) { return items; }
Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *plan);

// ---------------------------------------------------------------- item bytes

// One item box as written (header included).
Bytes render_item(const IlstItem &item);
// The items of an "ilst" box's content.
Result<ItemList> parse_items(ByteView content);

} // namespace ilst
