// One save in place, as the editor runs it, for the test that kills a writer
// at random moments: opens the file, sets its title and saves with a backup
// and the read-back. Exit status 0 on success; the failure sentence otherwise.
#include "worker/elementary_save.h"
#include "worker/file_opening.h"

#include <cstdio>

int main(int argc, char **argv) {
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
    const tonewright::FileResult saved =
        tonewright::saveInPlace(opened.file, draft, tonewright::WriteOptions{}, tonewright::makeCancelFlag());
    if (!saved.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(saved.message));
        return 1;
    }
    return 0;
}
