// The karaoke provider code and file names built from tags. The provider
// members keep no state: every read works from the draft and the file's
// report as they are now.
#include "document/audio_document.h"

#include "worker/provider_catalog.h"
#include "worker/provider_naming.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Reads a karaoke provider code from the custom tag rows and builds a file name from a template.
// The code shown, the warning and the write gate all start from providerValues(), so they judge
// the same values; the filename preview and its error both come from filenameReply(). A new code
// enters the draft through setCustomValues(), guarded by karaokeProviderWritable(). The filename
// path ends in a signal carrying a proposed URL, so nothing is renamed or written here.
const QString kProviderName = QStringLiteral("KARAOKE_PROVIDER");
// Also used as a list index: removeAt(8) spares entries 0 to 7, so filenameFormats has to begin
// with exactly this many built-in templates.
constexpr qsizetype kBuiltInTemplates = 8;
constexpr qsizetype kRememberedTemplates = 20;
// 8 + 20 = 28 entries; a 29th triggers one removal.
constexpr qsizetype kOfferedTemplates = kBuiltInTemplates + kRememberedTemplates;

} // namespace

bool AudioDocument::isProviderName(const QString &name) const {
    // The style comes from the current report, so the answer belongs to the loaded file's tag and
    // not to the name alone.
    return tonewright::providerTagKey(name, metadataDetails().value(QStringLiteral("customNameStyle")).toString());
}

QVariantList AudioDocument::providerValues() const {
    return tonewright::providerCustomField(draft, metadataDetails());
}

QString AudioDocument::karaokeProvider() const {
    const QVariantList values = providerValues();
    // Two values give an empty code even when they agree, so an ambiguous tag shows no provider
    // instead of the first one found.
    return values.size() == 1 ? tonewright::normalizeProviderCode(values.first().toString()) : QString();
}

bool AudioDocument::karaokeProviderWritable() const {
    if (!loaded() || sourceLocked() || chapterRepairStaged() ||
        !metadataDetails().value(QStringLiteral("customWritable")).toBool())
        return false;
    const QVariantList values = providerValues();
    if (values.size() > 1) return false;
    // A lone value that is no provider code blocks editing, because setting a code would replace
    // it. Having no value at all passes: the first code may be added.
    if (values.size() == 1 && tonewright::normalizeProviderCode(values.first().toString()).isEmpty()) return false;
    for (const QVariant &entry : customFields()) {
        const QVariantMap row = entry.toMap();
        if (isProviderName(row.value(QStringLiteral("key")).toString()) &&
            row.value(QStringLiteral("readOnly")).toBool())
            return false;
    }
    return true;
}

QString AudioDocument::karaokeProviderWarning() const {
    if (!loaded()) return {};
    const QVariantList values = providerValues();
    // Tested before the general check, which fails for these same cases; in the other order the
    // user would lose the hint where to look.
    if (values.size() > 1 ||
        (values.size() == 1 && tonewright::normalizeProviderCode(values.first().toString()).isEmpty()))
        return QStringLiteral("Existing provider values need review in More → Custom Fields. They are preserved.");
    if (!karaokeProviderWritable())
        return QStringLiteral("Provider editing is unavailable for this tag. Existing data is preserved.");
    return {};
}

QString AudioDocument::karaokeProviderSuggestion() const {
    if (!loaded()) return {};
    // Only the last suffix is cut: "SC12.live.mp3" is examined as "SC12.live". The result is an
    // offer and does not touch the draft.
    return tonewright::providerFromFileName(QFileInfo(filePath()).completeBaseName());
}

QVariantList AudioDocument::karaokeProviders() const { return tonewright::karaokeProviderCatalog(); }

