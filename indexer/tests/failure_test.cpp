// The text after "Error: ": own messages quoted, system errors described.
#include "failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace {

using indexer::diagnostic_form;
using indexer::Failure;

// Builds failures from own messages and from system error codes and compares their diagnostic text
// exactly, including an empty message and escaped characters.
TEST(IndexerFailure, DiagnosticFormTellsOwnMessagesFromSystemErrors) {
    EXPECT_EQ(diagnostic_form(Failure::of("--out is required")), R"("--out is required")");
    EXPECT_EQ(diagnostic_form(Failure::of("")), R"("")");
    // The explicit length keeps the leading NUL, which would otherwise end the string at once.
    EXPECT_EQ(diagnostic_form(Failure::of(std::string("\0z", 2))), R"("\u{0}z")");

    const std::error_code missing(ENOENT, std::system_category());
    EXPECT_EQ(diagnostic_form(Failure::of_system(missing)), "system error 2: No such file or directory");
    // The path follows a middle dot, given here as its UTF-8 bytes, and its inner quotes are
    // escaped.
    EXPECT_EQ(diagnostic_form(Failure::of_system(missing, "/songs/\"a\"")),
              "system error 2: No such file or directory \xC2\xB7 \"/songs/\\\"a\\\"\"");
}

} // namespace
