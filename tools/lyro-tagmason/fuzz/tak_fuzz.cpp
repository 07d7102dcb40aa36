/*
 * Passes the input to the TAK harness as it comes, checksums unrepaired.
 */
#include "tak_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tak_one_input(data, size);
}
