// Runs the built lyro-indexer as a script does, for the whole-program tests.
#pragma once

#include "process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace indexertest {

inline const std::string kExe = LYRO_INDEXER_EXE;

inline lyrotest::ProcessResult runIndexer(const std::vector<std::string> &args, const std::string &input = {}) {
    return lyrotest::runProcess(kExe, args, input);
}

// The arguments in brackets, so that empty and spaced ones show in a trace.
inline std::string describe(const std::vector<std::string> &args) {
    std::string text;
    for (const auto &a : args) text += "[" + a + "] ";
    return text;
}

// A call that ends with `exitCode`, exactly `err` on standard error and
// nothing on standard output.
inline void expectOnlyError(const std::vector<std::string> &args, int exitCode, const std::string &err) {
    SCOPED_TRACE(describe(args));
    auto r = runIndexer(args);
    EXPECT_EQ(r.exitCode, exitCode);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
}

} // namespace indexertest
