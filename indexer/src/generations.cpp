#include "generations.h"

#include "core/utf8.h"
#include "index_files.h"

#include <system_error>

namespace indexer {

namespace fs = std::filesystem;

std::expected<fs::path, Failure> resolve_generation(const fs::path &index) {
    const fs::path pointer = index / kPointerFile;
    std::error_code error;
    if (!fs::is_regular_file(pointer, error)) return index;
    auto text = read_utf8_file(pointer);
    if (!text) return std::unexpected(text.error());
    const std::string_view target = utf8::trim(*text);
    if (target.empty() || target.find("..") != std::string_view::npos || fs::path(target).is_absolute())
        return std::unexpected(Failure::of("invalid current index pointer"));
    return index / target;
}

} // namespace indexer
