// The vault worker as the window runs it: `lyro-tonewright --session-vault
// FILE` against the stand-in vault, one result line or one sentence.
#include "vault/vault_files.h"
#include "vault/vault_request.h"

#include "standin_fixture.h"
#include "wait_until.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <sys/stat.h>

namespace {

using vaulttest::entriesOf;
using vaulttest::modeOf;
using vaulttest::readAll;
using vaulttest::writeBytes;

const char *const kFailed = tonewright::kVaultRequestFailed;
// 32 hexadecimal digits. The length matters: UploadRequestRefusals cuts one digit off and the
// upload is refused.
const QString kVenue = QStringLiteral("0123456789abcdef0123456789abcdef");

class VaultWorker : public vaulttest::StandinFolder {
protected:
    // The offscreen platform lets the worker make its Qt application object on a machine without a
    // display.
    void SetUp() override {
        StandinFolder::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt warns about this on stderr while the application object is made; the worker must not.
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Spelled out here instead of asked of the worker, so a worker that stored its identity
    // elsewhere would fail the tests that read this file. It does not exist until the first
    // enrolment.
    QString identityFile() const { return path(QStringLiteral("data/lyro-tonewright/vault-device.json")); }

    // Each run in these tests passes through here except the one in KilledWorkerLeavesNoPlaintext,
    // so the search for leaked secrets covers successes and refusals alike.
    lyrotest::ProcessResult runWorker(const std::vector<std::string> &args) {
        const auto result = lyrotest::runProcess(LYRO_TONEWRIGHT_EXE, args);
        // No token or secret key ever reaches an output.
        std::vector<std::string> secrets{vaulttest::kStandinToken};
        // Read after the run has ended, so keys made by this very run, as in a first enrolment,
        // are searched for too. When there is no identity to parse, the object is empty and only
        // the token is looked for.
        const QJsonObject identity = QJsonDocument::fromJson(readAll(identityFile())).object();
        // A missing key must not be added as an empty string: find("") gives 0, not npos, and
        // would fail every run before enrolment.
        for (const char *key : {"boxSecret", "signSecret"})
            if (identity.contains(QLatin1String(key))) secrets.push_back(identity.value(QLatin1String(key)).toString().toStdString());
        for (const std::string &secret : secrets) {
            // EXPECT and not ASSERT, because ASSERT returns without a value and this method has a
            // result to hand back.
            EXPECT_EQ(result.out.find(secret), std::string::npos);
            EXPECT_EQ(result.err.find(secret), std::string::npos);
        }
        return result;
    }

    // Takes the request by value, so adding the token file leaves the caller's object as it was
    // and the caller can reuse it. A request that already names a token file keeps its own.
    lyrotest::ProcessResult run(QJsonObject request) {
        if (!request.contains(QStringLiteral("tokenFile"))) request.insert(QStringLiteral("tokenFile"), tokenFile());
        const QString file = work(QStringLiteral("request.json"));
        // Replacing is allowed because each run in a test reuses the same request.json. The file
        // must be owner-only, or the worker would stop at the chmod 600 refusal before looking at
        // the action.
        tonewright::writePrivateFile(file, QJsonDocument(request).toJson(QJsonDocument::Compact), true);
        return runWorker({"--session-vault", file.toStdString()});
    }

    // Written by the worker at sign-in and read by its later actions. Some tests write it
    // themselves to skip the sign-in.
    QString tokenFile() const { return work(QStringLiteral("account.token")); }
    // Written by register and read by upload. It holds public keys only.
    QString recipientFile() const { return work(QStringLiteral("recipient.json")); }

    // Stderr must be empty even on success, so a stray Qt warning fails the test as surely as a
    // wrong result line does.
    void expectResult(const lyrotest::ProcessResult &result, const std::string &out) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, "");
    }

