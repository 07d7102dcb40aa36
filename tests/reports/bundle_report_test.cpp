// The bundle report's own pieces: its control finder's search order over a
// small item tree, and a fixture that cannot find ffmpeg. The full run and
// the fixture's audio are judged from outside by ReportBundle.
#include "reports/bundle_report.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QQuickItem>
#include <QTemporaryDir>

using namespace tonewright;

namespace {

QQuickItem *item(const char *name, QQuickItem *visualParent, QObject *owner) {
    auto *made = new QQuickItem;
    made->setObjectName(QString::fromLatin1(name));
    made->setParent(owner);
    made->setParentItem(visualParent);
    return made;
}

} // namespace

TEST(BundleReport, FinderSearchOrder) {
    // root ── a (owned and shown by root) ── deep "twin"
    //      └─ lent (shown under root, owned by a)
    // a also owns a plain object "twin", and shows "lent" under root.
    QQuickItem root;
    root.setObjectName(QStringLiteral("root"));
    QQuickItem *a = item("a", &root, &root);
    QQuickItem *deep = item("twin", a, a);
    auto *plain = new QObject(a);
    plain->setObjectName(QStringLiteral("plain"));
    QQuickItem *lent = item("lent", &root, a);
    QQuickItem *shown = item("shown", &root, nullptr);

    EXPECT_EQ(findObjectByObjectName(&root, QStringLiteral("root")), &root);
    EXPECT_EQ(findObjectByObjectName(&root, QStringLiteral("missing")), nullptr);
    EXPECT_EQ(findObjectByObjectName(nullptr, QStringLiteral("root")), nullptr);
    EXPECT_EQ(findObjectByObjectName(&root, QStringLiteral("twin")), deep);
    EXPECT_EQ(findObjectByObjectName(&root, QStringLiteral("plain")), plain);
    EXPECT_EQ(findObjectByObjectName(&root, QStringLiteral("lent")), lent);
    // An item with no owner is still reached through the visual tree.
    EXPECT_EQ(findObjectByObjectName(&root, QStringLiteral("shown")), shown);

    // Object children before visual ones: an owned plain object beats a
    // visual child of the same name that the root does not own.
    auto *first = new QObject(lent);
    first->setObjectName(QStringLiteral("same"));
    QQuickItem *later = item("same", lent, nullptr);
    EXPECT_EQ(findObjectByObjectName(lent, QStringLiteral("same")), first);
    delete first;
    EXPECT_EQ(findObjectByObjectName(lent, QStringLiteral("same")), later);
    delete later;
    delete shown;
}

TEST(BundleReport, FixtureWithoutFfmpegLeavesOnlyItsFolders) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", temporary.filePath(QStringLiteral("no-tools")).toUtf8());
    const QString bundle = temporary.filePath(QStringLiteral("Studio.lyro"));
    const bool made = makeBundleFixture(bundle);
    qputenv("PATH", path);
    EXPECT_FALSE(made);
    QStringList entries;
    QDirIterator it(bundle, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) entries.append(QDir(bundle).relativeFilePath(it.next()));
    entries.sort();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("automation"), QStringLiteral("capture"),
                                    QStringLiteral("original-media")}));
}
