// The fourteen settings, the filename templates, and the settings store:
// coercion, change signals, restoring, loading junk, and a document that
// must never touch the store.
#include "document_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

using documenttest::DocumentTest;

namespace {

class DocumentSettings : public DocumentTest {
protected:
    // The raw bytes of the store's file, or an empty array when it cannot be opened. A missing
    // file and an empty one look alike, so a caller must first make sure there is content.
    static QByteArray storeBytes() {
        QFile file(QSettings().fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Compared as a whole map, so a setting that is added, dropped or given another default fails
// several tests at once.
const QVariantMap kDefaults{
    {"backupBeforeWrite", true},     {"confirmWrite", true},       {"confirmBatchWrite", true},
    {"confirmRename", true},         {"renamePairedCdg", true},    {"verifyAfterWrite", true},
    {"preventEmptyWrite", true},     {"warnCdg", true},            {"preserveModifiedTime", false},
    {"showSpectrum", true},          {"reducedMotion", false},     {"increasedContrast", false},
    {"fontAdjustment", 4},           {"defaultVolume", 25},
};

TEST_F(DocumentSettings, StartFromTheDefaults) {
    auto document = makeDocument(true);
    EXPECT_EQ(document->settingsMap(), kDefaults);
    EXPECT_EQ(document->currentFilenameFormat(), "%a - %t");
    EXPECT_EQ(document->offeredFilenameFormats(),
              QStringList({"%a - %t", "%t - %a", "%n - %a - %t", "%a - %l - %n - %t", "%a - %t (%y)",
                           "%artist% - %title%", "%a - %t [%p]", "[%p] %a - %t"}));
    // Built directly instead of through makeDocument to see the starting volume: the setting
    // counts in percent, so 25 gives 0.25.
    AudioDocument unmuted(nullptr, true);
    EXPECT_FLOAT_EQ(float(unmuted.volume()), 0.25f);
}

// Each change on a fresh document: the value kept, its signals, and what the
// store holds afterwards.
TEST_F(DocumentSettings, ValuesAreCoercedAndOnlyChangesAreStored) {
    struct Case {
        const char *key;
        QVariant value;
        QVariant kept; // invalid: nothing changes
        double volume; // the output volume afterwards
    };
    // Volume is held to 0..100 and font adjustment to -4..12: 150 is kept as 100, -10 as -4. Text
    // that is no number becomes 0. Rows without a kept value either repeat the default, as 4.0
    // does for 4, or name an unknown setting.
    const std::vector<Case> cases{
        {"defaultVolume", 150, 100, 1.0},
        {"defaultVolume", -5, 0, 0.0},
        {"defaultVolume", "60", 60, 0.6},
        {"defaultVolume", "abc", 0, 0.0},
        {"fontAdjustment", 20, 12, 0.0},
        {"fontAdjustment", -10, -4, 0.0},
        {"fontAdjustment", 7.0, 7, 0.0},
        {"warnCdg", 0, false, 0.0},
        {"reducedMotion", 2, true, 0.0},
        {"confirmWrite", true, QVariant(), 0.0},
        {"defaultVolume", 25, QVariant(), 0.0},
        {"fontAdjustment", 4.0, QVariant(), 0.0},
        {"theme", "dark", QVariant(), 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.toString().toStdString());
        // A persisting document reads the store when it is built, so the last row's value must be
        // gone before this one starts.
        QSettings().clear();
        auto document = makeDocument(true);
        QSignalSpy changed(document.get(), &AudioDocument::settingsChanged);
        QSignalSpy volume(document.get(), &AudioDocument::volumeChanged);
        document->setSetting(c.key, c.value);
        QSettings store;
        if (!c.kept.isValid()) {
            EXPECT_EQ(changed.count(), 0);
            EXPECT_EQ(document->settingsMap(), kDefaults);
            EXPECT_TRUE(store.allKeys().isEmpty());
            continue;
        }
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(document->settingsMap().value(c.key), c.kept);
        // QVariant's == converts between number types, so 7.0 would pass for 7; comparing type ids
        // shows that the value was really coerced.
        EXPECT_EQ(document->settingsMap().value(c.key).typeId(), c.kept.typeId());
        EXPECT_EQ(document->settingsMap().size(), 14);
        EXPECT_EQ(store.value(QStringLiteral("guards/") + c.key), c.kept);
        // One key: the thirteen settings left alone are not written.
        EXPECT_EQ(store.allKeys().size(), 1);
        const bool volumeKey = QString::fromLatin1(c.key) == "defaultVolume";
        EXPECT_EQ(volume.count(), volumeKey ? 1 : 0);
        if (volumeKey) {
            EXPECT_NEAR(document->volume(), c.volume, 1e-6);
        }
    }
}

TEST_F(DocumentSettings, RestoringSignalsOncePerChangedSetting) {
    auto document = makeDocument(true);
    document->setSetting("reducedMotion", true);
    QSignalSpy changed(document.get(), &AudioDocument::settingsChanged);
    QSignalSpy volume(document.get(), &AudioDocument::volumeChanged);
    document->restoreSettings();
    // Fourteen settings are restored, but the one that differed is the one that signals. The
    // volume setting was at its default, so volumeChanged stays silent.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(volume.count(), 0);
    EXPECT_EQ(document->settingsMap(), kDefaults);
    // Restoring writes the default into the store instead of removing the key.
    EXPECT_EQ(QSettings().value("guards/reducedMotion"), false);

    document->setSetting("defaultVolume", 80);
    document->setSetting("warnCdg", false);
    changed.clear();
    volume.clear();
    document->restoreSettings();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(volume.count(), 1);
    EXPECT_NEAR(document->volume(), 0.25, 1e-6);
}

// What one document stores, the next one reads.
TEST_F(DocumentSettings, StoredValuesSurviveIntoTheNextDocument) {
    {
        auto document = makeDocument(true);
        document->setSetting("confirmWrite", false);
        document->setSetting("defaultVolume", 80);
        document->setSetting("fontAdjustment", -2);
    }
    // Built after the block has destroyed the first document, so it can know the values only from
    // the store.
    AudioDocument next(nullptr, true);
    QVariantMap expected = kDefaults;
    expected.insert("confirmWrite", false);
    expected.insert("defaultVolume", 80);
    expected.insert("fontAdjustment", -2);
    EXPECT_EQ(next.settingsMap(), expected);
    EXPECT_NEAR(next.volume(), 0.8, 1e-6);
}

// Junk in the store is coerced or ignored, never refused as a whole.
TEST_F(DocumentSettings, AStoreOfJunkIsCoercedOrIgnored) {
    QStringList remembered;
    for (int i = 0; i < 25; ++i) remembered.append(QStringLiteral("%t custom %1").arg(i));
    // Bytes count, not characters: 256 two-byte letters and one more byte.
    remembered[2] = QString(256, QChar(0x00E9)) + "x";
    // 256 letters of two bytes make 512, which is kept; the entry above has 513 and is dropped. At
    // 257 and 256 characters, both would pass a limit of 512 characters.
    remembered[4] = QString(256, QChar(0x00E9)); // exactly 512 bytes
    remembered[5] = "";
    remembered[6] = "%a - %t"; // a built-in one
    remembered[7] = remembered[8];
    {
        QSettings store;
        store.setValue("filename/customFormats", remembered);
        store.setValue("filename/format", "%n. %t");
        store.setValue("guards/defaultVolume", "abc");
        store.setValue("guards/fontAdjustment", 99);
        store.setValue("guards/warnCdg", "false");
        store.setValue("guards/showSpectrum", 0);
        store.setValue("guards/unknown", true);
    }
    AudioDocument document(nullptr, true);
    const QStringList formats = document.offeredFilenameFormats();
    // Of the first twenty: the 513-byte, the empty, the built-in and the
    // repeated entry are left out.
    EXPECT_EQ(formats.size(), 8 + 20 - 4);
    // Skips the eight built-in formats. Entry 2 is missing between 1 and 3, and entry 4 shows that
    // 512 bytes are still allowed.
    EXPECT_EQ(formats.mid(8, 4), QStringList({remembered[0], remembered[1], remembered[3], remembered[4]}));
    // Entries 20 to 24 lie past the limit of twenty and are not offered. The cut comes before the
    // filtering, so the four gaps are not filled from them.
    EXPECT_EQ(formats.last(), remembered[19]);
    // The current format need not be among the offered ones; this one is neither built in nor
    // remembered.
    EXPECT_EQ(document.currentFilenameFormat(), "%n. %t");
    EXPECT_EQ(document.volume(), 0.0);
    const QVariantMap settings = document.settingsMap();
    EXPECT_EQ(settings.size(), 14);
    EXPECT_EQ(settings.value("defaultVolume"), 0);
    EXPECT_EQ(settings.value("fontAdjustment"), 12);
    EXPECT_EQ(settings.value("warnCdg"), false);
    EXPECT_EQ(settings.value("showSpectrum"), false);
    EXPECT_EQ(settings.value("confirmWrite"), true);

    // The store: 25 templates, the third of 513 bytes.
    for (int i = 0; i < 25; ++i) remembered[i] = QStringLiteral("%a custom %1").arg(i);
    remembered[2] = QString(513, QChar(u'x'));
    QSettings().setValue("filename/customFormats", remembered);
    QSettings().setValue("filename/format", QString(513, QChar(u'y')));
    AudioDocument again(nullptr, true);
    // Eight built-in formats plus the first twenty entries, less the oversized one: 8 + 20 - 1 =
    // 27.
    EXPECT_EQ(again.offeredFilenameFormats().size(), 27);
    // A stored format of 513 bytes is too long, so the default takes its place.
    EXPECT_EQ(again.currentFilenameFormat(), "%a - %t");
    // The "abc" volume stored earlier is still there.
    EXPECT_EQ(again.volume(), 0.0);
}

// A document that does not persist starts from the defaults and never reads,
// writes or creates the store.
TEST_F(DocumentSettings, WithoutPersistenceTheStoreIsNeverTouched) {
    {
        auto document = makeDocument(false);
        document->setSetting("warnCdg", false);
        document->restoreSettings();
    }
    // Neither a change nor a restore may create the file, which can be seen only if the test
    // starts without one.
    EXPECT_FALSE(QFileInfo::exists(QSettings().fileName()));

    {
        // Each value differs from its default, so a document that read the store would give itself
        // away.
        QSettings store;
        store.setValue("guards/defaultVolume", 90);
        store.setValue("guards/confirmWrite", false);
        store.setValue("filename/format", "%t");
        store.setValue("filename/customFormats", QStringList{"%t custom"});
    }
    const QByteArray before = storeBytes();
    // Without this, two unreadable files would compare equal at the end.
    ASSERT_FALSE(before.isEmpty());
    AudioDocument document(nullptr, false);
    EXPECT_EQ(document.settingsMap(), kDefaults);
    EXPECT_NEAR(document.volume(), 0.25, 1e-6);
    EXPECT_EQ(document.currentFilenameFormat(), "%a - %t");
    EXPECT_EQ(document.offeredFilenameFormats().size(), 8);
    QSignalSpy changed(&document, &AudioDocument::settingsChanged);
    document.setSetting("confirmWrite", false);
    document.setSetting("defaultVolume", 5);
    // Settings still change and signal in memory; only the storing is left out.
    EXPECT_EQ(changed.count(), 2);
    document.restoreSettings();
    EXPECT_EQ(storeBytes(), before);
}

} // namespace
