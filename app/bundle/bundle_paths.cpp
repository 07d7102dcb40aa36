#include "bundle/bundle_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace tonewright {

QString resolveBundlePath(const RecordingBundle &bundle, const QString &bundlePath) {
    if (bundle.rootPath.isEmpty()) return {};
    if (bundlePath.isEmpty() || bundlePath.size() > kMaxBundlePathChars) return {};
    if (bundlePath.contains(QChar(u'\0')) || bundlePath.contains(u'\\')) return {};
    if (!QDir::isRelativePath(bundlePath)) return {};
    const QStringList parts = bundlePath.split(u'/', Qt::KeepEmptyParts);
    for (const QString &part : parts)
        if (part.isEmpty() || part == u"." || part == u"..") return {};
    // Each step is checked on its own, so no link anywhere on the way is followed.
    QString joined = bundle.rootPath;
    for (const QString &part : parts) {
        joined = QDir(joined).filePath(part);
        if (QFileInfo(joined).isSymLink()) return {};
    }
    const QFileInfo info(joined);
    if (!info.isFile() || !info.isReadable()) return {};
    return info.absoluteFilePath();
}

QJsonObject readBundleJson(const QString &path, QString &error) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxBundleJsonBytes) {
        error = QStringLiteral("Bundle JSON is unreadable or exceeds 1 MiB.");
        return {};
    }
    // Read one byte past the cap, so a file that grew after the size check is
    // still refused rather than parsed whole.
    const QByteArray bytes = file.read(kMaxBundleJsonBytes + 1);
    if (bytes.size() > kMaxBundleJsonBytes) {
        error = QStringLiteral("Bundle JSON is unreadable or exceeds 1 MiB.");
        return {};
    }
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("Invalid bundle JSON.");
        return {};
    }
    return document.object();
}

} // namespace tonewright
