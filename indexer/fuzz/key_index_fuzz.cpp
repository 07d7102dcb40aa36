// Opens arbitrary bytes as lyro-indexer's keys.fst: whatever the opener
// accepts must walk safely, and every listed key must look itself up again.
// The same bytes read as lines of keys must build and come back whole.
#include "key_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void open_and_walk(std::vector<std::uint8_t> bytes) {
    auto opened = indexer::KeyIndex::open(std::move(bytes));
    if (!opened) return;
    // Damaged nodes behind a correct checksum may end a walk with an error,
    // and their outputs may give any values; but a key that is listed comes
    // in ascending order and looks itself up to the same value.
    std::string previous;
    std::size_t listed = 0;
    auto walked = opened->for_each([&](std::string_view key, std::uint64_t value) {
        if (listed > 0 && !(previous < key)) std::abort();
        if (opened->get(key) != value) std::abort();
        previous.assign(key);
        return ++listed < 100000;
    });
    if (!walked && walked.error().empty()) std::abort();
}

// The input's lines as keys: built in order, opened, and every key comes back
// with its rank.
void build_round_trip(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> keys;
    std::string text(reinterpret_cast<const char *>(data), size);
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        keys.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    indexer::KeyIndexBuilder builder(64); // a small register, so that eviction is exercised too
    for (const auto &key : keys)
        if (!builder.insert(key)) std::abort();
    auto opened = indexer::KeyIndex::open(builder.finish());
    if (!opened || opened->size() != keys.size()) std::abort();
    std::size_t next = 0;
    auto walked = opened->for_each([&](std::string_view key, std::uint64_t value) {
        if (next >= keys.size() || key != keys[next] || value != next) std::abort();
        ++next;
        return true;
    });
    if (!walked || next != keys.size()) std::abort();
}

} // namespace

// The bytes as given, and again with a correct checksum, so that mutations
// reach the node checks behind it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    build_round_trip(data, size);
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
