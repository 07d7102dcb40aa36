// The vault window's object against a fake worker (a small shell script that
// records what it was given and answers as told) and, end to end, against the
// real program and the stand-in vault; then the window mode as a child process.
#include "vault/session_vault_window.h"
#include "vault/vault_files.h"

#include "standin_fixture.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using vaulttest::entriesOf;
using vaulttest::modeOf;
using vaulttest::readAll;
using vaulttest::writeBytes;

// Passed as the venue id by the tests that do not ask for the venue list first; the end-to-end
// test takes its id from the list instead.
const QString kVenue = QStringLiteral("0123456789abcdef0123456789abcdef");
// Expected both when the program cannot be started and when a started worker dies by a signal. A
// worker that exits with a code and a message has its own words shown instead.
const char *const kCannotStart = "Unable to start the session transfer.";

// Turns the event loop until `done` holds or the deadline passes.
template <typename Done> bool settle(Done done, int deadlineMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds without turning
    // the loop. processEvents returns once nothing is pending, so this polls; that is needed
    // because some conditions, such as a file appearing, raise no event here.
    while (!done()) {
        if (clock.elapsed() > deadlineMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// QDesktopServices calls the handler's slot by its name through the meta-object, so the class
// needs Q_OBJECT, a slot that takes a QUrl, and the moc include at the end of the file.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Gives false on timeout. An object that did not become busy passes at once, so this alone does
// not show that a worker ran.
bool idle(const SessionVaultWindow &vault) {
    return settle([&] { return !vault.busy(); });
}

// What the fake does is read from FOLDER/mode each time it runs.
const char *const kFakeWorker = R"sh(#!/bin/sh
dir="$(dirname "$0")"
printf '%s\n' "$@" > "$dir/args"
echo run >> "$dir/runs"
if [ "$1" = --session-vault ]; then
  stat -c %a "$2" > "$dir/request.mode"
  cp "$2" "$dir/request.json"
fi
case "$(cat "$dir/mode")" in
  out) cat "$dir/stdout" ;;
  fail) echo "Worker said no" >&2; exit 2 ;;
  crash) kill -SEGV $$ ;;
  kill) kill -KILL $$ ;;
  stall) echo ready > "$dir/ready"; exec sleep 60 ;;
  deaf) trap '' TERM; echo ready > "$dir/ready"; exec sleep 60 ;;
esac
)sh";

// Gives each test a folder holding the fake worker and the files they talk through. The test
// writes `mode` and `stdout`; the script writes `args`, `runs`, `request.json`, `request.mode`
// and, in the two sleeping modes, `ready`. Tests start an operation, turn the event loop until the
// object is idle or a file appears, then compare those files and the object's status.
class VaultWindowObject : public vaulttest::StandinFolder {
protected:
    void SetUp() override {
        StandinFolder::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A private runtime folder of the test's own, so that no process
        // makes one in the temporary folder or warns about its absence.
        ASSERT_TRUE(tonewright::makePrivateFolders(path(QStringLiteral("runtime"))));
        ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(path(QStringLiteral("runtime"))).constData(), 1);
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))).constData(), 1);
        ::setenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))).constData(), 1);
        ASSERT_TRUE(QDir().mkpath(fake()));
        ASSERT_TRUE(writeBytes(fake(QStringLiteral("worker")), kFakeWorker));
        // The script is started by its path, so the owner needs the execute bit.
        ASSERT_EQ(::chmod(QFile::encodeName(fake(QStringLiteral("worker"))).constData(), 0700), 0);
        setMode("out");
    }

    QString fake(const QString &name = {}) const {
        return name.isEmpty() ? path(QStringLiteral("fake")) : path(QStringLiteral("fake/") + name);
    }
    // Writes both files on each call, so leaving out the second argument empties an earlier
    // answer. A failed ASSERT here returns from this helper alone; the calling test goes on.
    void setMode(const char *mode, const QByteArray &stdoutBytes = {}) {
        ASSERT_TRUE(writeBytes(fake(QStringLiteral("mode")), mode));
        ASSERT_TRUE(writeBytes(fake(QStringLiteral("stdout")), stdoutBytes));
    }
    // The script appends one line per run and nothing here clears the file, so this is the total
    // since the test began. Tests rely on a file not yet made counting as 0.
    int runs() const { return static_cast<int>(readAll(fake(QStringLiteral("runs"))).count('\n')); }

    std::unique_ptr<SessionVaultWindow> fakeVault() {
        auto vault = std::make_unique<SessionVaultWindow>(true);
        vault->setProgram(fake(QStringLiteral("worker")));
        return vault;
    }

    // Spelled out here rather than asked of the object, so moving the storage makes these tests
    // fail.
    QString vaultFolder() const { return path(QStringLiteral("data/lyro-vault-test/vault")); }
    // A folder that does not exist also gives an empty list, so an empty result does not show that
    // the folder was made.
    QStringList requestFiles() const {
        return QDir(vaultFolder()).entryList({QStringLiteral("request-*")}, QDir::Files | QDir::Hidden);
    }
};

