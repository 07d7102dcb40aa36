// DSDIFF bytes in. The chunk reader, the sound-chunk search and the identity
// must never crash or read outside the file; an identity is 64 hex digits or a
// sentence; a found sound chunk lies in the file; and an ID3 chunk appended to
// a file with an identity (metadata only) must leave the identity unchanged.
#include "media/dff_chunks.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace tonewright;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::string identity(const std::vector<std::uint8_t> &bytes, std::string &error) {
    MemorySource source(bytes);
    error.clear();
    std::string id = dffIdentityOf(source, error);
    if (id.empty() == error.empty()) fail("an identity and a sentence disagree");
    if (!id.empty() && id.size() != 64) fail("an identity that is not 64 hex digits");
    return id;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    {
        MemorySource source(file);
        std::string error;
        const auto sound = findDffSoundChunk(source, error);
        if (sound.has_value() == !error.empty()) fail("a sound chunk and a sentence disagree");
        if (sound && (sound->offset < 16 || sound->dataEnd() > static_cast<std::int64_t>(size)))
            fail("a sound chunk outside the file");
    }
    std::string error;
    const std::string before = identity(file, error);
    if (before.empty()) return 0;
    const std::uint8_t tag[] = {'I', 'D', '3', ' ', 0, 0, 0, 0, 0, 0, 0, 5, 'I', 'D', '3', 4, 0, 0};
    file.insert(file.end(), std::begin(tag), std::end(tag));
    const std::string after = identity(file, error);
    if (after != before) fail("an appended ID3 chunk changed the identity");
    return 0;
}
