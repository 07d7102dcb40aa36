/*
 * Reads a whole file in binary mode through a string stream, bytes unchanged.
 */
#include "text_files.h"

#include <fstream>
#include <sstream>

namespace lyrotest {

std::string readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace lyrotest
