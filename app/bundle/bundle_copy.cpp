#include "bundle/bundle_copy.h"

#include "base/file_publish.h"
#include "bundle/bundle_documents.h"
#include "bundle/bundle_job_probe.h"
#include "bundle/bundle_opening.h"
#include "bundle/bundle_paths.h"
#include "bundle/bundle_validation.h"
#include "bundle/file_digest.h"
#include "media/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tonewright {

namespace {

BundleJobResult failedCopy(const QString &message) {
    BundleJobResult result;
    result.message = message;
    return result;
}

// A new ".lyro" name in an existing folder that is neither the bundle nor
// inside it, compared on resolved paths so that no link or spelling of a
// folder gets the copy into the bundle it copies.
bool isNewBundleDestination(const RecordingBundle &bundle, const QFileInfo &target) {
    if (target.suffix().toLower() != QLatin1String("lyro") || target.exists() || target.isSymLink()) return false;
    const QFileInfo parent(target.absolutePath());
    if (!parent.isDir()) return false;
    const QString folder = parent.canonicalFilePath();
    // A bundle folder that is gone holds nothing; the fingerprint reports it.
    const QString root = QFileInfo(bundle.rootPath).canonicalFilePath();
    if (folder.isEmpty()) return false;
    return root.isEmpty() || (folder != root && !folder.startsWith(root + QLatin1Char('/')));
}

// Copies one fingerprinted file into the stage, hashing what it copies; an
// empty text when the copy holds exactly the bytes taken at opening.
QString copyBundleFile(const RecordingBundle &bundle, const BundleFile &entry, const QDir &stage,
                       const CancelFlag &cancel) {
    const QString source = resolveBundlePath(bundle, entry.path);
    const QString targetPath = stage.filePath(entry.path);
    if (source.isEmpty() || !stage.mkpath(QFileInfo(targetPath).absolutePath()))
        return QStringLiteral("Cannot copy a bundle asset.");
    QFile input(source);
    QFile output(targetPath);
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("Cannot create a bundle asset copy.");
    reportBundleJobPoint(BundleJobPoint::CopyFileOpened, entry.path);

    Sha256 hash;
    qint64 count = 0;
    QByteArray piece(kBundleCopyPieceBytes, Qt::Uninitialized);
    while (!input.atEnd()) {
        if (isCancelled(cancel)) return QStringLiteral("Bundle copy cancelled.");
        const qint64 read = input.read(piece.data(), kBundleCopyPieceBytes);
        if (read <= 0 || output.write(piece.constData(), read) != read) return QStringLiteral("Bundle copy failed.");
        hash.add(piece.constData(), static_cast<std::size_t>(read));
        count += read;
        // A file that keeps growing is not copied without end.
        if (count > entry.size) return QStringLiteral("Bundle changed while copying.");
    }
    const auto digest = hash.finish();
    if (count != entry.size || entry.sha256 != QByteArrayView(digest.data(), static_cast<qsizetype>(digest.size())) ||
        !output.flush())
        return QStringLiteral("Bundle changed while copying.");
    output.close();
    if (hashFileSha256(targetPath, cancel) != entry.sha256) return QStringLiteral("Bundle copy verification failed.");
    return {};
}

} // namespace

BundleJobResult saveBundleCopy(const RecordingBundle &bundle, const BundleMix &mix, const QString &destination,
                               const CancelFlag &cancel) {
    QString error;
    if (!validateBundleEdits(bundle, mix, error)) return failedCopy(error);
    const QFileInfo target(destination);
    if (!isNewBundleDestination(bundle, target))
        return failedCopy(QStringLiteral("Choose a new .lyro folder outside this bundle."));
    if (!fingerprintBundle(bundle, cancel))
        return failedCopy(QStringLiteral("Bundle changed or save cancelled. Reopen it."));

    // Removed with everything in it unless it becomes the destination. It is
    // given a new folder's mode at once, so that the published copy is not
    // left private as every temporary folder is.
    QTemporaryDir staging(QDir(target.absolutePath()).filePath(QStringLiteral(".tonewright-bundle-XXXXXX")));
    if (!staging.isValid() || !applyNewFolderMode(staging.path()))
        return failedCopy(QStringLiteral("Cannot stage a bundle copy."));
    const QDir stage(staging.path());
    for (const BundleFile &entry : bundle.files)
        if (const QString failure = copyBundleFile(bundle, entry, stage, cancel); !failure.isEmpty())
            return failedCopy(failure);

    const QJsonObject manifest = manifestJson(bundle, mix);
    const QJsonObject automation = automationJson(bundle, mix);

    const QString automationPath = stage.filePath(bundle.effectsPath);
    const QString manifestPath = stage.filePath(QStringLiteral("manifest.json"));
    if (!stage.mkpath(QFileInfo(automationPath).absolutePath()) || !writeJsonFile(automationPath, automation) ||
        !writeJsonFile(manifestPath, manifest))
        return failedCopy(QStringLiteral("Cannot save the edit plan."));

    QString manifestError;
    QString automationError;
    const QJsonObject manifestBack = readBundleJson(manifestPath, manifestError);
    const QJsonObject automationBack = readBundleJson(automationPath, automationError);
    if (!manifestError.isEmpty() || !automationError.isEmpty() || manifestBack != manifest ||
        automationBack != automationJson(bundle, mix))
        return failedCopy(QStringLiteral("Bundle plan readback failed."));

    reportBundleJobPoint(BundleJobPoint::CopyBeforePublication, staging.path());
    if (!fingerprintBundle(bundle, cancel)) return failedCopy(QStringLiteral("Bundle changed before publication."));
    // Asked again: the destination may have appeared while the copy ran.
    const QString published = target.absoluteFilePath();
    if (QFileInfo::exists(published) || QFileInfo(published).isSymLink() || !publishWithoutReplacing(staging.path(), published))
        return failedCopy(QStringLiteral("Bundle destination already exists or publication failed."));
    staging.setAutoRemove(false);

    BundleJobResult result;
    result.ok = true;
    result.text = published;
    return result;
}

} // namespace tonewright
