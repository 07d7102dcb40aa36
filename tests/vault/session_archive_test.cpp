// The session archive: written for a Python struct reader, read from Python's
// writer and from hand-made bytes, and refused without leaving anything behind.
#include "vault/session_archive.h"

#include "vault/vault_files.h"
#include "vault_fixture.h"

#include <QBuffer>
#include <QDirIterator>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

namespace {

using tonewright::extractSessionArchive;
using tonewright::writeSessionArchive;
using vaulttest::entriesOf;
using vaulttest::modeOf;
using vaulttest::readAll;
using vaulttest::sentenceOf;
using vaulttest::writeBytes;

// The manifest that bundle() writes by default; the table in ManifestDecidesWhatIsFinalized
// expects it to be accepted, so a test using it fails for its own reason and not for the manifest.
const char *const kManifest = R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1,"status":"saved"})";

// Lengths are signed, so a test can also encode a bad one: 5 becomes 00 00 00 05 and -1 becomes FF
// FF FF FF.
QByteArray be32(qint32 value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray be64(qint64 value) {
    QByteArray out(8, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// One file in the archive: a 4-byte path length, the path, an 8-byte content size, the content.
// Both lengths count bytes, so record("a", "x") takes 4 + 1 + 8 + 1 = 14 bytes. A path length of
// zero, be32(0), is the end marker instead of a record.
QByteArray record(const QByteArray &path, const QByteArray &content) {
    return be32(static_cast<qint32>(path.size())) + path + be64(content.size()) + content;
}

// The line feed belongs to the magic, which makes it 22 bytes long; the first record follows at
// once.
const QByteArray kMagic("LYRO-VAULT-ARCHIVE-v1\n");

// Shared helpers for packing and unpacking in the test's folder. Both directions hand back the
// sentence of a refusal as text, and an empty sentence means success, so the tables below can list
// good and bad cases side by side.
class VaultArchive : public vaulttest::VaultFolder {
protected:
    // Checks with EXPECT, because the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    QString bundle(const QString &name, const char *manifest = kManifest) {
        const QString folder = work(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(writeBytes(folder + QStringLiteral("/manifest.json"), manifest));
        return folder;
    }

    // Packs into an unnamed temporary and returns its bytes (also kept in `saved`).
    QByteArray pack(const QString &source, const QString &kind, std::string *sentence = nullptr) {
        const auto archive = tonewright::openUnlinkedTemporary();
        EXPECT_TRUE(archive);
        const std::string raised = sentenceOf([&] { writeSessionArchive(source, *archive, kind); });
        // A caller that passes `sentence` judges the outcome itself, success included. Without it,
        // a refusal fails the test here.
        if (sentence) *sentence = raised;
        else EXPECT_EQ(raised, "");
        if (!raised.empty()) return {};
        // The writer must leave the file rewound to its start, or the readAll below would miss the
        // beginning of the archive.
        EXPECT_EQ(archive->pos(), 0);
        return archive->readAll();
    }

    std::string unpack(const QByteArray &bytes, const QString &destination) {
        QBuffer device;
        device.setData(bytes);
        EXPECT_TRUE(device.open(QIODevice::ReadOnly));
        return sentenceOf([&] { extractSessionArchive(device, destination); });
    }

    void expectPrivateTree(const QString &folder) {
        // The iterator does not visit the folder it starts from, so its mode is checked on its
        // own.
        EXPECT_EQ(modeOf(folder), 0700);
        // Hidden entries must be asked for, or a dot file with too open a mode would pass
        // unnoticed.
        QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString entry = walk.next();
            EXPECT_EQ(modeOf(entry), walk.fileInfo().isDir() ? 0700 : 0600) << entry.toStdString();
        }
    }
};

TEST_F(VaultArchive, HistoryIsOneRecordNamedAfterTheFile) {
    ASSERT_TRUE(QDir().mkpath(work(QStringLiteral("deep/er"))));
    // The file sits two folders deep to show that only its last name goes into the archive, not
    // the path leading to it.
    const QString source = work(QStringLiteral("deep/er/report.pdf"));
    ASSERT_TRUE(writeBytes(source, "%PDF-1.7 report"));
    const QByteArray archive = pack(source, QStringLiteral("history"));
    // Compares every byte: 22 for the magic, 4 + 10 + 8 + 15 for the record and 4 for the end
    // marker, 63 in all. A change to the layout fails here before the Python reader is tried.
    EXPECT_EQ(archive, kMagic + record("report.pdf", "%PDF-1.7 report") + be32(0));

    const QString out = work(QStringLiteral("python"));
    ASSERT_TRUE(writeBytes(work(QStringLiteral("archive")), archive));
    const auto read = vaulttest::runPeer({"archive-read", work(QStringLiteral("archive")).toStdString(), out.toStdString()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(entriesOf(out), QStringList{QStringLiteral("report.pdf")});
    EXPECT_EQ(readAll(out + QStringLiteral("/report.pdf")), QByteArray("%PDF-1.7 report"));
}

TEST_F(VaultArchive, BundleRoundTripsThroughPythonBothWays) {
    // One tree makes three trips: our archive read by Python, Python's archive read by us, and our
    // archive read by us. Each result is compared with the source at the end, so an error shared
    // by our writer and reader still shows against Python.
    const QString source = bundle(QStringLiteral("take.lyro"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/a/b/.hidden-folder")));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/empty-folder")));
    ASSERT_TRUE(writeBytes(source + QStringLiteral("/.hidden"), "hidden"));
    ASSERT_TRUE(writeBytes(source + QStringLiteral("/empty.bin"), ""));
    // At 3 MiB and 5 bytes, copying in power-of-two blocks larger than one byte ends with a
    // partial block, so a lost tail or a padded last block would show in the comparison.
    ASSERT_TRUE(writeBytes(source + QStringLiteral("/a/b/c.wav"), QByteArray(3 * 1048576 + 5, 'w')));
    ASSERT_TRUE(writeBytes(source + QStringLiteral("/a/b/.hidden-folder/x"), "x"));
    ASSERT_TRUE(writeBytes(source + QString::fromUtf8("/a/caf\u00e9 \u266b.txt"), "unicode"));
    // The walk skips pipes without refusing the bundle.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + QStringLiteral("/a/pipe")).constData(), 0600), 0);

    const QByteArray ours = pack(source, QStringLiteral("recording"));
    ASSERT_TRUE(writeBytes(work(QStringLiteral("ours.archive")), ours));
    const auto read = vaulttest::runPeer({"archive-read", work(QStringLiteral("ours.archive")).toStdString(),
                                          work(QStringLiteral("by-python")).toStdString()});
    ASSERT_EQ(read.exitCode, 0) << read.err;

    // Python packs the tree it has just unpacked, not the source, so this archive depends on the
    // first trip having worked.
    const auto write = vaulttest::runPeer({"archive-write", work(QStringLiteral("by-python")).toStdString(),
                                           work(QStringLiteral("python.archive")).toStdString()});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_EQ(unpack(readAll(work(QStringLiteral("python.archive"))), work(QStringLiteral("from-python"))), "");
    EXPECT_EQ(unpack(ours, work(QStringLiteral("from-ours"))), "");

    // Folders that hold no file are not part of a session, nor are pipes.
    ASSERT_TRUE(QDir(source).rmdir(QStringLiteral("empty-folder")));
    // The pipe may go only now, after packing, because the writer had to meet it; left in place,
    // it would show as a difference from the copies.
    ASSERT_TRUE(QFile::remove(source + QStringLiteral("/a/pipe")));
    for (const char *copy : {"by-python", "from-python", "from-ours"}) {
        const auto diff = vaulttest::diffTrees(source, work(QString::fromLatin1(copy)));
        EXPECT_EQ(diff.exitCode, 0) << copy << ": " << diff.out << diff.err;
    }
    expectPrivateTree(work(QStringLiteral("from-ours")));
    // Looks beside the results and not inside them: no entry with this text in its name may remain
    // once the extractions are done.
    EXPECT_EQ(entriesOf(work()).filter(QStringLiteral(".lyro-vault-")), QStringList());
}

TEST_F(VaultArchive, ManifestDecidesWhatIsFinalized) {
    struct Case {
        const char *manifest; // null: no manifest file
        const char *sentence;
    };
    // Valid JSON of 8 + 1,048,576 + 2 bytes, just over 1 MiB. It is refused while being read, with
    // the same sentence as a missing manifest, so its fields never come to matter. It must outlive
    // `cases`, which keeps only a pointer into it.
    const QByteArray huge = "{\"pad\":\"" + QByteArray(1048576, 'x') + "\"}";
    // Two schema names are accepted. The version is compared as a number, so 1.0 passes as 1,
    // while 1.5 and the text "1" do not. The status must match in case, and a missing status or a
    // manifest that is not an object is refused with the same sentence.
    const std::vector<Case> cases = {
        {kManifest, ""},
        {R"({"schema":"ca.quelmor.lyro.recording-bundle","schemaVersion":1,"status":"saved"})", ""},
        {R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1.0,"status":"saved"})", ""},
        {R"({"schema":"com.quelmor.lyro.recording-bundle","schemaVersion":1,"status":"saved"})",
         "Only finalized Lyro recording bundles may be uploaded"},
        {R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":"1","status":"saved"})",
         "Only finalized Lyro recording bundles may be uploaded"},
        {R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1.5,"status":"saved"})",
         "Only finalized Lyro recording bundles may be uploaded"},
        {R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1,"status":"Saved"})",
         "Only finalized Lyro recording bundles may be uploaded"},
        {R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1})",
         "Only finalized Lyro recording bundles may be uploaded"},
        {"[1]", "Only finalized Lyro recording bundles may be uploaded"},
        {huge.constData(), "Cannot read bounded file"},
        {nullptr, "Cannot read bounded file"},
    };
    int n = 0;
    // Each case gets a folder of its own, so no manifest is left over from the case before. The
    // trace is cut to 120 characters because one manifest is over a megabyte long.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.manifest ? std::string(c.manifest).substr(0, 120) : "no manifest");
        const QString name = QStringLiteral("bundle-%1").arg(++n);
        // work() is only asked for a path here, so the mkpath below creates the folder when there
        // is no manifest. For the other cases it already exists.
        const QString folder = c.manifest ? bundle(name, c.manifest) : work(name);
        QDir().mkpath(folder);
        ASSERT_TRUE(writeBytes(folder + QStringLiteral("/take.wav"), "wav"));
        std::string sentence;
        pack(folder, QStringLiteral("recording"), &sentence);
        EXPECT_EQ(sentence, c.sentence);
    }
}

