/*
 * Carries settings and data folders from a former organisation identity to the current one, with a
 * receipt in the new settings marking the work as done. migrateLegacyIdentity switches the
 * application-wide identity to the old names just long enough to read the old settings and folder
 * paths, switches back, and takes a lock. Under that lock migrateLegacyDataRoot copies the roots
 * through staging folders, then the remembered settings are written, and the receipt comes last. A
 * failure before the receipt lets a later run try again, passing over new roots that already hold
 * data.
 */
#include "shell/identity_migration.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include <array>
#include <memory>
#include <vector>

namespace tonewright {

namespace {

// Lives in the new identity's settings; a changed key would make finished migrations run again.
const QString kReceiptKey = QStringLiteral("migration/vanteloIdentityV2");
// Two of these kinds can name the same folder on some platforms. The second pass then finds the
// new root filled and leaves it alone.
constexpr std::array kDataRootKinds{QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation,
                                    QStandardPaths::AppConfigLocation};

bool fail(QString *error, const char *sentence) {
    if (error) *error = QString::fromLatin1(sentence);
    return false;
}

// QSettings and QStandardPaths build their locations from these application-wide names, so the
// identity in force when they are called decides which files are meant.
void setIdentity(const char *organization, const QString &domain) {
    QCoreApplication::setOrganizationName(QString::fromLatin1(organization));
    QCoreApplication::setOrganizationDomain(domain);
}

void setCurrentIdentity() { setIdentity(kOrganizationName, QString::fromLatin1(kOrganizationDomain)); }

bool receiptPresent() { return QSettings().value(kReceiptKey, false).toBool(); }

// Only a holder that still runs blocks a lock; age alone never makes one stale.
std::unique_ptr<QLockFile> tryLockOnce(const QString &path, QLockFile::LockError *why) {
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) return lock;
    *why = lock->error();
    return nullptr;
}

bool holdsLockRecord(const QString &path) {
    qint64 pid = 0;
    QString host;
    QString application;
    return QLockFile(path).getLockInfo(&pid, &host, &application);
}

// Size and modification time are noted during the walk so that copiedIntact can tell whether the
// file changed since.
struct WalkedEntry {
    QString path;
    bool folder = false;
    qint64 size = 0;
    QDateTime modified;
};

QByteArray sha256Of(QFile &file) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return hash.result();
}

// QFile::copy syncs every file to disk, which makes a data root of thousands
// of small files take minutes; the copies are read back and published by one
// rename instead.
bool copyFile(const QString &from, const QString &to) {
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::NewOnly | QIODevice::WriteOnly)) return false;
    std::vector<char> buffer(std::size_t{1} << 16);
    qint64 got = 0;
    // A 150000-byte file arrives as 65536, 65536 and 18928 bytes, then 0. A read error gives -1,
    // which also ends the loop but fails the test for 0 after it.
    while ((got = source.read(buffer.data(), static_cast<qint64>(buffer.size()))) > 0)
        if (target.write(buffer.data(), got) != got) return false;
    return got == 0 && target.flush();
}

bool copiedIntact(const WalkedEntry &entry, const QString &copy) {
    QFile legacy(entry.path);
    QFile staged(copy);
    if (!legacy.open(QIODevice::ReadOnly) || !staged.open(QIODevice::ReadOnly)) return false;
    // Asked of the open file: no second look-up by path.
    if (legacy.size() != entry.size || legacy.fileTime(QFileDevice::FileModificationTime) != entry.modified)
        return false;
    const QByteArray legacyDigest = sha256Of(legacy);
    // sha256Of returns an empty digest when reading fails; without the test for it, two failed
    // reads would compare as equal.
    return !legacyDigest.isEmpty() && legacyDigest == sha256Of(staged);
}

} // namespace

