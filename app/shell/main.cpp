#include "shell/data_command.h"
#include "vault/vault_command.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

namespace {
const char *const kTool = "LyroTonewright";
const char *const kVersion = LYRO_VERSION;
} // namespace

int main(int argc, char **argv) {
    // The data command looks at the raw arguments before any Qt object exists.
    const tonewright::CommandOutcome data =
        tonewright::runDataCommand(argc, argv, QString::fromLatin1(kTool), QString::fromLatin1(kVersion));
    if (data.handled) return data.exitCode;

    // The vault worker runs right after the application object exists, before any
    // name is set, and prints nothing but its one result.
    if (argc > 1 && std::strcmp(argv[1], "--session-vault") == 0) {
        tonewright::silenceQtMessages();
        QGuiApplication application(argc, argv);
        return tonewright::runSessionVaultCommand(QCoreApplication::arguments()).exitCode;
    }

    std::fputs("Lyro Tonewright " LYRO_VERSION ": the editor window is not built yet; "
               "available now: data encode|decode|stats FILE|- [--format json|gcf|auto], capabilities\n",
               stderr);
    return 1;
}