TEST_F(VaultArchive, WriterRefusals) {
    const QString file = work(QStringLiteral("report.txt"));
    ASSERT_TRUE(writeBytes(file, "report"));
    const QString good = bundle(QStringLiteral("good.lyro"));
    // Both links resolve to sources that would be accepted under their real names, so the refusal
    // can only come from the link itself.
    ASSERT_EQ(::symlink("report.txt", QFile::encodeName(work(QStringLiteral("link.txt"))).constData()), 0);
    ASSERT_EQ(::symlink("good.lyro", QFile::encodeName(work(QStringLiteral("link.lyro"))).constData()), 0);

    // Three kinds of link inside a bundle: to a file of the same bundle, to nothing, and to a
    // folder outside. Each must be refused rather than followed or skipped, unlike the pipe in the
    // round-trip test.
    const QString inner = bundle(QStringLiteral("inner-link.lyro"));
    ASSERT_TRUE(QDir().mkpath(inner + QStringLiteral("/media")));
    ASSERT_EQ(::symlink("../manifest.json", QFile::encodeName(inner + QStringLiteral("/media/m.json")).constData()), 0);
    const QString dangling = bundle(QStringLiteral("dangling.lyro"));
    ASSERT_EQ(::symlink("missing", QFile::encodeName(dangling + QStringLiteral("/gone")).constData()), 0);
    const QString folderLink = bundle(QStringLiteral("folder-link.lyro"));
    ASSERT_EQ(::symlink("/tmp", QFile::encodeName(folderLink + QStringLiteral("/tmp")).constData()), 0);

    struct Case {
        QString source;
        const char *kind;
        const char *sentence;
    };
    // The kind is matched exactly: "History" and an empty kind get this sentence even for a plain
    // file, as does a known kind used with the wrong sort of source.
    const char *const mismatch = "History requires a file; recording requires a bundle directory";
    const std::vector<Case> cases = {
        {work(QStringLiteral("missing")), "history", "Source unavailable or symlink"},
        {QString(), "history", "Source unavailable or symlink"},
        {work(QStringLiteral("link.txt")), "history", "Source unavailable or symlink"},
        {work(QStringLiteral("link.lyro")), "recording", "Source unavailable or symlink"},
        {good, "history", mismatch},
        {file, "recording", mismatch},
        {file, "History", mismatch},
        {file, "", mismatch},
        {inner, "recording", "Bundle symlinks are refused"},
        {dangling, "recording", "Bundle symlinks are refused"},
        {folderLink, "recording", "Bundle symlinks are refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " as " + c.kind);
        std::string sentence;
        pack(c.source, QString::fromLatin1(c.kind), &sentence);
        EXPECT_EQ(sentence, c.sentence);
    }
}

TEST_F(VaultArchive, AtMost4096BundleFiles) {
    const QString folder = bundle(QStringLiteral("many.lyro"));
    // Starts at 1 because manifest.json counts too: 4,095 files and the manifest make exactly
    // 4,096. Adding f4096 below makes 4,097, the first count to be refused.
    for (int i = 1; i < 4096; ++i)
        ASSERT_TRUE(writeBytes(folder + QStringLiteral("/f%1").arg(i), QByteArray::number(i)));
    // Called without a sentence, so a refusal at the limit itself fails the test inside pack().
    const QByteArray packed = pack(folder, QStringLiteral("recording"));
    EXPECT_EQ(unpack(packed, work(QStringLiteral("many-out"))), "");
    EXPECT_EQ(entriesOf(work(QStringLiteral("many-out"))).size(), 4096);

    ASSERT_TRUE(writeBytes(folder + QStringLiteral("/f4096"), "one more"));
    std::string sentence;
    pack(folder, QStringLiteral("recording"), &sentence);
    EXPECT_EQ(sentence, "Too many bundle files");
}

// 536,870,912 bytes are 512 MiB. One byte more is refused as a file size. Exactly 512 MiB gets
// past that check and meets the limit on the session: with a 17-byte name the archive would be 22
// + 4 + 17 + 8 + 4 = 55 bytes larger than its content.
TEST_F(VaultArchive, FileSizeBounds) {
    // Sparse files: only their size matters here.
    for (const auto &[size, sentence] : std::vector<std::pair<qint64, std::string>>{
             {536870913, "Invalid session file bounds"}, {536870912, "Session exceeds 512 MiB vault limit"}}) {
        SCOPED_TRACE(size);
        const QString file = work(QStringLiteral("big-%1.bin").arg(size));
        QFile big(file);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(size));
        big.close();
        std::string raised;
        pack(file, QStringLiteral("history"), &raised);
        EXPECT_EQ(raised, sentence);
        QFile::remove(file);
    }
}

