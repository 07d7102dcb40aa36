// Ogg pages of one logical stream: reading the header packets at the start
// of the file, and writing new header packets in place of the old ones with
// every later page of that stream renumbered and its CRC recomputed.
#pragma once

#include "core/bytes.h"
#include "core/stream.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ogg {

using bytes::Bytes;

// The page checksum (polynomial 0x04C11DB7, no reflection, zero start).
std::uint32_t crc(std::span<const std::uint8_t> bytes);

struct Headers {
    std::vector<Bytes> packets; // the first `count` packets of the stream
    std::uint32_t serial = 0;
    std::uint64_t rewrite_begin = 0; // the page after the first one (packet 1 starts there)
    std::uint64_t rewrite_end = 0;   // the first byte after the last header page
    std::uint32_t first_sequence = 0; // sequence number of the page at rewrite_begin
    std::uint32_t old_pages = 0;      // header pages from rewrite_begin to rewrite_end
};

// Reads pages from offset 0 until `count` packets are complete. The first
// packet must fill the first page alone and the last header packet must end
// its page, as the codecs require. Failures: the stream's as it gave them, or
// InvalidData with a short description of the fault.
stream::StreamResult<Headers> read_headers(stream::MediaStream &s, std::uint64_t length, std::size_t count);

// Replaces the header pages after the first with `packets[1..]` paginated
// anew, then renumbers the stream's later pages when the page count changed.
// An empty failure text means the packets cannot be stored.
std::expected<void, std::string> write_headers(stream::MediaStream &s, std::uint64_t length, const Headers &old,
                                               const std::vector<Bytes> &packets);

} // namespace ogg
