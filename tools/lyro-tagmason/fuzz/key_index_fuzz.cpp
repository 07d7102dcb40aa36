// Opens arbitrary bytes as lyro-indexer's keys.fst. Whatever the opener
// accepts must walk safely, and every listed key must look itself up again.
#include "key_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void open_and_walk(std::vector<std::uint8_t> bytes) {
    auto opened = indexer::KeyIndex::open(std::move(bytes));
    if (!opened) return;
    std::uint64_t expected = 0;
    opened->for_each([&](std::string_view key, std::uint64_t value) {
        if (value != expected++) std::abort();
        if (opened->get(key) != value) std::abort();
        return expected < 100000;
    });
}

} // namespace

// The bytes as given, and again with a correct checksum, so that mutations
// reach the node checks behind it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    open_and_walk(bytes);
    if (size >= indexer::kKeyIndexHeaderBytes + indexer::kKeyIndexFooterBytes) {
        const std::size_t at = size - indexer::kKeyIndexFooterBytes + 16;
        const std::uint32_t crc = indexer::key_index_checksum(std::span(bytes).first(at));
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        open_and_walk(std::move(bytes));
    }
    return 0;
}