TEST_F(VaultArchive, ReaderRefusalsLeaveNothing) {
    const QByteArray one = record("a", "x");
    const QByteArray end = be32(0);
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *sentence;
    };
    QByteArray many = kMagic;
    // Names f0 to f4096 are all different and their contents empty, so neither a duplicate nor a
    // size can cause the refusal; only the count of 4,097 is left.
    for (int i = 0; i < 4097; ++i) many += record("f" + QByteArray::number(i), "");
    many += end;
    // The cases follow the order of the format: magic, path length, path, size, content, ending.
    // Most spoil one spot and keep the rest well formed, so the sentence shows which check
    // answered. An archive without records is refused although its end marker is right. C0 AF is
    // an overlong UTF-8 form of "/", which a lenient decoder would turn into a separator. The last
    // two cases need "a" as both file and folder, in either order.
    const std::vector<Case> cases = {
        {"empty", "", "Invalid session archive"},
        {"other magic", "LYRO-VAULT-ARCHIVE-v2\n" + one + end, "Invalid session archive"},
        {"magic only", kMagic, "Invalid archive path length"},
        {"magic and end", kMagic + end, "Invalid archive ending"},
        {"bytes after the end", kMagic + one + end + QByteArray(1, '\0'), "Invalid archive ending"},
        {"no end marker", kMagic + one, "Invalid archive path length"},
        {"cut length", kMagic + one + QByteArray(2, '\0'), "Invalid archive path length"},
        {"length -1", kMagic + be32(-1) + "a" + be64(0) + end, "Invalid archive path length"},
        {"length 4,097", kMagic + be32(4097) + QByteArray(4097, 'a') + be64(0) + end, "Invalid archive path length"},
        {"short path", kMagic + be32(5) + "ab", "Invalid archive path"},
        {"absolute", kMagic + record("/a", "") + end, "Invalid archive path"},
        {"drive", kMagic + record("c:a", "") + end, "Invalid archive path"},
        {"backslash", kMagic + record("a\\b", "") + end, "Invalid archive path"},
        {"NUL", kMagic + record(QByteArray("a\0b", 3), "") + end, "Invalid archive path"},
        {"not UTF-8", kMagic + record("caf\xe9", "") + end, "Invalid archive path"},
        {"overlong UTF-8", kMagic + record("\xc0\xaf", "") + end, "Invalid archive path"},
        {"dot-dot", kMagic + record("a/../b", "") + end, "Unsafe archive path"},
        {"dot", kMagic + record("./a", "") + end, "Unsafe archive path"},
        {"empty component", kMagic + record("a//b", "") + end, "Unsafe archive path"},
        {"trailing slash", kMagic + record("a/", "") + end, "Unsafe archive path"},
        {"only dot-dot", kMagic + record("..", "") + end, "Unsafe archive path"},
        {"size -1", kMagic + be32(1) + "a" + be64(-1) + end, "Invalid archive file size"},
        {"size 536,870,913", kMagic + be32(1) + "a" + be64(536870913) + end, "Invalid archive file size"},
        {"cut size", kMagic + be32(1) + "a" + QByteArray(3, '\0'), "Invalid archive file size"},
        {"4,097 records", many, "Invalid archive file size"},
        {"short content", kMagic + be32(1) + "a" + be64(10) + "12345", "Truncated archive"},
        {"same path twice", kMagic + one + one + end, "Duplicate or unsafe archive file"},
        {"file then inside it", kMagic + one + record("a/b", "") + end, "Duplicate or unsafe archive file"},
        {"inside then the folder", kMagic + record("a/b", "") + one + end, "Duplicate or unsafe archive file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same destination serves every round. If one refusal left it behind, the next round
        // would report an existing destination instead of its own sentence.
        const QString destination = work(QStringLiteral("out"));
        EXPECT_EQ(unpack(c.bytes, destination), c.sentence);
        // The archives live in memory, so the test folder must be wholly empty: neither the
        // destination nor a half-written copy may remain.
        EXPECT_EQ(entriesOf(work()), QStringList());
    }
    // The good form of the same records unpacks, nested folders included.
    EXPECT_EQ(unpack(kMagic + record("a/b/c", "abc") + record("a/d", "") + end, work(QStringLiteral("out"))), "");
    // Both records share the folder "a", so a folder made for an earlier record is no conflict;
    // only a path already used as a file is.
    EXPECT_EQ(readAll(work(QStringLiteral("out/a/b/c"))), QByteArray("abc"));
    EXPECT_EQ(readAll(work(QStringLiteral("out/a/d"))), QByteArray());
    expectPrivateTree(work(QStringLiteral("out")));
}

