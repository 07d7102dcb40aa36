// Runs one chapter-list repair copy from a plan saved as JSON, so a test can
// kill the writer at any moment: mp4_copy_kill_helper PLAN.json DESTINATION.
#include "media/mp4_chapter_copy.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    QFile planFile(QString::fromLocal8Bit(argv[1]));
    if (!planFile.open(QIODevice::ReadOnly)) return 2;
    const QVariantMap plan = QJsonDocument::fromJson(planFile.readAll()).object().toVariantMap();
    const auto result =
        tonewright::saveMp4ChapterListCopy(plan, QString::fromLocal8Bit(argv[2]), tonewright::makeCancelFlag());
    if (!result.ok) std::fprintf(stderr, "%s\n", result.message.toUtf8().constData());
    return result.ok ? 0 : 1;
}
