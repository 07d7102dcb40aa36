/*
 * Reads the chunk structure of a DFF file for two purposes: finding its one sound chunk, and
 * computing an identity that stays the same when ID3 chunks or the DITI and DIAR entries change.
 * Both entry points go through DffChunkReader, which bounds every read and keeps the error text of
 * the last failure. For the identity, the top-level chunks are listed and the DST frames collected
 * first, then each chunk is fed to one running SHA-256 in file order. Any failure gives up the
 * whole hash.
 */
#include "media/dff_chunks.h"

#include "core/bytes.h"

#include <algorithm>
#include <cstring>

namespace tonewright {

namespace {

// Fixed texts of the identity scheme: changing them changes every identity.
constexpr std::string_view kIdentityLabel = "Tonewright DFF identity v1"; // 26 bytes
// The two index labels differ so that an index hashed by frame sizes and one hashed as raw bytes
// enter the identity differently.
constexpr std::string_view kMatchingIndex = "DSTI-match";                 // 10 bytes
constexpr std::string_view kOpaqueIndex = "DSTI-opaque";                  // 11 bytes
static_assert(kIdentityLabel.size() == 26 && kMatchingIndex.size() == 10 && kOpaqueIndex.size() == 11);

// A fixed byte order keeps the identity the same on every host.
void addBe64(Sha256 &hash, std::uint64_t value) {
    std::array<std::uint8_t, 8> big{};
    bytes::store_be64(big.data(), value);
    hash.add(big.data(), big.size());
}

// Compares the ID and the form type on either side of the 8-byte form size, which is not judged
// here.
bool isForm(const std::vector<std::uint8_t> &head) {
    return head.size() == 16 && std::memcmp(head.data(), "FRM8", 4) == 0 && std::memcmp(head.data() + 12, "DSD ", 4) == 0;
}

// The range starts at the chunk's header, so its ID and stored size are hashed along with its
// data.
bool hashWhole(DffChunkReader &reader, Sha256 &hash, const DffChunk &chunk) {
    return reader.hashRange(hash, chunk.offset, chunk.wholeSize());
}

// The sub-chunks of [start, end) without those `drop` names.
template <typename Drop>
std::optional<std::vector<DffChunk>> keptSubChunks(DffChunkReader &reader, std::int64_t start, std::int64_t end,
                                                   Drop drop) {
    std::vector<DffChunk> all;
    if (!reader.readChunks(start, end, all)) return std::nullopt;
    std::erase_if(all, drop);
    return all;
}

struct DstFrame {
    std::int64_t dataOffset;
    std::int64_t size;
};

// Gathers the data extents of all DSTF frames in file order. The sub-chunk limit starts anew for
// each DST chunk, while the frame limit covers them all. Sub-chunks of other kinds count towards
// the first limit and are otherwise skipped.
bool collectDstFrames(DffChunkReader &reader, const std::vector<DffChunk> &top, std::vector<DstFrame> &frames) {
    for (const DffChunk &chunk : top) {
        if (!chunk.is("DST ")) continue;
        std::size_t count = 0;
        for (std::int64_t at = chunk.dataStart(); at < chunk.dataEnd();) {
            if (count == kDffMaxDstSubChunks) {
                reader.setError("DFF DST chunk count exceeds bounds.");
                return false;
            }
            auto sub = reader.readChunkAt(at, chunk.dataEnd());
            if (!sub) return false;
            ++count;
            if (sub->is("DSTF")) {
                if (frames.size() == kDffMaxDstFrames) {
                    reader.setError("DFF DST frame count exceeds bounds.");
                    return false;
                }
                frames.push_back({sub->dataStart(), sub->size});
            }
            at += sub->wholeSize();
        }
    }
    return true;
}

// Whether the index holds exactly the frames' data offsets and sizes; a
// failed read ends the identity (nullopt, error set).
std::optional<bool> indexMatches(DffChunkReader &reader, const DffChunk &index, const std::vector<DstFrame> &frames) {
    constexpr std::int64_t kEntry = 12;
    // An entry is an 8-byte offset and a 4-byte size, so 3 frames need an index of exactly 36
    // bytes. Without frames there is nothing to compare with, and the index counts as not
    // matching.
    if (frames.empty() || index.size != kEntry * static_cast<std::int64_t>(frames.size())) return false;
    // Rounds the read limit down to whole entries, so that none is split between two reads; a
    // limit of 100 would give batches of 96.
    constexpr std::int64_t kBatch = kDffMaxRead / kEntry * kEntry;
    std::size_t next = 0;
    for (std::int64_t at = 0; at < index.size; at += kBatch) {
        const std::int64_t length = std::min(kBatch, index.size - at);
        auto bytes = reader.readBytes(index.dataStart() + at, length);
        if (!bytes) return std::nullopt;
        for (std::int64_t e = 0; e < length; e += kEntry, ++next) {
            const std::uint8_t *entry = bytes->data() + e;
            if (bytes::be64(entry) != static_cast<std::uint64_t>(frames[next].dataOffset) ||
                bytes::be32(entry + 8) != static_cast<std::uint64_t>(frames[next].size))
                return false;
        }
    }
    return true;
}

// Adds one top-level chunk to the hash. True can also mean that the chunk was left out on purpose;
// false means an error that ends the identity.
bool hashTopChunk(DffChunkReader &reader, Sha256 &hash, const DffChunk &chunk, const std::vector<DstFrame> &frames) {
    if (isId3Chunk(chunk)) return true;
    if (chunk.is("PROP")) {
        if (chunk.size < 4) {
            reader.setError("Invalid DFF property container.");
            return false;
        }
        // Sub-chunks start after the 4-byte property type.
        auto kept = keptSubChunks(reader, chunk.dataStart() + 4, chunk.dataEnd(), isId3Chunk);
        if (!kept) return false;
        hash.add(chunk.id.data(), 4);
        // The number of kept sub-chunks stands in for the container's stored size, which would
        // change with an ID3 sub-chunk. With 5 sub-chunks, one of them ID3, the count hashed is 4.
        addBe64(hash, kept->size());
        auto type = reader.readBytes(chunk.dataStart(), 4);
        if (!type || std::memcmp(type->data(), "SND ", 4) != 0) {
            reader.setError("Invalid DFF Sound Property.");
            return false;
        }
        hash.add(type->data(), 4);
        return std::all_of(kept->begin(), kept->end(), [&](const DffChunk &c) { return hashWhole(reader, hash, c); });
    }
    if (chunk.is("DIIN")) {
        auto kept = keptSubChunks(reader, chunk.dataStart(), chunk.dataEnd(),
                                  [](const DffChunk &c) { return c.is("DITI") || c.is("DIAR"); });
        if (!kept) return false;
        // A container left with nothing adds nothing, so the identity equals that of a file
        // without this chunk.
        if (kept->empty()) return true;
        hash.add(chunk.id.data(), 4);
        addBe64(hash, kept->size());
        return std::all_of(kept->begin(), kept->end(), [&](const DffChunk &c) { return hashWhole(reader, hash, c); });
    }
    if (chunk.is("DSTI")) {
        const auto matches = indexMatches(reader, chunk, frames);
        if (!matches) return false;
        if (*matches) {
            // Offsets move with every metadata change; the sizes are what the index says of the audio.
            hash.add(kMatchingIndex);
            addBe64(hash, frames.size());
            for (const DstFrame &frame : frames) addBe64(hash, static_cast<std::uint64_t>(frame.size));
            return true;
        }
        // An index that disagrees with the frames is hashed byte for byte, so its stored offsets
        // then become part of the identity.
        hash.add(kOpaqueIndex);
        return hashWhole(reader, hash, chunk);
    }
    return hashWhole(reader, hash, chunk);
}

} // namespace

// Every file read of the reader passes through here, which makes this the place where cancelling
// is noticed during long hashes. The length is checked before it is subtracted from the file size,
// and short reads are continued until the block is complete.
std::optional<std::vector<std::uint8_t>> DffChunkReader::readBytes(std::int64_t offset, std::int64_t length) {
    if (source_.cancelled()) {
        error_ = "Cancelled.";
        return std::nullopt;
    }
    if (offset < 0 || length < 0 || length > kDffMaxRead || offset > fileSize_ - length || !source_.seek(offset)) {
        error_ = "DFF read extent exceeds bounds.";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    std::int64_t done = 0;
    while (done < length) {
        const std::int64_t got = source_.read(bytes.data() + done, length - done);
        if (got <= 0) {
            error_ = "Cannot read complete DFF bytes.";
            return std::nullopt;
        }
        done += got;
    }
    return bytes;
}

std::optional<DffChunk> DffChunkReader::readChunkAt(std::int64_t offset, std::int64_t end) {
    if (offset < 0 || end > fileSize_ || offset > end || end - offset < kDffChunkHeader) {
        error_ = "Invalid DFF chunk extent.";
        return std::nullopt;
    }
    auto header = readBytes(offset, kDffChunkHeader);
    if (!header) return std::nullopt;
    const std::uint64_t size = bytes::be64(header->data() + 4);
    const auto room = static_cast<std::uint64_t>(end - offset - kDffChunkHeader);
    // Chunks of odd size are followed by a pad byte that must also fit. With 10 bytes of room,
    // sizes 9 and 10 pass; with 9 bytes, size 9 is refused. The first comparison keeps the
    // unsigned subtraction from wrapping.
    if (room < size || room - size < (size & 1)) {
        error_ = "DFF chunk exceeds its container.";
        return std::nullopt;
    }
    DffChunk chunk;
    std::memcpy(chunk.id.data(), header->data(), 4);
    chunk.offset = offset;
    chunk.size = static_cast<std::int64_t>(size); // below 4 GiB: it fits the file
    return chunk;
}

// Appends to the list, and the limit counts what it already holds. On failure the chunks read so
// far stay in it.
bool DffChunkReader::readChunks(std::int64_t start, std::int64_t end, std::vector<DffChunk> &list) {
    while (start < end) {
        if (list.size() >= kDffMaxChunks) {
            error_ = "DFF metadata chunk count exceeds bounds.";
            return false;
        }
        auto chunk = readChunkAt(start, end);
        if (!chunk) return false;
        list.push_back(*chunk);
        start += chunk->wholeSize();
    }
    return start == end;
}

// Hashes in pieces no larger than one permitted read. After a failure the hash has taken in part
// of the range and must be discarded.
bool DffChunkReader::hashRange(Sha256 &hash, std::int64_t offset, std::int64_t length) {
    while (length > 0) {
        const std::int64_t piece = std::min(length, kDffMaxRead);
        auto bytes = readBytes(offset, piece);
        if (!bytes) return false;
        hash.add(bytes->data(), bytes->size());
        offset += piece;
        length -= piece;
    }
    return true;
}

bool isId3Chunk(const DffChunk &chunk) { return chunk.is("ID3 ") || chunk.is("id3 "); }

std::optional<DffChunk> findDffSoundChunk(ByteSource &source, std::string &error) {
    DffChunkReader reader(source);
    const std::int64_t size = reader.fileSize();
    if (size < kDffMinBytes || size > kDffMaxBytes) {
        error = "Invalid DFF chapter layout size.";
        return std::nullopt;
    }
    auto head = reader.readBytes(0, 16);
    // The form size excludes its own 12-byte header, so a file of 1000 bytes must state 988.
    if (!head || !isForm(*head) || static_cast<std::uint64_t>(size) != bytes::be64(head->data() + 4) + 12) {
        error = "Invalid DFF chapter form.";
        return std::nullopt;
    }
    std::vector<DffChunk> top;
    if (!reader.readChunks(16, size, top)) {
        error = reader.error();
        return std::nullopt;
    }
    std::optional<DffChunk> sound;
    // The scan goes on after the first hit, because a second sound chunk of either kind makes the
    // choice ambiguous.
    for (const DffChunk &chunk : top) {
        if (!chunk.is("DSD ") && !chunk.is("DST ")) continue;
        if (sound) {
            error = "Multiple DFF sound chunks require explicit chapter review.";
            return std::nullopt;
        }
        sound = chunk;
    }
    if (!sound) error = "DFF sound chunk is missing.";
    return sound;
}

std::string dffIdentityOf(ByteSource &source, std::string &error) {
    DffChunkReader reader(source);
    const std::int64_t size = reader.fileSize();
    if (size < kDffMinBytes || size > kDffMaxBytes) {
        error = "DFF file size exceeds bounds.";
        return {};
    }
    auto head = reader.readBytes(0, 16);
    if (!head || !isForm(*head)) {
        error = "Invalid DFF Form.";
        return {};
    }
    std::vector<DffChunk> top;
    std::vector<DstFrame> frames;
    // Frames are collected before any hashing, so an index chunk can be compared with them
    // wherever it stands in the file.
    if (!reader.readChunks(16, size, top) || !collectDstFrames(reader, top, frames)) {
        error = reader.error();
        return {};
    }
    Sha256 hash;
    hash.add(kIdentityLabel);
    // The form ID and type are hashed without the size between them, since that size changes
    // whenever metadata grows or shrinks.
    hash.add(head->data(), 4);
    hash.add(head->data() + 12, 4);
    for (const DffChunk &chunk : top) {
        if (source.cancelled()) {
            error = "Cancelled.";
            return {};
        }
        if (!hashTopChunk(reader, hash, chunk, frames)) {
            error = reader.error();
            return {};
        }
    }
    // The size is asked for again after the last read; if it differs, the hash may mix two states
    // of the file and is dropped.
    if (source.size() != size) {
        error = "DFF changed during verification.";
        return {};
    }
    return hash.finishHex();
}

} // namespace tonewright