TEST_F(VaultArchive, DestinationIsNeverReplaced) {
    const QByteArray good = kMagic + record("a", "x") + be32(0);
    ASSERT_TRUE(writeBytes(work(QStringLiteral("file")), "mine"));
    // Even an empty folder counts as taken, although nothing in it could be lost.
    ASSERT_TRUE(QDir().mkpath(work(QStringLiteral("empty"))));
    // A check that follows links would find nothing at this name and go on, so the link itself has
    // to be noticed.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(work(QStringLiteral("dangling"))).constData()), 0);
    for (const char *taken : {"file", "empty", "dangling"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(unpack(good, work(QString::fromLatin1(taken))), "Download destination exists");
    }
    // The parent is never created for the caller. A missing folder, a plain file in its place and
    // an empty destination all get the same sentence.
    EXPECT_EQ(unpack(good, work(QStringLiteral("missing/out"))), "Destination parent must exist");
    EXPECT_EQ(unpack(good, work(QStringLiteral("file/out"))), "Destination parent must exist");
    EXPECT_EQ(unpack(good, QString()), "Destination parent must exist");
    // After all the refusals the old content and the list of names are as before, so nothing was
    // overwritten and nothing added.
    EXPECT_EQ(readAll(work(QStringLiteral("file"))), QByteArray("mine"));
    EXPECT_EQ(entriesOf(work()), (QStringList{QStringLiteral("dangling"), QStringLiteral("empty"), QStringLiteral("file")}));
}

// An empty folder made at the destination while the archive is read: rename(2)
// would replace it; the publication must refuse instead.
class FolderAtTheEnd : public QBuffer {
public:
    explicit FolderAtTheEnd(QString folder) : folder_(std::move(folder)) {}

protected:
    // pos() still holds the position before this read, so adding `got` tells whether the data is
    // now used up. For the 40-byte archive below, a read of 4 bytes at position 36 reaches 40 and
    // makes the folder. Later reads change nothing, because mkpath accepts a folder that exists.
    qint64 readData(char *data, qint64 size) override {
        const qint64 got = QBuffer::readData(data, size);
        if (pos() + got >= buffer().size()) QDir().mkpath(folder_);
        return got;
    }

private:
    QString folder_;
};

TEST_F(VaultArchive, DestinationMadeMeanwhileStaysUntouched) {
    const QString destination = work(QStringLiteral("out"));
    // The destination is still free when the extraction starts, so the early check passes. The
    // sentence expected below therefore differs from "Download destination exists" and belongs to
    // the final step.
    FolderAtTheEnd device(destination);
    device.setData(kMagic + record("a", "x") + be32(0));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_EQ(sentenceOf([&] { extractSessionArchive(device, destination); }),
              "Cannot publish download (destination must not exist)");
    // The folder made during the read is the only entry left and is still empty: the extracted
    // file neither reached it nor stayed beside it.
    EXPECT_EQ(entriesOf(work()), QStringList{QStringLiteral("out")});
    EXPECT_EQ(entriesOf(destination), QStringList());
}

} // namespace
