// An index root: index generations under "generations", and the pointer
// file current.txt that names the current one.
#pragma once

#include "failure.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace indexer {

inline constexpr std::string_view kPointerFile = "current.txt";

// The folder a search reads for an --index path: the generation that the
// path's current.txt names, or the path itself when it holds no such file (a
// folder of that name does not count). A pointer that is empty after trimming
// white space, holds "..", or is absolute fails with
// "invalid current index pointer": publication only ever writes
// "generations/<digits>".
std::expected<std::filesystem::path, Failure> resolve_generation(const std::filesystem::path &index);

} // namespace indexer
