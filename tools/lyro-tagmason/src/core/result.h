// What a step below the C entries gives back: a value, or the sentence the
// user will read.
#pragma once

#include <expected>
#include <string>

namespace result {

template <typename T>
using Result = std::expected<T, std::string>;
using Check = std::expected<void, std::string>;

} // namespace result