TEST_F(VaultWindowObject, EachOperationWritesItsPrivateRequest) {
    const QString token = vaultFolder() + QStringLiteral("/account.token");
    struct Case {
        const char *name;
        std::function<void(SessionVaultWindow &)> call;
        QJsonObject request;
    };
    // requestCode and signIn share the action "sign-in" and differ by the `code` key. The download
    // destination is built from folder and id: "/srv/in" and "s1" give "/srv/in/Lyro Session
    // s1.lyro". The /srv paths are carried as text; the fake opens none of them.
    const std::vector<Case> cases{
        {"requestCode", [](SessionVaultWindow &v) { v.requestCode(QStringLiteral("host@venue.test")); },
         {{"action", "sign-in"}, {"email", "host@venue.test"}, {"tokenFile", token}}},
        {"signIn", [](SessionVaultWindow &v) { v.signIn(QStringLiteral("host@venue.test"), QStringLiteral("123456")); },
         {{"action", "sign-in"}, {"email", "host@venue.test"}, {"code", "123456"}, {"tokenFile", token}}},
        {"enroll", [](SessionVaultWindow &v) { v.enroll(); },
         {{"action", "register"}, {"recipientFile", vaultFolder() + QStringLiteral("/recipient.json")}, {"tokenFile", token}}},
        {"refresh", [](SessionVaultWindow &v) { v.refresh(); }, {{"action", "list"}, {"tokenFile", token}}},
        {"refreshVenues", [](SessionVaultWindow &v) { v.refreshVenues(); }, {{"action", "venues"}, {"tokenFile", token}}},
        {"download", [](SessionVaultWindow &v) { v.download(QStringLiteral("s1"), QUrl::fromLocalFile(QStringLiteral("/srv/in"))); },
         {{"action", "download"}, {"sessionId", "s1"}, {"destination", "/srv/in/Lyro Session s1.lyro"}, {"tokenFile", token}}},
        {"upload",
         [](SessionVaultWindow &v) {
             // Kind, venue and date are all strings, so the compiler would accept them in the
             // wrong order; the distinct values in the expected request catch a swap.
             v.upload(QUrl::fromLocalFile(QStringLiteral("/srv/h.csv")), QUrl::fromLocalFile(QStringLiteral("/srv/r.json")),
                      QStringLiteral("history"), kVenue, QStringLiteral("2026-03-14"));
         },
         {{"action", "upload"}, {"venueId", kVenue}, {"sessionDate", "2026-03-14"}, {"source", "/srv/h.csv"},
          {"recipientFile", "/srv/r.json"}, {"kind", "history"}, {"tokenFile", token}}},
    };
    // One object serves the whole table, so each operation must also leave it ready for the next.
    auto vault = fakeVault();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the copy left by the previous case could be read if no worker ran.
        QFile::remove(fake(QStringLiteral("request.json")));
        c.call(*vault);
        ASSERT_TRUE(idle(*vault));
        // Compares bytes, so an extra key or other spacing fails. QJsonObject keeps its keys
        // sorted, so the order in the table does not matter: refresh must give
        // {"action":"list","tokenFile":"..."}.
        EXPECT_EQ(readAll(fake(QStringLiteral("request.json"))), QJsonDocument(c.request).toJson(QJsonDocument::Compact));
        // The script notes the mode while it runs, because the request file is gone by the time
        // the object is idle.
        EXPECT_EQ(readAll(fake(QStringLiteral("request.mode"))), "600\n");
        const QStringList args = QString::fromUtf8(readAll(fake(QStringLiteral("args")))).split(QLatin1Char('\n'));
        // Two arguments, each ended by a newline, split into three parts, the last of them empty.
        ASSERT_EQ(args.size(), 3);
        EXPECT_EQ(args.at(0), QStringLiteral("--session-vault"));
        EXPECT_EQ(QFileInfo(args.at(1)).path(), vaultFolder());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^request-[^/]{6}\\.json$")).match(QFileInfo(args.at(1)).fileName()).hasMatch())
            << args.at(1).toStdString();
        EXPECT_EQ(requestFiles(), QStringList());
    }
    // The folder and the parent it made are owner-only.
    EXPECT_EQ(modeOf(vaultFolder()), 0700);
    EXPECT_EQ(modeOf(QFileInfo(vaultFolder()).path()), 0700);
}

