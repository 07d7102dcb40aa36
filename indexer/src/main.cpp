// lyro-indexer: builds, publishes and searches karaoke song indexes, and runs
// the structured data commands.
#include "indexer_main.h"

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    // A closed pipe on standard output must come back as a write error to
    // report, not end the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv, argv + argc);
    auto outcome = indexer::indexer_main(args);
    if (!outcome) {
        indexer::write_error_line(outcome.error());
        return indexer::kExitFailure;
    }
    return *outcome;
}
