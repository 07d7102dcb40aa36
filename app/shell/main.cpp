#include "shell/data_command.h"

#include <cstdio>

namespace {
const char *const kTool = "LyroTonewright";
const char *const kVersion = LYRO_VERSION;
} // namespace

int main(int argc, char **argv) {
    // The data command looks at the raw arguments before any Qt object exists.
    const tonewright::CommandOutcome data =
        tonewright::runDataCommand(argc, argv, QString::fromLatin1(kTool), QString::fromLatin1(kVersion));
    if (data.handled) return data.exitCode;

    std::fputs("Lyro Tonewright " LYRO_VERSION ": the editor window is not built yet; "
               "available now: data encode|decode|stats FILE|- [--format json|gcf|auto], capabilities\n",
               stderr);
    return 1;
}
