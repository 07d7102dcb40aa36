// Opens the audio file named by its argument, says "ready" and saves a new
// title into it in place, so a test can kill it at any moment of the save.
#include "worker/container_save.h"
#include "worker/file_opening.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const tonewright::FileResult opened = tonewright::inspectForOpen(path, tonewright::makeCancelFlag());
    if (!opened.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.message));
        return 1;
    }
    QVariantMap draft = opened.file.fieldModel;
    draft.insert(QStringLiteral("title"), QString::fromLocal8Bit(argv[2]));
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const tonewright::FileResult saved = tonewright::saveMediaFile(opened.file, draft, opened.file.path, true,
                                                                   tonewright::WriteOptions{},
                                                                   tonewright::makeCancelFlag());
    if (!saved.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(saved.message));
        return 1;
    }
    return 0;
}
