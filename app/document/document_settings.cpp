// The fourteen settings, the filename templates, and their store.
#include "document/audio_document.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Keeps the settings and the filename templates usable on their way between the store, the
// interface and the audio output. Stored and incoming settings both pass through coercedSetting(),
// and setSetting() ignores keys that settingKeys() does not list. Loading lays stored values over
// the defaults; a change goes to memory, then to the store, then to the parts that depend on it.
// Without persistSettings the same paths work on memory alone.
constexpr int kMaxTemplateBytes = 512;
constexpr qsizetype kRememberedTemplates = 20;

const QStringList &settingKeys() {
    static const QStringList keys{
        QStringLiteral("backupBeforeWrite"), QStringLiteral("confirmWrite"),
        QStringLiteral("confirmBatchWrite"), QStringLiteral("confirmRename"),
        QStringLiteral("renamePairedCdg"),   QStringLiteral("verifyAfterWrite"),
        QStringLiteral("preventEmptyWrite"), QStringLiteral("warnCdg"),
        QStringLiteral("preserveModifiedTime"), QStringLiteral("showSpectrum"),
        QStringLiteral("reducedMotion"),     QStringLiteral("increasedContrast"),
        QStringLiteral("fontAdjustment"),    QStringLiteral("defaultVolume"),
    };
    return keys;
}

bool usableTemplate(const QString &text) {
    // Counts UTF-8 bytes, not characters: 512 ASCII letters fit, but only 256 letters of two
    // bytes.
    return !text.isEmpty() && text.toUtf8().size() <= kMaxTemplateBytes;
}

QString storeKey(const QString &key) { return QStringLiteral("guards/") + key; }

} // namespace

QVariantMap AudioDocument::defaultSettings() {
    return {
        {QStringLiteral("backupBeforeWrite"), true},   {QStringLiteral("confirmWrite"), true},
        {QStringLiteral("confirmBatchWrite"), true},   {QStringLiteral("confirmRename"), true},
        {QStringLiteral("renamePairedCdg"), true},     {QStringLiteral("verifyAfterWrite"), true},
        {QStringLiteral("preventEmptyWrite"), true},   {QStringLiteral("warnCdg"), true},
        {QStringLiteral("preserveModifiedTime"), false}, {QStringLiteral("showSpectrum"), true},
        {QStringLiteral("reducedMotion"), false},      {QStringLiteral("increasedContrast"), false},
        {QStringLiteral("fontAdjustment"), 4},         {QStringLiteral("defaultVolume"), 25},
    };
}

// Integers clamp to their range; a text that is no number reads as 0. Every
// other setting is a bool, converted rather than refused.
QVariant AudioDocument::coercedSetting(const QString &key, const QVariant &value) {
    if (key == QLatin1String("defaultVolume") || key == QLatin1String("fontAdjustment")) {
        const bool volume = key == QLatin1String("defaultVolume");
        bool ok = false;
        double number = value.toDouble(&ok);
        // NaN needs its own test, because clamp() would let it through and its conversion to int
        // is undefined.
        if (!ok || std::isnan(number)) number = 0;
        const double low = volume ? 0 : -4;
        const double high = volume ? 100 : 12;
        // Clamping comes before the conversion, so a huge number cannot overflow int. A volume of
        // 150 becomes 100, a font adjustment of -9 becomes -4, and 3.9 is cut to 3.
        return int(std::clamp(number, low, high));
    }
    return value.toBool();
}

void AudioDocument::loadSettings() {
    if (persistSettings) {
        QSettings store;
        const QString format = store.value(QStringLiteral("filename/format")).toString();
        // An unusable stored template leaves the current one in force.
        if (usableTemplate(format)) filenameFormat = format;
        const QStringList remembered = store.value(QStringLiteral("filename/customFormats")).toStringList();
        for (const QString &text : remembered.mid(0, kRememberedTemplates))
            if (usableTemplate(text) && !filenameFormats.contains(text)) filenameFormats.append(text);
    }
    // The defaults must be in place before the loop, which falls back on them for keys the store
    // lacks.
    settings = defaultSettings();
    if (persistSettings) {
        QSettings store;
        for (const QString &key : settingKeys())
            settings.insert(key, coercedSetting(key, store.value(storeKey(key), settings.value(key))));
    }
}

void AudioDocument::setSetting(QString key, QVariant value) {
    if (busy() || !settingKeys().contains(key)) return;
    const QVariant coerced = coercedSetting(key, value);
    // Compared after coercion: asking for volume 150 when it is already 100 writes and signals
    // nothing.
    if (coerced == settings.value(key)) return;
    settings.insert(key, coerced);
    if (persistSettings) QSettings().setValue(storeKey(key), coerced);
    if (key == QLatin1String("defaultVolume")) {
        // Maps the percentage to the 0 to 1 range of the output, so 25 becomes 0.25.
        audioOutput.setVolume(std::clamp(float(coerced.toInt()) / 100.0f, 0.0f, 1.0f));
        emit volumeChanged();
    }
    updateSpectrumFeed();
    emit settingsChanged();
}

void AudioDocument::restoreSettings() {
    if (busy()) return;
    const QVariantMap defaults = defaultSettings();
    // Goes through setSetting(), so values that differ are stored, applied and announced, and
    // those already at their default return early.
    for (const QString &key : settingKeys()) setSetting(key, defaults.value(key));
}