TEST_F(VaultWindowObject, RefusedCallsStartNothing) {
    auto vault = fakeVault();
    const QUrl local = QUrl::fromLocalFile(work());
    const QUrl remote(QStringLiteral("https://example.com/share/"));
    struct Case {
        const char *name;
        std::function<void()> call;
    };
    // The id becomes part of a file name, so a separator in it could lead out of the chosen
    // folder, as "../s1" would. In the two upload cases the other URL is local, which leaves the
    // remote one as the reason for refusal.
    const std::vector<Case> cases{
        {"remote download folder", [&] { vault->download(QStringLiteral("s1"), remote); }},
        {"id with a slash", [&] { vault->download(QStringLiteral("../s1"), local); }},
        {"id with a backslash", [&] { vault->download(QStringLiteral("a\\b"), local); }},
        {"id with a colon", [&] { vault->download(QStringLiteral("c:s1"), local); }},
        {"remote upload source", [&] { vault->upload(remote, local, QStringLiteral("history"), kVenue, QStringLiteral("2026-03-14")); }},
        {"remote recipient", [&] { vault->upload(local, remote, QStringLiteral("history"), kVenue, QStringLiteral("2026-03-14")); }},
    };
    QSignalSpy changed(vault.get(), &SessionVaultWindow::changed);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_FALSE(vault->busy());
        // A refusal is silent: no signal is sent, so a view bound to the object sees no change.
        EXPECT_EQ(changed.count(), 0);
    }
    // The refusal must come before any storage is prepared; not even the vault folder may appear.
    EXPECT_FALSE(QFile::exists(vaultFolder()));
    EXPECT_EQ(runs(), 0);

    // A second call while a worker runs is dropped.
    setMode("stall");
    vault->refresh();
    // No event has been handled yet, so busy must already be true when refresh() returns. That is
    // what lets an immediate second call be dropped.
    ASSERT_TRUE(vault->busy());
    // The script writes `ready` after copying the request, so request.json is complete when it is
    // read below.
    ASSERT_TRUE(settle([&] { return QFile::exists(fake(QStringLiteral("ready"))); }));
    // Drops the signals that refresh() itself caused, so the count covers the two dropped calls
    // alone.
    changed.clear();
    vault->refreshVenues();
    vault->requestCode(QStringLiteral("host@venue.test"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(QJsonDocument::fromJson(readAll(fake(QStringLiteral("request.json")))).object().value(QStringLiteral("action")),
              QStringLiteral("list"));
    // The worker is still asleep here; destroying the vault at the end of the test stops it.
    EXPECT_EQ(runs(), 1);
}

TEST_F(VaultWindowObject, ListsFollowTheWorkersAnswers) {
    struct Case {
        const char *action;
        std::function<void(SessionVaultWindow &)> call;
        std::function<QVariantList(const SessionVaultWindow &)> list;
        const char *sentence;
    };
    // `action` is used as the key of the list in the worker's answer, not as the action in the
    // request. The steps below build on each other: the list filled first is what the failure must
    // keep and the unreadable answer must empty.
    const std::vector<Case> cases{
        {"sessions", [](SessionVaultWindow &v) { v.refresh(); }, [](const SessionVaultWindow &v) { return v.sessions(); },
         "%1 sessions available."},
        {"venues", [](SessionVaultWindow &v) { v.refreshVenues(); }, [](const SessionVaultWindow &v) { return v.venues(); },
         "%1 assigned venues."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        auto vault = fakeVault();
        QJsonArray three;
        for (int i = 0; i < 3; ++i) three.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("s%1").arg(i)}, {QStringLiteral("mock"), true}});
        // Indented JSON spans many lines, so the object has to parse the output as a whole and not
        // line by line.
        setMode("out", QJsonDocument(QJsonObject{{QLatin1String(c.action), three}}).toJson(QJsonDocument::Indented) + "\n");
        c.call(*vault);
        ASSERT_TRUE(idle(*vault));
        EXPECT_EQ(vault->status(), QString::fromLatin1(c.sentence).arg(3));
        ASSERT_EQ(c.list(*vault).size(), 3);
        // The ids are s0, s1 and s2, so index 2 also checks that the worker's order is kept.
        EXPECT_EQ(c.list(*vault).at(2).toMap().value(QStringLiteral("id")), QStringLiteral("s2"));
        EXPECT_EQ(c.list(*vault).at(2).toMap().value(QStringLiteral("mock")), true);

        setMode("fail");
        c.call(*vault);
        ASSERT_TRUE(idle(*vault));
        EXPECT_EQ(vault->status(), QStringLiteral("Worker said no"));
        // A failed run changes the status but keeps the three entries from the last good answer.
        EXPECT_EQ(c.list(*vault).size(), 3);

        setMode("out", "Not JSON at all\n");
        c.call(*vault);
        ASSERT_TRUE(idle(*vault));
        // Exit code 0 with text that is not JSON counts as an empty answer: the status reports 0
        // and the old list is replaced.
        EXPECT_EQ(vault->status(), QString::fromLatin1(c.sentence).arg(0));
        EXPECT_EQ(c.list(*vault).size(), 0);
        EXPECT_EQ(requestFiles(), QStringList());
    }
}

