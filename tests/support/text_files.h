// Whole files read as they are, for tests that compare what a program wrote.
#pragma once

#include <filesystem>
#include <string>

namespace lyrotest {

// The bytes of `path`; empty when it cannot be read.
std::string readText(const std::filesystem::path &path);

} // namespace lyrotest
