// The media target behind a checksum fix: mutated Ogg pages and TAK
// metadata blocks almost never carry a valid CRC, so without it the walks
// behind the check go unexplored.
#include "checksums.h"
#include "media_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> fixed(data, data + size);
    fuzzfix::fix_checksums(fixed);
    return media_one_input(fixed.data(), fixed.size());
}