    // A refusal is exit code 2 with exactly one sentence and one newline on stderr. Stdout stays
    // empty, so a caller never finds half a result there.
    void expectFailure(const lyrotest::ProcessResult &result, const std::string &sentence) {
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, sentence + "\n");
    }

    // The order matters: register is a request to the vault and uses the token that sign-in has
    // just saved. Both runs go through expectResult, so a broken setup shows up here and not only
    // in the test that needed it.
    void signInAndEnrol() {
        expectResult(run({{QStringLiteral("action"), QStringLiteral("sign-in")},
                          {QStringLiteral("email"), QStringLiteral("host@venue.test")},
                          {QStringLiteral("code"), QStringLiteral("123456")}}),
                     "Account authenticated; private token saved.\n");
        expectResult(run({{QStringLiteral("action"), QStringLiteral("register")},
                          {QStringLiteral("recipientFile"), recipientFile()}}),
                     "Tonewright enrolled. Transfer the public recipient file to Lyro through a trusted channel; "
                     "retain this Mac's key.\n");
        // Clears the log, so that a test's summary starts with its own first request. The enrolled
        // device and stored sessions stay: KilledWorkerLeavesNoPlaintext resets after its upload
        // and can still download that session.
        standin_->reset();
    }

    // Returns the session ID cut out of the worker's result line, or an empty string if the line
    // carries none. The kind decides what the source must be: a file for history, a bundle folder
    // for recording.
    QString uploadOk(const QString &source, const char *kind) {
        const auto result = run({{QStringLiteral("action"), QStringLiteral("upload")},
                                 {QStringLiteral("recipientFile"), recipientFile()},
                                 {QStringLiteral("source"), source},
                                 {QStringLiteral("kind"), QLatin1String(kind)},
                                 {QStringLiteral("venueId"), kVenue},
                                 {QStringLiteral("sessionDate"), QStringLiteral("2026-03-14")}});
        const std::string prefix = "Encrypted session uploaded: ";
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // Searching backwards from position 0 can only match at position 0, so this asks whether
        // the output starts with the prefix.
        EXPECT_EQ(result.out.rfind(prefix, 0), 0U) << result.out;
        // The checks above do not stop the method, so short output gets this far. Without this
        // return, substr would throw on output shorter than the prefix, and an output of prefix
        // and newline would pass for an ID.
        if (result.out.size() <= prefix.size() + 1) return {};
        // Drops the prefix and the final newline. The prefix has 28 characters, so for an ID "abc"
        // the line has 32 and substr(28, 3) gives "abc".
        return QString::fromStdString(result.out.substr(prefix.size(), result.out.size() - prefix.size() - 1));
    }

    // The destination is a folder that the worker makes: a history file comes back inside it under
    // its old name, a recording as the bundle's own tree.
    lyrotest::ProcessResult download(const QString &id, const QString &destination) {
        return run({{QStringLiteral("action"), QStringLiteral("download")},
                    {QStringLiteral("sessionId"), id},
                    {QStringLiteral("destination"), destination}});
    }

    // A failed download leaves no destination, staging folder or temporary.
    void expectNothingLeft(const QString &destination) {
        EXPECT_FALSE(QFileInfo::exists(destination));
        // The parent folder is searched, since staging happens beside the destination. The filter
        // is needed because the request, token and history files live in the same folder.
        EXPECT_EQ(entriesOf(QFileInfo(destination).path()).filter(QStringLiteral(".lyro-vault-")), QStringList());
        EXPECT_EQ(leftInTmp(), QStringList());
    }

    // Fills the file with random bytes, so a chunk that is lost, repeated or swapped cannot go
    // unnoticed in a comparison. The content is not JSON in spite of the name, and the worker
    // takes it all the same. A second call in a test overwrites the first file.
    QString historyFile(qint64 bytes) {
        QByteArray content(bytes, Qt::Uninitialized);
        randombytes_buf(content.data(), static_cast<size_t>(content.size()));
        const QString file = work(QStringLiteral("history.json"));
        EXPECT_TRUE(writeBytes(file, content));
        return file;
    }

    // Qt makes its runtime folder there when XDG_RUNTIME_DIR is unset: not ours, and empty.
    QStringList leftInTmp() const {
        QStringList left = entriesOf(tmp());
        left.removeIf([](const QString &name) { return name.startsWith(QLatin1String("runtime-")); });
        return left;
    }

};