bool AudioDocument::setKaraokeProvider(QString code) {
    if (busy() || !karaokeProviderWritable()) return false;
    const QString normalized = tonewright::normalizeProviderCode(code);
    // Blank and unusable input both normalize to nothing, so the trimmed input tells them apart:
    // blank asks for removal and goes on as an empty list, anything else is refused.
    if (!code.trimmed().isEmpty() && normalized.isEmpty()) {
        setStatus(QStringLiteral("Provider rejected."),
                  QStringLiteral("Use 1–3 letters or digits. The accepted draft was preserved."));
        return false;
    }
    return setCustomValues(kProviderName, normalized.isEmpty() ? QVariantList{} : QVariantList{normalized});
}

void AudioDocument::setFilenameFormat(const QString &format) {
    if (format == filenameFormat) return;
    filenameFormat = format;
    emit filenameChanged();
}

QVariantMap AudioDocument::filenameReply() const {
    // Built from fields(), so the name follows edits in the draft before they are saved.
    return tonewright::providerFilenamePreview(tonewright::karaokeProviderOf(fields(), metadataDetails()),
                                               filenameFormat, fileExtension());
}

QString AudioDocument::filenamePreview() const {
    return loaded() ? filenameReply().value(QStringLiteral("filename")).toString() : QString();
}

QString AudioDocument::filenameError() const {
    return loaded() ? filenameReply().value(QStringLiteral("error")).toString() : QString();
}

void AudioDocument::requestSaveFilenameAs() {
    if (!loaded() || busy()) return;
    if (!metadataSaveAllowed()) {
        setStatus(saveBlockedStatus(), QString());
        return;
    }
    const QVariantMap reply = filenameReply();
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        setStatus(QStringLiteral("Check the filename format."), reply.value(QStringLiteral("error")).toString());
        return;
    }
    if (persistSettings) {
        QSettings store;
        store.setValue(QStringLiteral("filename/format"), filenameFormat);
        QStringList remembered = store.value(QStringLiteral("filename/customFormats")).toStringList();
        // Removing before prepending moves a reused template to the front without a duplicate.
        // With 20 others stored, the list grows to 21 and mid() drops the last.
        remembered.removeAll(filenameFormat);
        remembered.prepend(filenameFormat);
        store.setValue(QStringLiteral("filename/customFormats"), remembered.mid(0, kRememberedTemplates));
        if (!filenameFormats.contains(filenameFormat)) filenameFormats.append(filenameFormat);
        // The oldest remembered template makes room; the built-in ones stay.
        if (filenameFormats.size() > kOfferedTemplates) filenameFormats.removeAt(kBuiltInTemplates);
        emit filenameChanged();
    }
    const QDir folder = QFileInfo(filePath()).absoluteDir();
    emit saveFilenameAsRequested(QUrl::fromLocalFile(folder.filePath(reply.value(QStringLiteral("filename")).toString())));
}

void AudioDocument::useFilename() {
    if (busy() || !loaded() || sourceLocked() || chapterRepairStaged()) return;
    QString base = QFileInfo(filePath()).completeBaseName();
    if (!tonewright::providerFromFileName(base).isEmpty()) {
        const qsizetype open = base.indexOf(QLatin1Char('['));
        const qsizetype close = base.indexOf(QLatin1Char(']'));
        // Both brackets go, hence the + 1: in "[SC] Artist - Title" the pair sits at 0 and 3, so 4
        // characters are removed. A closing bracket before the opening one leaves the name as it
        // is.
        if (open >= 0 && close >= open) base.remove(open, close - open + 1);
        base = base.trimmed();
    }
    const QString separator = QStringLiteral(" - ");
    const qsizetype at = base.indexOf(separator);
    // Text must stand on both sides of the separator. "Artist - " has it at 6, and 6 + 3 is not
    // below the length 9, so it is refused. The first separator wins: "A - B - C" gives the title
    // "B - C".
    if (at > 0 && at + separator.size() < base.size()) {
        setField(QStringLiteral("artist"), base.left(at).trimmed());
        setField(QStringLiteral("title"), base.mid(at + separator.size()).trimmed());
        setStatus(QStringLiteral("Artist and title filled from the filename. Review before saving."), QString());
        return;
    }
    setStatus(QStringLiteral("Use a filename like Artist - Title to fill both fields."), QString());
}
