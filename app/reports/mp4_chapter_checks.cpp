#include "reports/mp4_chapter_checks.h"

namespace tonewright {

namespace {

QVariantMap row(const QVariantMap &check, const char *name) {
    return check.value(QLatin1String(name)).toMap();
}

QString status(const QVariantMap &map) { return map.value(QStringLiteral("status")).toString(); }

bool passed(const QVariantMap &check, const char *name) { return status(row(check, name)) == QLatin1String("passed"); }

// Counts come back from QML as doubles: compare them as numbers.
bool countIs(const QVariantMap &model, double count) {
    bool ok = false;
    const double value = model.value(QStringLiteral("count")).toDouble(&ok);
    return ok && value == count;
}

} // namespace

bool mp4ChapterModelsDistinguished(const QVariantMap &check) {
    const QVariantMap layout = row(check, "containerLayout");
    bool list = false;
    bool track = false;
    for (const QVariant &entry : layout.value(QStringLiteral("chapterModels")).toList()) {
        const QVariantMap model = entry.toMap();
        const QString kind = model.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("nero-chpl") && countIs(model, 2)) list = true;
        if (kind == QLatin1String("quicktime-track-reference") && countIs(model, 1)) track = true;
    }
    const QVariantList streams = check.value(QStringLiteral("streams")).toList();
    return status(layout) == QLatin1String("passed") && list && track && streams.size() == 2 &&
           streams.constLast().toMap().value(QStringLiteral("chapterTrack")).toBool();
}

bool mp4ChapterTimelineAgrees(const QVariantMap &check) {
    return passed(check, "chapterTimeline") &&
           row(check, "chapterTimeline").value(QStringLiteral("entries")).toList().size() == 2;
}

bool mp4TextSamplesReadFromMedia(const QVariantMap &check) {
    const QVariantList samples = row(check, "chapterSamples").value(QStringLiteral("samples")).toList();
    return passed(check, "chapterSamples") && samples.size() == 2 &&
           samples.constFirst().toMap().value(QStringLiteral("title")).toString() == QLatin1String("Opening") &&
           samples.constLast().toMap().value(QStringLiteral("title")).toString() == QLatin1String("Middle");
}

bool mp4SamplesNestedInAtomTree(const QVariantList &nodes) {
    qsizetype sampleMap = -1;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QVariantMap node = nodes.at(i).toMap();
        const QString label = node.value(QStringLiteral("label")).toString();
        if (label.startsWith(QLatin1String("Chapter sample map"))) sampleMap = i;
        bool ok = false;
        const double parent = node.value(QStringLiteral("parent")).toDouble(&ok);
        if (sampleMap >= 0 && ok && parent == double(sampleMap) && label.startsWith(QLatin1String("Chapter 1: Opening")))
            return true;
    }
    return false;
}

bool mp4WholeFileChecksPassed(const QVariantMap &check) {
    return passed(check, "container") && passed(check, "audioDecode") &&
           status(row(check, "metadata")) == QLatin1String("admitted") &&
           check.value(QStringLiteral("status")).toString() == QLatin1String("checks-passed");
}

} // namespace tonewright
