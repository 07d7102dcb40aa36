// The line that `build` prints: member order, integers and fixed six-decimal times.
#include "build_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using indexer::BuildSummary;
using indexer::build_result_line;

// Compares the whole line, newline included, so a reordered member, added space or exponent form
// fails.
TEST(IndexerBuildResultLine, CompactMembersInOrderWithSixDecimals) {
    struct Case {
        BuildSummary summary;
        const char *line;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // 12.3456789 rounds up to 12.345679 and 0.0000004 falls to 0.000000. The largest 64-bit counts
    // would lose digits if they passed through a double. 1e20 is exactly representable as a
    // double, so its 21 digits can be compared literally.
    const Case cases[] = {
        {{0, 0, 0, 0.0, 0.0},
         R"({"name":"lyro_indexer_build","tracks":0,"keys":0,"indexBytes":0,"scanMs":0.000000,"buildMs":0.000000,"ok":true})"
         "\n"},
        {{3, 17, 4096, 12.3456789, 0.0000004},
         R"({"name":"lyro_indexer_build","tracks":3,"keys":17,"indexBytes":4096,"scanMs":12.345679,"buildMs":0.000000,"ok":true})"
         "\n"},
        {{max, max, max, 1e20, 0.5},
         R"({"name":"lyro_indexer_build","tracks":18446744073709551615,"keys":18446744073709551615,)"
         R"("indexBytes":18446744073709551615,"scanMs":100000000000000000000.000000,"buildMs":0.500000,"ok":true})"
         "\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(build_result_line(c.summary), c.line);
}

} // namespace