TEST_F(VaultWindowObject, FailuresGiveTheirStatusAndLeaveNoRequest) {
    struct Case {
        const char *mode;
        const char *status;
    };
    // "fail" exits with code 2 and a line on stderr, which becomes the status without its newline.
    // The other two end by SIGSEGV and SIGKILL and write no message of their own.
    const std::vector<Case> cases{
        {"fail", "Worker said no"},
        {"crash", kCannotStart},
        {"kill", kCannotStart},
    };
    auto vault = fakeVault();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        setMode(c.mode);
        vault->refresh();
        ASSERT_TRUE(idle(*vault));
        EXPECT_EQ(vault->status(), QLatin1String(c.status));
        EXPECT_EQ(requestFiles(), QStringList());
    }

    SCOPED_TRACE("a program that cannot start");
    vault->setProgram(path(QStringLiteral("missing/worker")));
    QSignalSpy changed(vault.get(), &SessionVaultWindow::changed);
    vault->refresh();
    ASSERT_TRUE(settle([&] { return !vault->busy() && vault->status() == QLatin1String(kCannotStart); }));
    // The "kill" case left this same sentence in the status, so the signal is what shows that this
    // call did something.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(requestFiles(), QStringList());
}

TEST_F(VaultWindowObject, BlockedStorageGivesItsSentences) {
    auto vault = fakeVault();
    // A file where the application-data folder should be.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("data"))));
    // A regular file in place of the parent makes creating the vault folder below it fail, for
    // root as well.
    ASSERT_TRUE(writeBytes(path(QStringLiteral("data/lyro-vault-test")), "not a folder"));
    QSignalSpy changed(vault.get(), &SessionVaultWindow::changed);
    vault->refresh();
    // Read without turning the event loop: storage errors are reported before refresh() returns,
    // with exactly one signal.
    EXPECT_EQ(vault->status(), QStringLiteral("Cannot create private session storage."));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("data/lyro-vault-test"))));

    // No descriptor left for the request file (folder modes do not stop root).
    ASSERT_TRUE(QDir().mkpath(vaultFolder()));
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup gives the lowest free descriptor number, so every lower number is in use.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    // The soft limit is one more than the highest number allowed. If 0 to 11 are open, dup gave
    // 12, and a limit of 12 leaves no number for a new file, while those already open keep
    // working.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    vault->refresh();
    // Restored before anything is checked, because the checks open files and folders themselves.
    // The hard limit was left alone, so raising the soft one again needs no privilege.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(vault->status(), QStringLiteral("Cannot prepare the private request."));
    EXPECT_FALSE(vault->busy());
    EXPECT_EQ(requestFiles(), QStringList());
    // Covers both halves of the test: neither storage error may start a worker.
    EXPECT_EQ(runs(), 0);
}

