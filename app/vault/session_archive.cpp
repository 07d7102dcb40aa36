/*
 * Packs a session into one flat stream and unpacks it again. The stream is the magic, then for
 * each file a 32-bit path length, the path, a 64-bit size and the content, and last a zero length;
 * integers are big-endian. Writing checks the source, lists its files with device and inode, and
 * ArchiveWriter then reopens each one and copies it only if it is still the listed file. Reading
 * builds the tree in a hidden staging folder beside the destination, through directory
 * descriptors, and publishes it once the end marker was seen.
 */
#include "vault/session_archive.h"

#include "base/file_publish.h"
#include "vault/vault_files.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tonewright {

namespace {

// Version 20; for plain integers every version writes the same bytes, but the
// archive names one so it never depends on Qt's default.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;
static_assert(kStreamVersion == 20);

const QByteArray kMagic(kSessionArchiveMagic, kSessionArchiveMagicBytes);

// Sole owner of one file descriptor, with -1 for none; it cannot be copied, since two owners would
// close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The swap hands the old descriptor to `other`, whose destructor closes it. openParentFolder
    // relies on this to drop each parent as it steps down.
    Descriptor &operator=(Descriptor &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closing is where a write-back error shows; the caller needs to see it.
    bool close() {
        // Emptied before the close, so the destructor does not close the number again, even when
        // close reports an error.
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// A file as the walk saw it; it is opened later and must still be that file.
struct SourceFile {
    QString path;
    QByteArray archivePath;
    // Device and inode together identify a file whatever its path says later; sameFile compares
    // them with the opened descriptor.
    dev_t device = 0;
    ino_t inode = 0;
};

bool sameFile(const struct stat &a, const SourceFile &b) {
    return S_ISREG(a.st_mode) && a.st_dev == b.device && a.st_ino == b.inode;
}

// Malformed JSON yields an empty object and a missing version reads as 0, so both fail the test
// below just as an unfinished recording does.
void requireFinalizedBundle(const QString &folder) {
    const QJsonObject manifest =
        QJsonDocument::fromJson(readBoundedFile(QDir(folder).filePath(QStringLiteral("manifest.json")),
                                                kManifestFileLimit))
            .object();
    const QString schema = manifest.value(QStringLiteral("schema")).toString();
    const bool knownSchema = schema == QLatin1String("ca.vantelodigital.lyro.recording-bundle") ||
                             schema == QLatin1String("ca.quelmor.lyro.recording-bundle");
    if (!knownSchema || manifest.value(QStringLiteral("schemaVersion")).toInteger(0) != 1 ||
        manifest.value(QStringLiteral("status")).toString() != QLatin1String("saved"))
        failVault("Only finalized Lyro recording bundles may be uploaded");
}

// Lists the regular files below `folder` in the order the walk meets them, without sorting.
// Nothing is opened here; ArchiveWriter::add does that later and checks identity again.
std::vector<SourceFile> collectBundleFiles(const QString &folder) {
    std::vector<SourceFile> files;
    const QDir root(folder);
    // System entries are listed too, so a dangling link is seen and refused like any other link.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) failVault("Bundle symlinks are refused");
        // Folders carry no record of their own: extraction makes them from the paths, so an empty
        // folder is not restored.
        if (!S_ISREG(info.st_mode)) continue;
        // Tested before the push, so exactly 4096 files pass and the next one is refused, the same
        // limit the extraction applies.
        if (files.size() == kMaxArchiveRecords) failVault("Too many bundle files");
        files.push_back({path, root.relativeFilePath(path).toUtf8(), info.st_dev, info.st_ino});
    }
    return files;
}

class ArchiveWriter {
public:
    explicit ArchiveWriter(QFile &archive) : archive_(archive), stream_(&archive) {
        stream_.setVersion(kStreamVersion);
        stream_.setByteOrder(QDataStream::BigEndian);
    }

    // Appends one record. `buffer` is only scratch space, shared by the caller across files to
    // spare an allocation for each.
    void add(const SourceFile &file, QByteArray &buffer) {
        // O_NOFOLLOW refuses a link put in the file's place, and O_NONBLOCK keeps the open from
        // hanging on a FIFO; the fstat after it examines what was really opened.
        Descriptor fd(::open(QFile::encodeName(file.path).constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !sameFile(info, file))
            failVault("Cannot read session file");
        // The size goes into the stream ahead of the content, so exactly this many bytes must
        // follow or the next record would be read from the wrong offset.
        const qint64 size = info.st_size;
        if (file.archivePath.isEmpty() || file.archivePath.size() > kMaxArchivePathBytes || size > kMaxArchiveFileBytes)
            failVault("Invalid session file bounds");

        stream_ << static_cast<qint32>(file.archivePath.size());
        if (archive_.write(file.archivePath) != file.archivePath.size()) failVault("Archive write failed");
        stream_ << size;
        if (stream_.status() != QDataStream::Ok) failVault("Archive write failed");
        // A 10-byte file named "a.json" adds 4 + 6 + 8 = 18 here and 10 in the loop. With the
        // magic and the end marker that archive has 22 + 28 + 4 = 54 bytes.
        bytes_ += 4 + file.archivePath.size() + 8;

        qint64 copied = 0;
        while (copied < size) {
            // Capped at what is left of the recorded size, so a file that grows meanwhile cannot
            // push extra bytes into the record.
            const ssize_t got = ::read(fd.get(), buffer.data(),
                                       static_cast<size_t>(std::min<qint64>(buffer.size(), size - copied)));
            if (got < 0 && errno == EINTR) continue;
            // A read of 0 means that the file became shorter than its recorded size.
            if (got <= 0 || archive_.write(buffer.constData(), got) != got) failVault("Archive write failed");
            copied += got;
            bytes_ += got;
            // The limit covers magic, paths and sizes too, so a single file of exactly
            // kMaxArchiveFileBytes passes the bounds above but fails here.
            if (bytes_ > kMaxSessionArchiveBytes) failVault("Session exceeds 512 MiB vault limit");
        }
        // Catches growth, which the capped reads above would not notice.
        if (::fstat(fd.get(), &info) != 0 || info.st_size != copied)
            failVault("Session file changed while archiving");
    }

    void finish() {
        // A zero length cannot be mistaken for a record, because add refuses empty paths.
        stream_ << qint32(0);
        bytes_ += 4;
        // The total is tested again because the loop in add does not run for empty files, and the
        // marker itself counts. The flush brings out buffered write errors, and uploadSession
        // reads from the position left by the seek.
        if (stream_.status() != QDataStream::Ok || bytes_ > kMaxSessionArchiveBytes || !archive_.flush() ||
            !archive_.seek(0))
            failVault("Archive write failed");
    }

private:
    QFile &archive_;
    QDataStream stream_;
    // Starts at the magic's size, since writeSessionArchive writes the magic before it creates the
    // writer.
    qint64 bytes_ = kSessionArchiveMagicBytes;
};

// The staging folder of an extraction, removed with its content unless published.
class StagingFolder {
public:
    // Takes over a folder that already exists; construct it only after mkdtemp succeeded, as the
    // destructor deletes whatever bears this name.
    explicit StagingFolder(QByteArray name) : name_(std::move(name)) {}
    ~StagingFolder() {
        if (!published_) QDir(QFile::decodeName(name_)).removeRecursively();
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;
    void markPublished() { published_ = true; }

private:
    QByteArray name_;
    bool published_ = false;
};

// A short read shows as a size other than `length`. Invalid UTF-8 is replaced while decoding, so
// it does not survive the round trip and is refused.
void checkArchivePath(const QByteArray &path, qint32 length) {
    if (path.size() != length || QString::fromUtf8(path).toUtf8() != path || path.startsWith('/') ||
        path.contains('\\') || path.contains(':') || path.contains('\0'))
        failVault("Invalid archive path");
    // Splitting "takes/../x" gives "takes", ".." and "x", and the second part is refused; "a//b"
    // and "a/" fail through their empty part.
    for (const QByteArray &part : path.split('/'))
        if (part.isEmpty() || part == "." || part == "..") failVault("Unsafe archive path");
}

// The folder that will hold `path`, made inside the staging folder one
// component at a time without following anything.
Descriptor openParentFolder(int root, const QList<QByteArray> &parts) {
    // A duplicate, so that closing `folder` on the way down leaves the caller's root open for the
    // next record.
    Descriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    // Stops before the last part, the file name. "a/b/c.wav" makes a and then b inside it; "c.wav"
    // makes nothing and yields the root itself.
    for (qsizetype i = 0; i + 1 < parts.size() && folder.valid(); ++i) {
        const char *name = parts[i].constData();
        // EEXIST is expected when an earlier record used the same folder. The openat below still
        // fails if the name is a file or a link.
        if (::mkdirat(folder.get(), name, 0700) != 0 && errno != EEXIST) return Descriptor();
        folder = Descriptor(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

// Reads `size` bytes from the archive's current position into a new file; a size of 0 creates an
// empty file without reading.
void extractRecord(QIODevice &archive, int root, const QByteArray &path, qint64 size, QByteArray &buffer) {
    const QList<QByteArray> parts = path.split('/');
    const Descriptor folder = openParentFolder(root, parts);
    struct stat info {};
    // Success of fstatat is the failure case: the name is already taken, by an earlier record or
    // by a folder made for one.
    if (!folder.valid() || ::fstatat(folder.get(), parts.last().constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        failVault("Duplicate or unsafe archive file");
    Descriptor file(::openat(folder.get(), parts.last().constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) failVault("Cannot create download file");

    for (qint64 left = size; left > 0;) {
        const qint64 got = archive.read(buffer.data(), std::min<qint64>(buffer.size(), left));
        if (got <= 0) failVault("Truncated archive");
        // write may take fewer bytes than offered, so the rest is offered again before the next
        // read reuses the buffer.
        for (qint64 done = 0; done < got;) {
            const ssize_t written = ::write(file.get(), buffer.constData() + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) failVault("Truncated archive");
            done += written;
        }
        left -= got;
    }
    if (!file.close()) failVault("Cannot flush download file");
}

} // namespace

void writeSessionArchive(const QString &source, QFile &archive, const QString &kind) {
    if (!archive.isOpen() && !archive.open(QIODevice::ReadWrite)) failVault("Cannot stage session archive");
    if (archive.write(kMagic) != kMagic.size()) failVault("Cannot stage archive");
    ArchiveWriter writer(archive);

    // lstat looks at the source itself, so a link is refused rather than followed, and the kind
    // must match the type found.
    struct stat info {};
    const QByteArray sourceName = QFile::encodeName(source);
    if (sourceName.isEmpty() || ::lstat(sourceName.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        failVault("Source unavailable or symlink");
    const bool history = kind == QLatin1String("history") && S_ISREG(info.st_mode);
    const bool recording = kind == QLatin1String("recording") && S_ISDIR(info.st_mode);
    if (!history && !recording) failVault("History requires a file; recording requires a bundle directory");

    std::vector<SourceFile> files;
    if (history) {
        // Only the file name is stored, so the archive does not reveal where the history file lay.
        files.push_back({source, QFileInfo(source).fileName().toUtf8(), info.st_dev, info.st_ino});
    } else {
        requireFinalizedBundle(source);
        files = collectBundleFiles(source);
    }
    if (files.empty()) failVault("Empty session");

    QByteArray buffer(kArchiveCopyBytes, Qt::Uninitialized);
    for (const SourceFile &file : files) writer.add(file, buffer);
    writer.finish();
}

void extractSessionArchive(QIODevice &archive, const QString &destination) {
    const QString target = destination.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    const QByteArray targetName = QFile::encodeName(target);
    struct stat info {};
    // lstat also finds a dangling link, which therefore counts as an existing destination. The
    // parent is examined with stat and may be a link to a folder.
    if (!targetName.isEmpty() && ::lstat(targetName.constData(), &info) == 0) failVault("Download destination exists");
    const QString parent = QFileInfo(target).path();
    if (target.isEmpty() || ::stat(QFile::encodeName(parent).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        failVault("Destination parent must exist");

    // Placed in the destination's own parent, so both lie in one directory and publishing needs no
    // copy.
    QByteArray staging = QFile::encodeName(QDir(parent).filePath(QStringLiteral(".lyro-vault-XXXXXX")));
    // mkdtemp makes the folder 0700, so nothing inside is reachable by others before it is published.
    if (::mkdtemp(staging.data()) == nullptr) failVault("Cannot stage download");
    // Declared before `root`, so on failure the descriptor is closed first and the folder removed
    // after it.
    StagingFolder cleanup(staging);
    Descriptor root(::open(staging.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) failVault("Cannot stage download");

    if (!archive.seek(0) || archive.read(kSessionArchiveMagicBytes) != kMagic) failVault("Invalid session archive");
    QDataStream in(&archive);
    in.setVersion(kStreamVersion);
    in.setByteOrder(QDataStream::BigEndian);

    QByteArray buffer(kArchiveCopyBytes, Qt::Uninitialized);
    for (int records = 0;;) {
        qint32 length = 0;
        in >> length;
        // As unsigned, so a negative length is out of bounds too.
        if (in.status() != QDataStream::Ok || static_cast<quint32>(length) > static_cast<quint32>(kMaxArchivePathBytes))
            failVault("Invalid archive path length");
        // The end marker counts only after at least one record and with no byte behind it.
        if (length == 0) {
            if (records == 0 || !archive.atEnd()) failVault("Invalid archive ending");
            root.close();
            // Never rename(2): it would quietly replace an empty folder put there meanwhile.
            if (!publishWithoutReplacing(QFile::decodeName(staging), target))
                failVault("Cannot publish download (destination must not exist)");
            // Set only after the rename succeeded; until then each exit removes the staging
            // folder.
            cleanup.markPublished();
            return;
        }
        // QDataStream does not read ahead, so the device stands right behind the length and can be
        // read directly.
        const QByteArray path = archive.read(length);
        checkArchivePath(path, length);
        qint64 size = 0;
        in >> size;
        // The unsigned comparison refuses negative sizes too. The counter rises before it is
        // compared, so record 4096 passes and 4097 is refused.
        if (in.status() != QDataStream::Ok || static_cast<quint64>(size) > static_cast<quint64>(kMaxArchiveFileBytes) ||
            ++records > kMaxArchiveRecords)
            failVault("Invalid archive file size");
        extractRecord(archive, root.get(), path, size, buffer);
    }
}

} // namespace tonewright