bool migrateLegacyDataRoot(const QString &legacyRoot, const QString &newRoot, QString *error) {
    const QFileInfo legacy(legacyRoot);
    // exists follows links and is false for a dangling one, so isSymLink is asked too: such a root
    // must fail below and not pass as absent.
    if (legacyRoot == newRoot || (!legacy.exists() && !legacy.isSymLink())) return true;
    if (legacy.isSymLink() || !legacy.isDir()) return fail(error, "Legacy data root is not a regular directory.");
    const QFileInfo target(newRoot);
    if (target.isSymLink()) return fail(error, "New data root is a symbolic link.");
    const bool targetExists = target.exists();
    if (targetExists) {
        if (!target.isDir()) return fail(error, "New data root is not a directory.");
        // A new root with content of its own wins: nothing is merged, and the call counts as
        // success.
        if (!QDir(newRoot).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            return true;
    }
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent)) return fail(error, "Cannot create migration parent.");
    // Staging beside the new root keeps the final rename within one parent folder. Until then an
    // early return lets QTemporaryDir delete the partial copy.
    QTemporaryDir staging(parent + QStringLiteral("/.vantelo-migration-XXXXXX"));
    if (!staging.isValid()) return fail(error, "Cannot stage identity migration.");

    // System is needed, or dangling links and FIFOs would be skipped unseen.
    std::vector<std::unique_ptr<QLockFile>> legacyLocks;
    std::vector<WalkedEntry> entries;
    QDirIterator walk(legacyRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    int count = 0;
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        // Folders and lock files count as well: entry 10000 can pass, while entry 10001 ends the
        // migration with nothing published.
        if (++count > kMaxLegacyEntries || info.isSymLink() || (!info.isDir() && !info.isFile()))
            return fail(error, "Legacy data contains links, special files or too many entries.");
        if (info.isFile() && info.fileName().endsWith(QLatin1String(".lock"))) {
            // A lock held by a running legacy program means its data is in use.
            QLockFile::LockError why = QLockFile::NoError;
            auto lock = tryLockOnce(info.filePath(), &why);
            if (!lock) {
                // A file that holds no lock record (empty, or text of its
                // own) names no holder: it is left as it is and not copied.
                if (why == QLockFile::LockFailedError && !holdsLockRecord(info.filePath())) continue;
                if (why == QLockFile::LockFailedError)
                    return fail(error, "Close the legacy application before migrating its data.");
                return fail(error, "Cannot lock legacy data file.");
            }
            // The lock is kept until the function returns, which holds off a legacy program during
            // the copy. The lock file itself is not copied.
            legacyLocks.push_back(std::move(lock));
            continue;
        }
        entries.push_back({info.filePath(), info.isDir(), info.size(), info.lastModified()});
    }

    const QDir legacyDir(legacyRoot);
    const QString legacyPrefix = legacyRoot + QLatin1Char('/');
    const QString stagingPrefix = staging.path() + QLatin1Char('/');
    // Folders come before their files in walk order; each is made once.
    QSet<QString> madeFolders{staging.path()};
    for (const WalkedEntry &entry : entries) {
        // With the root /a/old, the entry /a/old/x/y.txt becomes x/y.txt. A root spelled with a
        // trailing slash misses the prefix and takes the relativeFilePath branch.
        const QString relative = entry.path.startsWith(legacyPrefix) ? entry.path.mid(legacyPrefix.size())
                                                                      : legacyDir.relativeFilePath(entry.path);
        const QString copy = stagingPrefix + relative;
        if (entry.folder) {
            if (!QDir().mkpath(copy)) return fail(error, "Cannot stage legacy data directory.");
            madeFolders.insert(copy);
            continue;
        }
        const QString folder = copy.left(copy.lastIndexOf(QLatin1Char('/')));
        if (!madeFolders.contains(folder)) {
            if (!QDir().mkpath(folder)) return fail(error, "Cannot copy legacy data file.");
            madeFolders.insert(folder);
        }
        if (!copyFile(entry.path, copy)) return fail(error, "Cannot copy legacy data file.");
        if (!copiedIntact(entry, copy)) return fail(error, "Legacy data changed during migration.");
    }

    // Non-recursive on purpose: a root that gained entries meanwhile must stay.
    if (targetExists && !QDir().rmdir(newRoot)) return fail(error, "New data root changed during migration.");
    // The finished tree appears under its final name in one step, so a failed copy never leaves a
    // half-filled new root. The legacy root stays where it was.
    if (!QDir().rename(staging.path(), newRoot)) return fail(error, "Cannot publish migrated data.");
    staging.setAutoRemove(false);
    return true;
}

bool migrateLegacyIdentity(const QString &legacyDomain, bool skip, QString *error) {
    setCurrentIdentity();
    if (skip) return true;
    if (receiptPresent()) return true;

    // From here to the switch back, an early exit has to restore the current identity, as the
    // failed read does, or the program would go on under the old names.
    setIdentity(kLegacyOrganizationName, legacyDomain);
    QMap<QString, QVariant> legacyValues;
    {
        QSettings legacySettings;
        for (const QString &key : legacySettings.allKeys()) legacyValues.insert(key, legacySettings.value(key));
        if (legacySettings.status() != QSettings::NoError) {
            setCurrentIdentity();
            return fail(error, "Cannot read legacy settings.");
        }
    }
    // These paths depend on the identity in force, so they are resolved before it is switched
    // back.
    std::array<QString, kDataRootKinds.size()> legacyRoots;
    for (std::size_t i = 0; i < kDataRootKinds.size(); ++i)
        legacyRoots[i] = QStandardPaths::writableLocation(kDataRootKinds[i]);

    setCurrentIdentity();
    QSettings settings;
    if (settings.value(kReceiptKey, false).toBool()) return true;
    const QString settingsFolder = QFileInfo(settings.fileName()).absolutePath();
    if (!QDir().mkpath(settingsFolder)) return fail(error, "Cannot create settings directory.");

    QLockFile::LockError why = QLockFile::NoError;
    // The application name in the file name gives programs that share a settings folder separate
    // locks.
    const auto lock = tryLockOnce(
        settingsFolder + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".vantelo-migration.lock"),
        &why);
    if (!lock) {
        if (why == QLockFile::LockFailedError) return fail(error, "Another identity migration is active.");
        return fail(error, "Cannot create the identity migration lock.");
    }

    for (std::size_t i = 0; i < kDataRootKinds.size(); ++i) {
        if (!migrateLegacyDataRoot(legacyRoots[i], QStandardPaths::writableLocation(kDataRootKinds[i]), error))
            return false;
    }

    // Values already stored under the new identity win: a new theme=dark stays even if the old one
    // was light.
    for (auto it = legacyValues.cbegin(); it != legacyValues.cend(); ++it)
        if (!settings.contains(it.key())) settings.setValue(it.key(), it.value());
    // The values are written out before the receipt is set; the other order could leave a receipt
    // for settings that never reached storage.
    settings.sync();
    if (settings.status() != QSettings::NoError) return fail(error, "Cannot persist migrated settings.");
    settings.setValue(kReceiptKey, true);
    settings.sync();
    if (settings.status() != QSettings::NoError) return fail(error, "Cannot persist migration receipt.");
    return true;
}

} // namespace tonewright