TEST_F(VaultWindowObject, DestructionStopsTheWorker) {
    // "stall" ends on SIGTERM. "deaf" ignores it, and an ignored signal stays ignored across exec,
    // so its `sleep` does too and the destructor has to use a signal that cannot be ignored.
    for (const char *mode : {"stall", "deaf"}) {
        SCOPED_TRACE(mode);
        setMode(mode);
        auto vault = fakeVault();
        vault->refresh();
        // In "deaf" mode the trap is set before `ready` is written, so waiting here makes sure
        // SIGTERM is already ignored.
        ASSERT_TRUE(settle([&] { return QFile::exists(fake(QStringLiteral("ready"))); }));
        // Otherwise the second round would take the first round's marker for its own.
        QFile::remove(fake(QStringLiteral("ready")));
        // The fake has become `sleep` itself; find it by the pid the process object knows.
        QProcess *worker = vault->findChild<QProcess *>();
        ASSERT_NE(worker, nullptr);
        // Taken before reset(), which destroys the process object along with the vault.
        const pid_t pid = static_cast<pid_t>(worker->processId());
        ASSERT_GT(pid, 0);
        vault.reset();
        // Signal 0 delivers nothing and only asks whether the pid exists. It still succeeds for a
        // dead child that has not been waited for, so a failure means the worker was both ended
        // and reaped.
        EXPECT_NE(::kill(pid, 0), 0);
        EXPECT_EQ(requestFiles(), QStringList());
    }
}

TEST_F(VaultWindowObject, OpenWindowAndRevealRecipient) {
    auto vault = fakeVault();
    // No branch of the script matches "none", so it records its arguments and exits with 0.
    setMode("none");
    vault->openWindow();
    // The script writes `args` before it adds to `runs`, so the arguments are complete once the
    // count is 1.
    ASSERT_TRUE(settle([&] { return runs() == 1; }));
    EXPECT_EQ(readAll(fake(QStringLiteral("args"))), "--session-vault-window\n");

    // Offscreen, opening a file URL fails: catch it instead.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    vault->revealRecipient();
    // The handler is global and points at a local object, so it must be removed before `catcher`
    // goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The folder is opened, not the recipient file itself, and the next check shows that no
    // further worker ran for it.
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(vaultFolder())});
    EXPECT_EQ(runs(), 1);
}

