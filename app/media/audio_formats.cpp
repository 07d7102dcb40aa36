/*
 * Decides which audio files are admitted, and maps between extensions and format names. Admission
 * looks at the path, suffix and size without reading the content. The format lookups are fixed
 * tables whose names are compared case-sensitively, while path suffixes are lower-cased before
 * they are looked up. A new extension may therefore need an entry in several of the tables here.
 */
#include "media/audio_formats.h"

#include <QFileInfo>

namespace tonewright {

namespace {

// The suffix is the text after the last dot: "mix.v2.MP3" gives "mp3", and a name without a dot
// gives an empty string.
QString suffixOf(const QString &path) { return QFileInfo(path).suffix().toLower(); }

} // namespace

// The list is built anew on each call and searched linearly by admitAudioFile.
QStringList supportedAudioExtensions() {
    return {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("m4b"),
            QStringLiteral("mp4"), QStringLiteral("aac"),  QStringLiteral("wav"), QStringLiteral("wave"),
            QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("aifc"), QStringLiteral("ogg"),
            QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("spx"), QStringLiteral("ape"),
            QStringLiteral("mpc"), QStringLiteral("mp+"),  QStringLiteral("wv"),  QStringLiteral("wma"),
            QStringLiteral("asf"), QStringLiteral("caf"),  QStringLiteral("dsf"), QStringLiteral("dff"),
            QStringLiteral("mp2"), QStringLiteral("ac3"),  QStringLiteral("eac3"), QStringLiteral("ec3"),
            QStringLiteral("tta"), QStringLiteral("tak")};
}

// The tests run in order and the first that fails supplies the message. The link test is needed
// because isFile() follows links, so a link to a regular file would pass it.
QString admitAudioFile(const QString &path) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return QStringLiteral("Choose a regular audio file, not a shortcut or symbolic link.");
    if (!supportedAudioExtensions().contains(info.suffix().toLower()))
        return QStringLiteral("Choose a supported audio file.");
    // An empty file is refused; sizes from 1 byte up to and including kMaxAudioFileBytes pass.
    if (info.size() < 1 || info.size() > kMaxAudioFileBytes)
        return QStringLiteral("Choose an audio file smaller than 4 GiB.");
    return {};
}

// Judges by the extension alone. Both "eac3" and "ec3" give "EAC3", and an extension without an
// entry gives an empty string.
QString elementaryFormatForExtension(const QString &path) {
    static const QMap<QString, QString> kFormats{{QStringLiteral("mp3"), QStringLiteral("MP3")},
                                                 {QStringLiteral("mp2"), QStringLiteral("MP2")},
                                                 {QStringLiteral("tta"), QStringLiteral("TTA")},
                                                 {QStringLiteral("ac3"), QStringLiteral("AC3")},
                                                 {QStringLiteral("eac3"), QStringLiteral("EAC3")},
                                                 {QStringLiteral("ec3"), QStringLiteral("EAC3")}};
    return kFormats.value(suffixOf(path));
}

// These names must stay in step with the values of elementaryFormatForExtension. The comparison is
// exact, so "mp3" is false.
bool isElementaryStreamFormat(const QString &format) {
    return format == QLatin1String("MP3") || format == QLatin1String("MP2") || format == QLatin1String("AC3") ||
           format == QLatin1String("EAC3") || format == QLatin1String("TTA");
}

// Several formats can share an extension: "ogg" and "oga" stand under Vorbis, Opus and Speex, so
// an extension does not identify the content. The table is built on first use and the reference
// stays valid afterwards. Keys are matched exactly, including their mixed case, such as "Flac" and
// "TTA".
const QMap<QString, QStringList> &formatExtensionTable() {
    static const QMap<QString, QStringList> kTable{
        {QStringLiteral("Aac"), {QStringLiteral("aac")}},
        {QStringLiteral("Flac"), {QStringLiteral("flac")}},
        {QStringLiteral("Mp4"), {QStringLiteral("mp4"), QStringLiteral("m4a"), QStringLiteral("m4b")}},
        {QStringLiteral("Wav"), {QStringLiteral("wav"), QStringLiteral("wave")}},
        {QStringLiteral("Aiff"), {QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("aifc")}},
        {QStringLiteral("Vorbis"), {QStringLiteral("ogg"), QStringLiteral("oga")}},
        {QStringLiteral("Opus"), {QStringLiteral("opus"), QStringLiteral("ogg"), QStringLiteral("oga")}},
        {QStringLiteral("Speex"), {QStringLiteral("spx"), QStringLiteral("ogg"), QStringLiteral("oga")}},
        {QStringLiteral("Ape"), {QStringLiteral("ape")}},
        {QStringLiteral("Mpc"), {QStringLiteral("mpc"), QStringLiteral("mp+")}},
        {QStringLiteral("WavPack"), {QStringLiteral("wv")}},
        {QStringLiteral("Asf"), {QStringLiteral("wma"), QStringLiteral("asf")}},
        {QStringLiteral("Caf"), {QStringLiteral("caf")}},
        {QStringLiteral("Dsf"), {QStringLiteral("dsf")}},
        {QStringLiteral("Dff"), {QStringLiteral("dff")}},
        {QStringLiteral("Tak"), {QStringLiteral("tak")}},
        {QStringLiteral("TTA"), {QStringLiteral("tta")}},
        {QStringLiteral("MP2"), {QStringLiteral("mp2")}},
        {QStringLiteral("AC3"), {QStringLiteral("ac3")}},
        {QStringLiteral("EAC3"), {QStringLiteral("eac3"), QStringLiteral("ec3")}}};
    return kTable;
}

} // namespace tonewright