// Checks that come before any vault traffic: the argument count, then the request file's kind,
// privacy and size, and last its content. No token or enrolment is set up, since no case should
// get far enough to need one.
TEST_F(VaultWorker, UsageAndRequestFileRefusals) {
    const std::string usage = "Usage: --session-vault private-request.json";
    expectFailure(runWorker({"--session-vault"}), usage);
    expectFailure(runWorker({"--session-vault", "a.json", "b.json"}), usage);

    const QString request = work(QStringLiteral("request.json"));
    // An action nobody knows lets the test see how far the file got: "Unknown vault action" means
    // that the file was accepted and read, and the run still ends without a request to the vault.
    const QByteArray unknown = R"({"action":"nope"})";
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string sentence;
    };
    // Returns a step to be run later. The bytes and mode are copied into it because these
    // parameters are gone by then, while request lives until the test ends.
    const auto file = [&](const QByteArray &bytes, int mode) {
        return [&, bytes, mode] {
            // An ASSERT that fails here leaves only this lambda. The test goes on and the run that
            // follows reports the wrong sentence.
            ASSERT_TRUE(writeBytes(request, bytes));
            // Sets the mode outright after writing, because the mode a file gets when it is
            // created is cut down by the umask.
            ASSERT_EQ(::chmod(QFile::encodeName(request).constData(), static_cast<mode_t>(mode)), 0);
        };
    };
    // One bit beyond the owner's is enough for this refusal. The first three cases add just 040,
    // 002 and 010 to an otherwise private 0600.
    const std::string privateOnly = "Request file must be private (chmod 600)";
    // The pipe and the folder have private modes, so they are refused for not being regular files,
    // and the pipe must be refused without waiting for a writer. The size bound is inclusive:
    // unknown has 17 bytes, so 65,519 spaces make 65,536, which is read, and one more is refused.
    // Spaces after a JSON value are legal, so the padded request still parses. Broken JSON and an
    // array end like an unknown action.
    const std::vector<Case> cases = {
        {"group-readable", file(unknown, 0640), privateOnly},
        {"others-writable", file(unknown, 0602), privateOnly},
        {"group-executable", file(unknown, 0610), privateOnly},
        {"a link to a private file",
         [&] {
             // The real file keeps mode 0600, so it is the link itself that gets refused. The
             // link's relative target is looked up in the link's own folder, where the renamed
             // file lies.
             file(unknown, 0600)();
             ASSERT_TRUE(QFile::rename(request, work(QStringLiteral("real.json"))));
             ASSERT_EQ(::symlink("real.json", QFile::encodeName(request).constData()), 0);
         },
         privateOnly},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(request).constData(), 0600), 0); }, "Cannot read bounded file"},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(request)); ::chmod(QFile::encodeName(request).constData(), 0700); },
         "Cannot read bounded file"},
        {"missing", [] {}, "Cannot read bounded file"},
        {"65,537 bytes", file(unknown + QByteArray(65537 - unknown.size(), ' '), 0600), "Cannot read bounded file"},
        {"65,536 bytes", file(unknown + QByteArray(65536 - unknown.size(), ' '), 0600), "Unknown vault action"},
        {"an array", file("[{\"action\":\"venues\"}]", 0600), "Unknown vault action"},
        {"not JSON", file("{\"action\":\"venues\"", 0600), "Unknown vault action"},
        {"action in another case", file(R"({"action":"Venues"})", 0600), "Unknown vault action"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the last case left must go, whichever kind it was: remove takes a file, link or
        // pipe, rmdir an empty folder, and the call that does not fit simply fails. Removing a
        // link leaves its target, hence the separate line for real.json.
        QFile::remove(request);
        QDir().rmdir(request);
        QFile::remove(work(QStringLiteral("real.json")));
        c.prepare();
        // Calls runWorker directly, because run would write a fresh private request over the one
        // just prepared.
        expectFailure(runWorker({"--session-vault", request.toStdString()}), c.sentence);
    }
    // Checked once for all runs above: not one of them contacted the vault.
    EXPECT_TRUE(standin_->log().empty());
}