// The real worker against the stand-in, driven only through the object.
TEST_F(VaultWindowObject, SignInToDownloadAgainstTheStandin) {
    SessionVaultWindow vault(true);
    vault.setProgram(QStringLiteral(LYRO_TONEWRIGHT_EXE));
    // Runs one operation and returns its final status. The first check comes before any event is
    // handled, so the waiting sentence must be set inside the call. The lambda returns a value,
    // which rules out ASSERT, so a timeout is recorded and the test goes on.
    const auto step = [&](const std::function<void()> &call) {
        call();
        EXPECT_EQ(vault.status(), QStringLiteral("Contacting vault.vantelodigital.ca…"));
        EXPECT_TRUE(idle(vault));
        EXPECT_EQ(requestFiles(), QStringList());
        return vault.status();
    };
    // The order matters: signIn saves the token that the later requests name, enroll writes the
    // recipient file that the upload needs, and the session list has an entry only after the
    // upload.
    EXPECT_EQ(step([&] { vault.requestCode(QStringLiteral("host@venue.test")); }), QStringLiteral("Login code requested."));
    EXPECT_EQ(step([&] { vault.signIn(QStringLiteral("host@venue.test"), QStringLiteral("123456")); }),
              QStringLiteral("Account authenticated; private token saved."));
    EXPECT_EQ(step([&] { vault.enroll(); }),
              QStringLiteral("Tonewright enrolled. Transfer the public recipient file to Lyro through a trusted channel; "
                             "retain this Mac's key."));
    EXPECT_EQ(step([&] { vault.refreshVenues(); }), QStringLiteral("1 assigned venues."));
    ASSERT_EQ(vault.venues().size(), 1);
    const QString venue = vault.venues().at(0).toMap().value(QStringLiteral("id")).toString();

    // The source is a folder with a subfolder, so the round trip has to bring back a tree and not
    // just one file's bytes.
    const QString bundle = work(QStringLiteral("take.lyro"));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/capture")));
    ASSERT_TRUE(writeBytes(bundle + QStringLiteral("/manifest.json"),
                           R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1,"status":"saved"})"));
    ASSERT_TRUE(writeBytes(bundle + QStringLiteral("/capture/mics.wav"), QByteArray(300000, 'm')));
    const QUrl recipient = QUrl::fromLocalFile(vaultFolder() + QStringLiteral("/recipient.json"));
    const QString uploaded = step([&] {
        vault.upload(QUrl::fromLocalFile(bundle), recipient, QStringLiteral("recording"), venue, QStringLiteral("2026-03-14"));
    });
    ASSERT_TRUE(uploaded.startsWith(QStringLiteral("Encrypted session uploaded: "))) << uploaded.toStdString();
    // "Encrypted session uploaded: " is 28 characters long, so what follows is the session id.
    const QString id = uploaded.mid(28);

    EXPECT_EQ(step([&] { vault.refresh(); }), QStringLiteral("1 sessions available."));
    ASSERT_EQ(vault.sessions().size(), 1);
    EXPECT_EQ(vault.sessions().at(0).toMap().value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(step([&] { vault.download(id, QUrl::fromLocalFile(work())); }),
              QStringLiteral("Session decrypted and downloaded without overwriting existing files."));
    // The download went into the work folder under the name built from the id; the tree there must
    // equal the one uploaded.
    const auto diff = vaulttest::diffTrees(bundle, work(QStringLiteral("Lyro Session ") + id + QStringLiteral(".lyro")));
    EXPECT_EQ(diff.exitCode, 0) << diff.out;

    QStringList signedOk;
    for (const QJsonObject &entry : standin_->log()) {
        const QString action = entry.value(QStringLiteral("action")).toString();
        if ((action == QLatin1String("register") || action == QLatin1String("list") || action == QLatin1String("download")) &&
            entry.value(QStringLiteral("signed")).toBool() && entry.value(QStringLiteral("status")) == QJsonValue(200))
            signedOk << action;
    }
    EXPECT_TRUE(signedOk.contains(QStringLiteral("register")));
    EXPECT_TRUE(signedOk.contains(QStringLiteral("list")));
    EXPECT_TRUE(signedOk.contains(QStringLiteral("download")));

    EXPECT_EQ(modeOf(vaultFolder()), 0700);
    EXPECT_EQ(modeOf(vaultFolder() + QStringLiteral("/account.token")), 0600);
    EXPECT_EQ(modeOf(vaultFolder() + QStringLiteral("/recipient.json")), 0600);
    EXPECT_EQ(entriesOf(tmp()), QStringList());
}

// Closing the window during an upload leaves neither the worker's request
// file nor anything in the temporary folder.
TEST_F(VaultWindowObject, DestructionDuringAStalledUploadLeavesNothing) {
    auto vault = std::make_unique<SessionVaultWindow>(true);
    vault->setProgram(QStringLiteral(LYRO_TONEWRIGHT_EXE));
    vault->signIn(QStringLiteral("host@venue.test"), QStringLiteral("123456"));
    ASSERT_TRUE(idle(*vault));
    vault->enroll();
    ASSERT_TRUE(idle(*vault));
    // The file must be large enough to reach chunk 1, the second one, where the stall is set.
    ASSERT_TRUE(writeBytes(work(QStringLiteral("history.json")), QByteArray(2500000, 'h')));
    // Set before the upload starts. Holding chunk 1 for 30 seconds leaves the worker in the middle
    // of its upload, with a request file still on disk.
    standin_->hook(QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("chunk")},
                                          {QStringLiteral("index"), 1},
                                          {QStringLiteral("do"), QStringLiteral("stall")},
                                          {QStringLiteral("seconds"), 30}}});
    vault->upload(QUrl::fromLocalFile(work(QStringLiteral("history.json"))),
                  QUrl::fromLocalFile(vaultFolder() + QStringLiteral("/recipient.json")), QStringLiteral("history"), kVenue,
                  QStringLiteral("2026-03-14"));
    ASSERT_TRUE(settle([&] {
        // An ordinary status is a number, for which toString() gives an empty string, so only a
        // stalled entry matches.
        for (const QJsonObject &entry : standin_->log())
            if (entry.value(QStringLiteral("status")).toString() == QLatin1String("stall")) return true;
        return false;
    }));
    ASSERT_TRUE(vault->busy());
    // Shows that there is a file to clean up; without this the empty list after reset() would
    // prove little.
    EXPECT_EQ(requestFiles().size(), 1);
    vault.reset();
    EXPECT_EQ(requestFiles(), QStringList());
    EXPECT_EQ(entriesOf(tmp()), QStringList());
}

