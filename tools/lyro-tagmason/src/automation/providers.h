// Karaoke provider codes for lyro-indexer: the built-in provider catalog, the
// bracketed group of a file name, and the provider frame of an ID3v2 tag.
#pragma once

#include "core/json.h"
#include "id3/lib.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace providers {

// The built-in catalog, parsed on first use. A catalog that does not parse
// means a damaged program: it stops with a "bundled provider catalog" message.
const json::Value &provider_catalog();

// True when an element of "providers" has a string "code" equal to `code`.
bool find_catalog_provider(std::string_view code);

// The string "name" of every catalog element whose "code" equals `code`.
std::vector<std::string> catalog_provider_names(std::string_view code);

// The normalised code, only when the raw bracket text has no white space at
// either end and the catalog knows the code.
std::optional<std::string> accept_catalog_code(const std::optional<std::string> &code,
                                               std::string_view raw);

struct FileNameProvider {
    std::string text;                // the trimmed stem, without a recognised group
    std::optional<std::string> code; // the group's catalog code
};

// A single "[code]" group at the start or the end of the stem names the provider.
FileNameProvider provider_from_file_name(std::string_view stem);

// True when a TXXX frame that decodes is described exactly "KARAOKE_PROVIDER".
bool has_provider_tag(std::span<const lib::Id3Frame> frames);

// The code of the one unflagged provider frame; none when there are two, when
// one is flagged, or when its value is not 1 to 3 ASCII letters or digits.
std::optional<std::string> provider_from_tags(std::span<const lib::Id3Frame> frames);

// Removes ASCII white space (space, TAB, LF, FF, CR) at both ends.
std::string_view trim_ascii_white_space(std::string_view text);

} // namespace providers