// Follows one installation from its first login code to its revocation. The steps build on each
// other's files, so their order cannot be changed freely.
TEST_F(VaultWorker, SignInEnrolListAndRevoke) {
    const QJsonObject askCode{{QStringLiteral("action"), QStringLiteral("sign-in")}, {QStringLiteral("email"), QStringLiteral("host@venue.test")}};
    expectResult(run(askCode), "Login code requested.\n");
    // An empty code counts as no code. The summary below proves it with a second magic-link
    // request where a verify would otherwise stand.
    QJsonObject emptyCode = askCode;
    emptyCode.insert(QStringLiteral("code"), QString());
    expectResult(run(emptyCode), "Login code requested.\n");
    QJsonObject wrongCode = askCode;
    wrongCode.insert(QStringLiteral("code"), QStringLiteral("000000"));
    expectFailure(run(wrongCode), kFailed);
    // A refused code must not leave a token file behind, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(tokenFile()));
    EXPECT_EQ(standin_->summary(),
              (QStringList{QStringLiteral("auth/magic-link"), QStringLiteral("auth/magic-link"), QStringLiteral("auth/verify -> 403")}));

    // Without an identity nothing is signed, so nothing is sent.
    standin_->reset();
    // Puts a token in place by hand, so that the missing identity is the only thing that can stop
    // the list request.
    ASSERT_TRUE(writeBytes(tokenFile(), vaulttest::kStandinToken));
    expectFailure(run({{QStringLiteral("action"), QStringLiteral("list")}}), "Enroll this Tonewright installation first");
    EXPECT_TRUE(standin_->log().empty());

    signInAndEnrol();
    EXPECT_EQ(readAll(tokenFile()), QByteArray(vaulttest::kStandinToken));
    EXPECT_EQ(modeOf(tokenFile()), 0600);
    EXPECT_EQ(modeOf(identityFile()), 0600);
    // The folder is closed to others as well as the file in it.
    EXPECT_EQ(modeOf(QFileInfo(identityFile()).path()), 0700);
    // Kept byte for byte, to show further down that neither a repeated nor a refused enrolment
    // rewrites it.
    const QByteArray recipient = readAll(recipientFile());
    EXPECT_EQ(modeOf(recipientFile()), 0600);
    const QJsonObject identity = QJsonDocument::fromJson(readAll(identityFile())).object();
    // Compares whole objects, so any extra member, a secret key above all, would fail the test.
    // The identity's "id" appears here as "deviceId".
    EXPECT_EQ(QJsonDocument::fromJson(recipient).object(),
              (QJsonObject{{QStringLiteral("deviceId"), identity.value(QStringLiteral("id"))},
                           {QStringLiteral("boxKey"), identity.value(QStringLiteral("boxKey"))},
                           {QStringLiteral("signKey"), identity.value(QStringLiteral("signKey"))}}));

    const auto venues = run({{QStringLiteral("action"), QStringLiteral("venues")}});
    EXPECT_EQ(venues.exitCode, 0);
    // Indented QJsonDocument text ends with a newline of its own and the result line adds another,
    // hence two after the brace.
    EXPECT_EQ(venues.out.substr(venues.out.size() - 3), "}\n\n");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(venues.out)).object().value(QStringLiteral("venues")).toArray().size(), 1);
    // Qt writes an empty array over two lines when indenting, which is why the brackets are apart.
    expectResult(run({{QStringLiteral("action"), QStringLiteral("list")}}), "{\n    \"sessions\": [\n    ]\n}\n\n");

    // Enrolling again keeps the recipient file; a new identity meets it and is refused.
    expectResult(run({{QStringLiteral("action"), QStringLiteral("register")}, {QStringLiteral("recipientFile"), recipientFile()}}),
                 "Tonewright enrolled. Transfer the public recipient file to Lyro through a trusted channel; retain this "
                 "Mac's key.\n");
    EXPECT_EQ(readAll(recipientFile()), recipient);
    expectResult(run({{QStringLiteral("action"), QStringLiteral("revoke")}}), "{\n    \"revoked\": true\n}\n\n");
    // The identity file is still there after revoking, so the request is sent and the vault turns
    // it down. That is why the sentence is the vault failure and not the advice to enrol.
    expectFailure(run({{QStringLiteral("action"), QStringLiteral("list")}}), kFailed);
    // Without its identity file the next register makes new keys, and the recipient file on disk
    // then belongs to the old ones.
    ASSERT_TRUE(QFile::remove(identityFile()));
    standin_->reset();
    expectFailure(run({{QStringLiteral("action"), QStringLiteral("register")}, {QStringLiteral("recipientFile"), recipientFile()}}),
                  "Recipient destination exists with different data");
    // The vault has already been asked to register by the time the recipient file is found to
    // differ, so this refusal comes after the request and not before it.
    EXPECT_EQ(standin_->summary(), QStringList{QStringLiteral("register")});
    EXPECT_EQ(readAll(recipientFile()), recipient);
}

