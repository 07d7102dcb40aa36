// Runs a program with an argument list (no shell) and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace lyrotest {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args`, feeding `input` on standard input.
ProcessResult runProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input = {});

} // namespace lyrotest
