// Runs a program with an argument list (no shell) and collects what it printed.
// Shared by every test that starts a whole program (Tagmason's fixtures, Lyro's commands).
#pragma once

#include <string>
#include <vector>

namespace lyrotest {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args`, feeding `input` on standard input. With
// `stdoutPath`, standard output goes to that file (e.g. /dev/full) instead of
// being collected.
ProcessResult runProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input = {}, const std::string &stdoutPath = {});

} // namespace lyrotest