// Feeds the worker made-up verify replies and checks that only a usable token is saved. The code
// sent is the right one, so the reply alone decides each outcome.
TEST_F(VaultWorker, SignInTokenMustBeVisibleAscii) {
    const QJsonObject verify{{QStringLiteral("action"), QStringLiteral("sign-in")},
                             {QStringLiteral("email"), QStringLiteral("host@venue.test")},
                             {QStringLiteral("code"), QStringLiteral("123456")}};
    for (const char *reply : {R"({})", R"({"token":""})", R"({"token":7})", R"({"token":"two words"})",
                              R"({"token":"line\r\nX-Other: 1"})", R"({"token":"caf\u00e9"})"}) {
        SCOPED_TRACE(reply);
        standin_->hook(QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("auth/verify")},
                                              {QStringLiteral("do"), QStringLiteral("raw")},
                                              {QStringLiteral("body"), QLatin1String(reply)}}});
        expectFailure(run(verify), "Login response missing token");
        // Holds in each round only because no earlier round saved a token. The accepted token
        // therefore has to come after the loop.
        EXPECT_FALSE(QFileInfo::exists(tokenFile()));
    }
    // 4096 visible characters are still accepted and must be saved uncut. No longer token is tried
    // here.
    const QByteArray longest(4096, 't');
    standin_->hook(QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("auth/verify")},
                                          {QStringLiteral("do"), QStringLiteral("raw")},
                                          {QStringLiteral("body"), QString::fromLatin1("{\"token\":\"" + longest + "\"}")}}});
    expectResult(run(verify), "Account authenticated; private token saved.\n");
    EXPECT_EQ(readAll(tokenFile()), longest);
}

// Tests the format in both directions against a second implementation, as well as the worker
// against itself. A round trip alone would hide a mistake that upload and download share.
TEST_F(VaultWorker, SessionsGoUpAndComeBackEqual) {
    signInAndEnrol();
    // Large enough for three chunks, so there is a first, a middle and a last one.
    const QString history = historyFile(2500000);
    const QString historyId = uploadOk(history, "history");
    EXPECT_EQ(standin_->summary(), (QStringList{QStringLiteral("create"), QStringLiteral("chunk 0"), QStringLiteral("chunk 1"),
                                                QStringLiteral("chunk 2"), QStringLiteral("complete")}));
    // The upload must have cleaned up its own working files by the time the worker ends.
    EXPECT_EQ(leftInTmp(), QStringList());

    // PyNaCl opens what the vault stored with this installation's box secret.
    const QString stored = standin_->folder() + QStringLiteral("/sessions/") + historyId + QStringLiteral(".json");
    // Two steps: the first decrypts the stored chunks into an archive, the second unpacks that
    // archive into a folder. A failure thus tells the encryption apart from the archive format.
    const auto opened = vaulttest::runPeer({"open-upload", stored.toStdString(), identityFile().toStdString(),
                                            work(QStringLiteral("opened.archive")).toStdString()});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    const auto unpacked = vaulttest::runPeer({"archive-read", work(QStringLiteral("opened.archive")).toStdString(),
                                              work(QStringLiteral("opened")).toStdString()});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_EQ(readAll(work(QStringLiteral("opened/history.json"))), readAll(history));

    expectResult(download(historyId, work(QStringLiteral("history-back"))),
                 "Session decrypted and downloaded without overwriting existing files.\n");
    EXPECT_EQ(readAll(work(QStringLiteral("history-back/history.json"))), readAll(history));

    // The smallest recording bundle these tests use: a manifest with status "saved", a subfolder,
    // one large file and one empty file.
    const QString bundle = work(QStringLiteral("take.lyro"));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/capture")));
    ASSERT_TRUE(writeBytes(bundle + QStringLiteral("/manifest.json"),
                           R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1,"status":"saved"})"));
    // One mebibyte plus three bytes, so the file does not end on a round boundary.
    ASSERT_TRUE(writeBytes(bundle + QStringLiteral("/capture/mics.wav"), QByteArray(1048576 + 3, 'm')));
    // Empty and hidden at once: a listing that skips dot files, or an archive that drops empty
    // files, would lose it, and diffTrees would show the gap.
    ASSERT_TRUE(writeBytes(bundle + QStringLiteral("/.edit"), ""));
    const QString bundleId = uploadOk(bundle, "recording");
    expectResult(download(bundleId, work(QStringLiteral("bundle-back"))),
                 "Session decrypted and downloaded without overwriting existing files.\n");
    const auto diff = vaulttest::diffTrees(bundle, work(QStringLiteral("bundle-back")));
    EXPECT_EQ(diff.exitCode, 0) << diff.out;

    // A session pushed by PyNaCl, as another uploader would.
    const QJsonObject identity = QJsonDocument::fromJson(readAll(identityFile())).object();
    // The session ID must match the name of the inbox file written below, since the download asks
    // for the session by that ID. The device ID is this installation's own.
    const QJsonObject meta{{QStringLiteral("sessionId"), QStringLiteral("pushedbypynacl")},
                           {QStringLiteral("kind"), QStringLiteral("recording")},
                           {QStringLiteral("venueId"), kVenue},
                           {QStringLiteral("sessionDate"), QStringLiteral("2026-01-02")},
                           {QStringLiteral("deviceId"), identity.value(QStringLiteral("id"))}};
    ASSERT_TRUE(QDir().mkpath(standin_->folder() + QStringLiteral("/inbox")));
    // Here the peer plays the uploader: it packs the same bundle and encrypts it with the keys in
    // the identity file, so none of the worker's upload code takes part.
    const auto packed = vaulttest::runPeer({"archive-write", bundle.toStdString(), work(QStringLiteral("py.archive")).toStdString()});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const auto pushed = vaulttest::runPeer({"push-session", work(QStringLiteral("py.archive")).toStdString(), identityFile().toStdString(),
                                            QJsonDocument(meta).toJson(QJsonDocument::Compact).toStdString(),
                                            (standin_->folder() + QStringLiteral("/inbox/pushedbypynacl.json")).toStdString()});
    ASSERT_EQ(pushed.exitCode, 0) << pushed.err;
    expectResult(download(QStringLiteral("pushedbypynacl"), work(QStringLiteral("pushed-back"))),
                 "Session decrypted and downloaded without overwriting existing files.\n");
    const auto pushedDiff = vaulttest::diffTrees(bundle, work(QStringLiteral("pushed-back")));
    EXPECT_EQ(pushedDiff.exitCode, 0) << pushedDiff.out;
    EXPECT_EQ(leftInTmp(), QStringList());
}

