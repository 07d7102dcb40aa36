// The admitted extensions and the built-in provider catalog.
#include "worker/provider_catalog.h"

#include "media/audio_formats.h"

#include "names/filename.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WorkerFoundationCatalog, ExtensionsMatchTheFilenameTemplates) {
    const QStringList extensions = tonewright::supportedAudioExtensions();
    // This is an ASSERT because first(), last() and at() below need a filled list.
    ASSERT_EQ(extensions.size(), 30);
    EXPECT_EQ(extensions.first(), QStringLiteral("mp3"));
    EXPECT_EQ(extensions.last(), QStringLiteral("tak"));
    EXPECT_FALSE(extensions.contains(QStringLiteral("WAV"))); // callers lower-case first
    // Comparing by index checks the order as well as the contents, so an extension added to one
    // list has to take the same place in the other.
    for (std::size_t i = 0; i < filename::kSupportedExtensions.size(); ++i)
        EXPECT_EQ(extensions.at(static_cast<qsizetype>(i)).toStdString(), filename::kSupportedExtensions[i]);
}

TEST(WorkerFoundationProviderCatalog, ThirtySevenProvidersInCatalogOrder) {
    const QVariantList catalog = tonewright::karaokeProviderCatalog();
    ASSERT_EQ(catalog.size(), 37);
    EXPECT_EQ(catalog.first().toMap().value(QStringLiteral("code")), QStringLiteral("SC"));
    EXPECT_EQ(catalog.last().toMap().value(QStringLiteral("code")), QStringLiteral("BKD"));
    // A QVariantMap returns its keys sorted, so this list has to stay alphabetical.
    const QStringList members{"basis", "code", "evidence", "kind", "name", "note", "source"};
    QSet<QString> codes;
    for (const QVariant &entry : catalog) {
        const QVariantMap provider = entry.toMap();
        EXPECT_EQ(provider.keys(), members);
        // A member without content must still be a string, not null or absent.
        for (const QVariant &value : provider) EXPECT_EQ(value.typeId(), QMetaType::QString);
        EXPECT_FALSE(provider.value(QStringLiteral("source")).toString().isEmpty());
        EXPECT_FALSE(provider.value(QStringLiteral("evidence")).toString().isEmpty());
        codes.insert(provider.value(QStringLiteral("code")).toString());
    }
    // The set drops duplicates, so 37 entries here mean that no two providers share a code.
    EXPECT_EQ(codes.size(), 37);
}

TEST(WorkerFoundationProviderCatalog, LoadedOnceEvenFromTwoThreads) {
    // Each thread fills its own variable and both are read only after the joins, so the test adds
    // no race of its own.
    QVariantList first;
    QVariantList second;
    std::thread a([&] { first = tonewright::karaokeProviderCatalog(); });
    std::thread b([&] { second = tonewright::karaokeProviderCatalog(); });
    a.join();
    b.join();
    ASSERT_EQ(first.size(), 37);
    EXPECT_EQ(first, second);
    // One load: both calls hand out the same shared list, and so does a third.
    EXPECT_EQ(first.constData(), second.constData());
    // Equal data addresses mean shared storage, whereas separate loads would give equal lists at
    // different addresses. constData() does not detach, so looking does not cause a copy.
    EXPECT_EQ(tonewright::karaokeProviderCatalog().constData(), first.constData());
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/karaoke/karaoke-providers.json")));
}

} // namespace
