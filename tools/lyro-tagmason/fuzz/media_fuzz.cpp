/*
 * Passes the input to the media harness as it comes, checksums unrepaired.
 */
#include "media_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return media_one_input(data, size);
}