// An upload that breaks off after the vault has created the session must take that session back,
// so that no half-filled one remains there.
TEST_F(VaultWorker, FailedChunkAbortsTheCreatedSession) {
    signInAndEnrol();
    // Fails the second of three chunks, so one chunk is already stored when the upload breaks off.
    standin_->hook(QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("chunk")},
                                          {QStringLiteral("index"), 1},
                                          {QStringLiteral("do"), QStringLiteral("fail")}}});
    const auto result = run({{QStringLiteral("action"), QStringLiteral("upload")},
                             {QStringLiteral("recipientFile"), recipientFile()},
                             {QStringLiteral("source"), historyFile(2500000)},
                             {QStringLiteral("kind"), QStringLiteral("history")},
                             {QStringLiteral("venueId"), kVenue},
                             {QStringLiteral("sessionDate"), QStringLiteral("2026-03-14")}});
    expectFailure(result, kFailed);
    const auto log = standin_->log();
    // ASSERT, because the next line reads log[1]. The four entries are create, two chunks and the
    // abort.
    ASSERT_EQ(log.size(), 4U);
    // The worker prints no ID when it fails, so the ID is taken from the entry for chunk 0 and
    // then expected in the abort.
    const QString created = log[1].value(QStringLiteral("sessionId")).toString();
    // The full list also shows what did not happen: the failed chunk was not sent again, chunk 2
    // was not sent and complete was not called.
    EXPECT_EQ(standin_->summary(), (QStringList{QStringLiteral("create"), QStringLiteral("chunk 0"),
                                                QStringLiteral("chunk 1 -> fail"), QStringLiteral("abort ") + created}));
    EXPECT_EQ(leftInTmp(), QStringList());
}

// Each of these requests is refused by the worker itself: the log must still be empty at the end,
// without even a create.
TEST_F(VaultWorker, UploadRequestRefusals) {
    signInAndEnrol();
    const QString history = historyFile(100);
    QJsonObject recipient = QJsonDocument::fromJson(readAll(recipientFile())).object();
    // The ID keeps its proper form of 64 digits, but it is no longer the hash of the two keys
    // beside it, so the recipient file contradicts itself.
    recipient.insert(QStringLiteral("deviceId"), QString(64, QLatin1Char('0')));
    ASSERT_TRUE(writeBytes(work(QStringLiteral("forged.json")), QJsonDocument(recipient).toJson()));
    struct Case {
        const char *name;
        QJsonObject changes;
        std::string sentence;
    };
    // 2026-02-30 has the right shape and is no calendar day, so checking the pattern alone would
    // let it through. The folder case gives an existing path of the wrong kind for history.
    const std::vector<Case> cases = {
        {"forged recipient", {{QStringLiteral("recipientFile"), work(QStringLiteral("forged.json"))}}, "Invalid pinned recipient"},
        {"no recipient", {{QStringLiteral("recipientFile"), work(QStringLiteral("none.json"))}}, "Cannot read bounded file"},
        {"short venue", {{QStringLiteral("venueId"), kVenue.left(31)}},
         "A registered venue ID and YYYY-MM-DD session date are required"},
        {"no such date", {{QStringLiteral("sessionDate"), QStringLiteral("2026-02-30")}},
         "A registered venue ID and YYYY-MM-DD session date are required"},
        {"folder as history", {{QStringLiteral("source"), work()}},
         "History requires a file; recording requires a bundle directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject request{{QStringLiteral("action"), QStringLiteral("upload")},
                            {QStringLiteral("recipientFile"), recipientFile()},
                            {QStringLiteral("source"), history},
                            {QStringLiteral("kind"), QStringLiteral("history")},
                            {QStringLiteral("venueId"), kVenue},
                            {QStringLiteral("sessionDate"), QStringLiteral("2026-03-14")}};
        // insert replaces a member that is already there, so each request is a good one with a
        // single thing wrong, and the sentence can be pinned on that change.
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) request.insert(it.key(), it.value());
        expectFailure(run(request), c.sentence);
    }
    EXPECT_TRUE(standin_->log().empty());
}

