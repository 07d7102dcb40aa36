// The body of the helper programs the kill tests start and kill mid-save:
// opens the file named by the first argument, sets its title to the second
// and saves it in place with `save`, as the editor would.
#pragma once

#include "media/file_opening.h"

#include <cstdio>
#include <functional>

namespace savetest {

using TitleSave = std::function<tonewright::FileResult(const tonewright::FileSnapshot &, const QVariantMap &draft)>;

// Exit status 0 on success, 1 with the failure sentence on stderr, 2 for a
// wrong call. With `announce`, says "ready" once the file is open so the test
// knows the save has begun.
inline int runTitleSave(int argc, char **argv, bool announce, const TitleSave &save) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE TITLE\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const tonewright::FileResult opened = tonewright::inspectForOpen(path, tonewright::makeCancelFlag());
    if (!opened.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.message));
        return 1;
    }
    QVariantMap draft = opened.file.fieldModel;
    draft.insert(QStringLiteral("title"), QString::fromLocal8Bit(argv[2]));
    if (announce) {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    }
    const tonewright::FileResult saved = save(opened.file, draft);
    if (!saved.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(saved.message));
        return 1;
    }
    return 0;
}

} // namespace savetest