// The window mode as the program runs it.
TEST_F(VaultWindowObject, WindowModeFormsAndReport) {
    const std::string exe = LYRO_TONEWRIGHT_EXE;
    const std::string report = work(QStringLiteral("report.json")).toStdString();
    struct Case {
        const char *name;
        std::vector<std::string> args;
    };
    // The names count the program itself as the first argument: four strings here make "five
    // arguments", and the wrong third one is "--vault-report".
    const std::vector<Case> refused{
        {"report without a path", {"--session-vault-window", "--vault-ui-report"}},
        {"five arguments", {"--session-vault-window", "--vault-ui-report", report, "extra"}},
        {"a wrong third argument", {"--session-vault-window", "--vault-report", report}},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        const auto result = lyrotest::runProcess(exe, c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    // A refused form must not leave a report behind, even where a usable path was given.
    EXPECT_EQ(entriesOf(work()), QStringList());

    // The child inherits the offscreen platform from SetUp, so it needs no display. In this form
    // it must end by itself after reporting.
    const auto shown = lyrotest::runProcess(exe, {"--session-vault-window", "--vault-ui-report", report});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(readAll(QString::fromStdString(report)), "{\n    \"busy\": false,\n    \"rendered\": true\n}\n");
    // The picture's name is the full report name with ".png" added, report.json.png. ffprobe
    // prints codec, width and height, so a change of the window's size has to be made here too.
    const auto probe = lyrotest::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", report + ".png"});
    EXPECT_EQ(probe.out, "png,760,780\n");

    // The exit code is 0 although the folder does not exist and is not created, so callers must
    // look for the report itself to know that it was written.
    const std::string missing = work(QStringLiteral("missing/report.json")).toStdString();
    const auto nowhere = lyrotest::runProcess(exe, {"--session-vault-window", "--vault-ui-report", missing});
    EXPECT_EQ(nowhere.exitCode, 0);
    EXPECT_FALSE(QFile::exists(work(QStringLiteral("missing"))));
}

} // namespace

#include "session_vault_window_test.moc"