// Breaks a download at its second chunk in five ways. Chunk 0 has been delivered properly by then,
// so there is something to clean up.
TEST_F(VaultWorker, FailedDownloadsLeaveNothing) {
    signInAndEnrol();
    const QString id = uploadOk(historyFile(2500000), "history");
    struct Case {
        const char *name;
        QJsonObject rule;
        std::string sentence;
    };
    // Works on its own copy of the rule and narrows it to chunk 1 of a download.
    const auto onChunk1 = [](QJsonObject rule) {
        rule.insert(QStringLiteral("action"), QStringLiteral("download"));
        rule.insert(QStringLiteral("index"), 1);
        return rule;
    };
    // The payload of chunk 0 is genuine data of this session in the wrong place, so it must fail
    // authentication. A header that differs from the one sent with chunk 0 is noticed as a change
    // of session and gets its own sentence. An oversized reply and a redirect end like any other
    // failed request.
    const std::vector<Case> cases = {
        {"failing chunk", onChunk1({{QStringLiteral("do"), QStringLiteral("fail")}}), kFailed},
        {"another chunk's payload", onChunk1({{QStringLiteral("do"), QStringLiteral("tamper")}, {QStringLiteral("payloadOf"), 0}}),
         "Session authentication failed"},
        {"changed header",
         onChunk1({{QStringLiteral("do"), QStringLiteral("tamper")},
                   {QStringLiteral("set"), QJsonObject{{QStringLiteral("header"), tonewright::encodeBase64Url(QByteArray(24, 'h'))}}}}),
         "Session changed during download"},
        {"oversized reply", onChunk1({{QStringLiteral("do"), QStringLiteral("oversize")}}), kFailed},
        {"redirect", onChunk1({{QStringLiteral("do"), QStringLiteral("redirect")}}), kFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin_->hook(QJsonArray{c.rule});
        // The same destination serves all cases, so anything left by one would also get in the way
        // of the next.
        const QString destination = work(QStringLiteral("back"));
        expectFailure(download(id, destination), c.sentence);
        expectNothingLeft(destination);
    }
}

// SIGKILL cannot be caught, so no clean-up code runs in the worker. Whatever it had put under a
// name in the temporary folder or beside the destination would still be there for
// expectNothingLeft to find.
TEST_F(VaultWorker, KilledWorkerLeavesNoPlaintext) {
    signInAndEnrol();
    // Also leaves history.json in the work folder, which the upload round of the loop sends again.
    const QString id = uploadOk(historyFile(2500000), "history");
    for (const char *action : {"chunk", "download"}) {
        SCOPED_TRACE(action);
        standin_->reset();
        // Stalling the second chunk holds the worker in the middle of its work, with one chunk
        // already done. "chunk" catches an upload and "download" a download.
        standin_->hook(QJsonArray{QJsonObject{{QStringLiteral("action"), QLatin1String(action)},
                                              {QStringLiteral("index"), 1},
                                              {QStringLiteral("do"), QStringLiteral("stall")},
                                              {QStringLiteral("seconds"), 20}}});
        // Built in full, token file included, because run waits for the worker to end and cannot
        // be used for one that has to be killed halfway.
        const QJsonObject request =
            QLatin1String(action) == QLatin1String("chunk")
                ? QJsonObject{{QStringLiteral("action"), QStringLiteral("upload")},
                              {QStringLiteral("recipientFile"), recipientFile()},
                              {QStringLiteral("source"), work(QStringLiteral("history.json"))},
                              {QStringLiteral("kind"), QStringLiteral("history")},
                              {QStringLiteral("venueId"), kVenue},
                              {QStringLiteral("sessionDate"), QStringLiteral("2026-03-14")},
                              {QStringLiteral("tokenFile"), tokenFile()}}
                : QJsonObject{{QStringLiteral("action"), QStringLiteral("download")},
                              {QStringLiteral("sessionId"), id},
                              {QStringLiteral("destination"), work(QStringLiteral("back"))},
                              {QStringLiteral("tokenFile"), tokenFile()}};
        const QString file = work(QStringLiteral("request.json"));
        tonewright::writePrivateFile(file, QJsonDocument(request).toJson(QJsonDocument::Compact), true);
        QProcess worker;
        worker.start(QStringLiteral(LYRO_TONEWRIGHT_EXE), {QStringLiteral("--session-vault"), file});
        ASSERT_TRUE(worker.waitForStarted(10000));
        // Wait until the stalled request has reached the stand-in.
        bool reached = false;
        // Looks up to 400 times with 50 ms between, so it waits about 20 seconds at the longest.
        // Killing the worker earlier could hit it before it had written anything, and the test
        // would prove nothing.
        for (int i = 0; i < 400 && !reached; ++i) {
            for (const QJsonObject &entry : standin_->log())
                reached = reached || (entry.value(QStringLiteral("status")).toString() == QLatin1String("stall"));
            if (!reached) QThread::msleep(50);
        }
        ASSERT_TRUE(reached);
        ::kill(static_cast<pid_t>(worker.processId()), SIGKILL);
        // The folders are looked at only after the process is really gone, since kill merely sends
        // the signal.
        ASSERT_TRUE(worker.waitForFinished(10000));
        // In the upload round this destination was never asked for, so there it is the check of
        // the temporary folder that counts.
        expectNothingLeft(work(QStringLiteral("back")));
    }
}

// A certificate the worker does not trust stops it before any request is sent, and an override of
// the origin must keep to a strict form. The venues action suits this because it needs a token but
// no enrolment.
TEST_F(VaultWorker, TrustAndOriginRefusals) {
    ASSERT_TRUE(writeBytes(tokenFile(), vaulttest::kStandinToken));
    const QJsonObject venues{{QStringLiteral("action"), QStringLiteral("venues")}};
    ::setenv("LYRO_VAULT_CA_FILE", QFile::encodeName(standin_->otherCaFile()).constData(), 1);
    expectFailure(run(venues), kFailed);
    ::unsetenv("LYRO_VAULT_CA_FILE");
    expectFailure(run(venues), kFailed);
    EXPECT_TRUE(standin_->log().empty());

    ::setenv("LYRO_VAULT_CA_FILE", QFile::encodeName(standin_->caFile()).constData(), 1);
    const QString port = standin_->origin().section(QLatin1Char(':'), 2);
    // The right port over plain http, and the right origin with a path behind it. The proper
    // authority is back in place, so only the form of the origin can cause the refusal.
    for (const QString &origin : {QStringLiteral("http://127.0.0.1:") + port, standin_->origin() + QStringLiteral("/vault/")}) {
        ::setenv("LYRO_VAULT_ORIGIN", origin.toUtf8().constData(), 1);
        expectFailure(run(venues), "Invalid vault origin override");
    }
    EXPECT_TRUE(standin_->log().empty());
}

// The stall outlasts the worker's reply deadline by a second: a worker that
// gives the hint in time has hung up before the stand-in's stall is over.
TEST_F(VaultWorker, SilentVaultGivesTheHintInTime) {
    ASSERT_TRUE(writeBytes(tokenFile(), vaulttest::kStandinToken));
    // Integer division rounds down and the added second makes up for it: 2500 ms would give 3
    // seconds, still longer than the deadline.
    const int stallSeconds = tonewright::kVaultReplyTimeoutMs / 1000 + 1;
    standin_->hook(QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("venues")},
                                          {QStringLiteral("do"), QStringLiteral("stall")},
                                          {QStringLiteral("seconds"), stallSeconds}}});
    expectFailure(run({{QStringLiteral("action"), QStringLiteral("venues")}}), kFailed);
    // The worker has ended: its hang-up, if not the stall's end, is there to see.
    ASSERT_TRUE(lyrotest::waitUntil([&] { return !standin_->stalls().empty(); }, std::chrono::seconds(stallSeconds)));
    // Tells a worker that gave up by itself from one that was only released when the stall ran
    // out.
    EXPECT_EQ(standin_->stalls().front().value(QStringLiteral("ended")).toString().toStdString(), "client hung up");
}

} // namespace
