// A whole MP4 file through the box walk, the item reader, the report and the
// round-trip edit of ilst_oracle.h.
#include "ilst_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    lyrotest::MemoryStream m(std::vector<std::uint8_t>(bytes, bytes + size));
    ilst_round_trip(m);
    return 0;
}
