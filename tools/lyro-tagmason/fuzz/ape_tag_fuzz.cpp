// The APEv2 reader on arbitrary bytes that end where a tag would end, with
// the oracle: a parsed tag serialized and parsed again is equal, and its
// report never fails.
#include "formats/ape.h"
#include "formats/ape_tag.h"
#include "memory_stream.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    lyrotest::MemoryStream m(std::vector<std::uint8_t>(bytes, bytes + size));
    stream::CallerStream reader = m.caller(false);
    auto found = ape::read_tag(reader, size);
    if (!found || !*found) return 0;
    if ((*found)->start > size) std::abort();
    (void)ape::describe((*found)->tag, "WavPack");

    const ape::Bytes written = ape::serialize_tag((*found)->tag);
    if ((*found)->tag.items.empty()) {
        if (!written.empty()) std::abort();
        return 0;
    }
    lyrotest::MemoryStream again(written);
    stream::CallerStream r = again.caller(false);
    auto back = ape::read_tag(r, written.size());
    if (!back || !*back || !((*back)->tag == (*found)->tag) || (*back)->start != 0) std::abort();
    // A second serialization is byte-identical.
    if (ape::serialize_tag((*back)->tag) != written) std::abort();
    return 0;
}
