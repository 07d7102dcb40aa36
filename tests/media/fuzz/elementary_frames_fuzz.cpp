// Elementary audio bytes in: byte 0 picks MP2, AC-3, E-AC-3 or TTA, bytes 1-2
// give the audio offset (little-endian), the rest is the file. The walk must
// never crash or read outside the file, and what it reports must hold: a
// failure is all zero with a sentence; a success's audio end lies in the file,
// is reached by whole frames, and its trailer flags agree with the size.
#include "media/elementary_scan.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace tonewright;
using namespace tonewright::elementary;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    const auto kind = static_cast<Kind>(data[0] % 4);
    const std::int64_t offset = data[1] | data[2] << 8;
    const std::vector<std::uint8_t> file(data + 3, data + size);
    const auto n = static_cast<std::int64_t>(file.size());
    MemorySource source(file);
    std::string error = "stale";
    const Scan s = scan(source, offset, kind, error);
    if (!s.valid) {
        if (error.empty() || error == "stale") fail("a failure without its sentence");
        if (s.id3v1Trailer || s.trailingBytes || s.apeTrailer || s.audioEnd != 0) fail("a failure with a result");
        return 0;
    }
    if (!error.empty()) fail("a success with a sentence");
    if (s.audioEnd <= offset || s.audioEnd > n) fail("audio end outside the file");
    const std::int64_t tailStart = s.id3v1Trailer ? n - kId3v1Bytes : n;
    if (s.id3v1Trailer && (n < kId3v1Bytes || file[static_cast<std::size_t>(n - kId3v1Bytes)] != 'T'))
        fail("an ID3v1 trailer that is not there");
    if (kind == Kind::Tta) {
        if (s.trailingBytes != (s.audioEnd != tailStart)) fail("TTA trailing bytes disagree with the extent");
        return 0;
    }
    if (s.apeTrailer) fail("an APEv2 trailer outside TTA");
    if (s.id3v1Trailer && s.trailingBytes) fail("both trailer kinds");
    if (!s.trailingBytes && s.audioEnd != tailStart) fail("frames that do not reach the tail");
    // The audio end is a sum of whole frames from the offset.
    std::int64_t p = offset;
    while (p < s.audioEnd) {
        const std::size_t window = static_cast<std::size_t>(std::min<std::int64_t>(7, n - p));
        const int length = frameLength(file.data() + p, window, kind);
        if (length <= 0) fail("a reported frame that does not parse");
        p += length;
    }
    if (p != s.audioEnd) fail("audio end between frames");
    return 0;
}
