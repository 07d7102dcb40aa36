// The close handshake and the window's answers to the document, with the
// real document and bundle session behind Main.qml, offscreen: closing a
// clean and a dirty document, discarding, writing before closing, a close
// while a job runs, drops good and bad, grabs of the dialogs; and the real
// program closed by the window manager on an X server of its own.
#include "bundle/bundle_session.h"
#include "bundle/cdg_frame_provider.h"
#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "document/batch_session.h"
#include "document/rename_session.h"
#include "media_fixtures.h"
#include "process.h"
#include "shell/startup.h"
#include "vault/session_vault_window.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 20000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(10);
    }
    return true;
}

QByteArray sha256(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Delivers the window's close events itself, so that it can write down
// whether each was accepted, between the document's approvals.
class CloseLog : public QObject {
public:
    QStringList entries;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Close) return false;
        // The event's place in the log is where it began: an approval given
        // while it is handled comes after it.
        const qsizetype at = entries.size();
        entries << QString();
        watched->event(event);
        entries[at] = event->isAccepted() ? QStringLiteral("accepted") : QStringLiteral("refused");
        return true;
    }
};

class ShellClose : public testing::Test {
protected:
    static void SetUpTestSuite() {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        // A closed window must not end the test program.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        song = folder.filePath(QStringLiteral("Artist - Song.mp3"));
        lyrotest::makeAudio(song.toStdString(), {"-metadata", "title=Original"});

        cdg = new CdgFrameProvider;
        bundle = std::make_unique<BundleSession>(cdg);
        engine = std::make_unique<QQmlApplicationEngine>();
        QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list) warnings << error.toString();
        });
        engine->addImageProvider(QStringLiteral("cdg"), cdg);
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->setInitialProperties({
            {QStringLiteral("document"), QVariant::fromValue<QObject *>(&document)},
            {QStringLiteral("audioEditor"), QVariant::fromValue<QObject *>(&audioEditor)},
            {QStringLiteral("batch"), QVariant::fromValue<QObject *>(&batch)},
            {QStringLiteral("renamer"), QVariant::fromValue<QObject *>(&renamer)},
            {QStringLiteral("bundle"), QVariant::fromValue<QObject *>(bundle.get())},
            {QStringLiteral("vaultAccess"), QVariant::fromValue<QObject *>(&vaultAccess)},
            {QStringLiteral("shortcutLabels"), tonewright::shortcutLabels()},
            {QStringLiteral("smokeMode"), false},
            {QStringLiteral("fixedFont"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()},
        });
        engine->load(QUrl(QStringLiteral("qrc:/LyroTonewright/Main.qml")));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_TRUE(window);
        window->installEventFilter(&closes);
        QObject::connect(&document, &AudioDocument::closeApproved, window,
                         [this] { closes.entries << QStringLiteral("approved"); });
        window->resize(1120, 860);
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->contentItem()->width() == 1120; }));
    }

    void TearDown() override {
        engine.reset();
        bundle.reset();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }

    void openSong() {
        QMetaObject::invokeMethod(window, "requestPaths", Q_ARG(QVariant, QVariantList{QUrl::fromLocalFile(song)}),
                                  Q_ARG(QVariant, false));
        ASSERT_TRUE(waitFor([&] { return document.loaded() && !document.busy(); }))
            << document.statusText().toStdString();
    }

    void editTitle() {
        ASSERT_TRUE(document.setField(QStringLiteral("title"), QStringLiteral("X")));
        ASSERT_TRUE(document.dirty());
    }

    QQuickItem *named(const char *name) const {
        return window->findChild<QQuickItem *>(QString::fromLatin1(name));
    }
    // A dialog of the window (a Popup, which is no item) by its objectName.
    QObject *dialog(const char *name) const { return window->findChild<QObject *>(QString::fromLatin1(name)); }
    bool shown(const char *name) const {
        QObject *found = dialog(name);
        return found && found->property("visible").toBool();
    }

    void click(QQuickItem *item) {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Asks the window to close as the frame's close button does; true when
    // the window went at once.
    bool requestClose() { return window->close(); }

    // Drags `mime` into the window and drops it there, as a file manager
    // does; `whileOver` runs while the drag is over the window.
    void drop(QMimeData &mime, const std::function<void()> &whileOver = {}) {
        const QPoint at(560, 430);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        if (whileOver) whileOver();
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &dropped);
    }

    QImage settledGrab() {
        QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
        waitFor([&] {
            const QImage again = window->grabWindow().convertToFormat(QImage::Format_RGB32);
            const bool settled = again == image;
            image = again;
            return settled;
        });
        return image;
    }

    void saveShot(const QImage &image, const QString &name) {
        const QByteArray dir = qgetenv("LYRO_SHOT_DIR");
        if (!dir.isEmpty()) {
            EXPECT_TRUE(image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name)));
        }
    }

    QColor themeColour(const char *name) {
        QQmlComponent component(engine.get());
        const QString source =
            QStringLiteral("import QtQuick\nimport LyroTonewright\nQtObject { property color c: Theme.%1 }");
        component.setData(source.arg(QString::fromLatin1(name)).toUtf8(), QUrl());
        std::unique_ptr<QObject> object(component.create());
        return object ? object->property("c").value<QColor>() : QColor();
    }

    QTemporaryDir folder;
    QString song;
    AudioDocument document{nullptr, false};
    AudioEditor audioEditor{&document};
    BatchSession batch{&document};
    RenameSession renamer{&document, &batch};
    CdgFrameProvider *cdg = nullptr;
    std::unique_ptr<BundleSession> bundle;
    SessionVaultWindow vaultAccess;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    CloseLog closes;
    QStringList warnings;
};

TEST_F(ShellClose, CleanDocumentClosesOnTheNextTurn) {
    openSong();
    EXPECT_FALSE(requestClose());
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(closes.entries, (QStringList{"refused", "approved", "accepted"}))
        << closes.entries.join(",").toStdString();
}

TEST_F(ShellClose, DirtyDraftAsksAndEscapeKeepsTheWindow) {
    openSong();
    editTitle();
    EXPECT_FALSE(requestClose());
    ASSERT_TRUE(waitFor([&] { return shown("unsavedDialog"); }));
    EXPECT_FALSE(shown("audioUnsavedDialog"));
    // A click outside the dialog leaves it up.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(8, 850));
    QTest::qWait(0);
    EXPECT_TRUE(shown("unsavedDialog"));
    // A second close while it is up asks nothing more.
    EXPECT_FALSE(requestClose());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !shown("unsavedDialog"); }));
    QTest::qWait(0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(document.dirty());
    EXPECT_EQ(closes.entries, (QStringList{"refused", "refused"}))
        << closes.entries.join(",").toStdString();
    // The close was dropped: a new one asks again.
    EXPECT_FALSE(requestClose());
    ASSERT_TRUE(waitFor([&] { return shown("unsavedDialog"); }));
}

TEST_F(ShellClose, DiscardClosesAndLeavesTheFileAlone) {
    openSong();
    const QByteArray before = sha256(song);
    ASSERT_FALSE(before.isEmpty());
    editTitle();
    requestClose();
    ASSERT_TRUE(waitFor([&] { return shown("unsavedDialog"); }));
    click(named("discardChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(closes.entries, (QStringList{"refused", "approved", "accepted"}))
        << closes.entries.join(",").toStdString();
    EXPECT_EQ(sha256(song), before);
}

TEST_F(ShellClose, WriteMetadataWritesThenCloses) {
    document.setSetting(QStringLiteral("confirmWrite"), false);
    openSong();
    editTitle();
    requestClose();
    ASSERT_TRUE(waitFor([&] { return shown("unsavedDialog"); }));
    click(named("writeChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 60000)) << document.statusText().toStdString();
    EXPECT_EQ(lyrotest::probeTag(song.toStdString(), "title"), "X");
    EXPECT_FALSE(document.dirty());
}

// Audio edits come first; discarding them brings the metadata question.
TEST_F(ShellClose, AudioEditsAreAskedAboutBeforeTheDraft) {
    openSong();
    audioEditor.prepare();
    ASSERT_TRUE(waitFor([&] { return audioEditor.ready() && !audioEditor.busy() && !document.busy(); }))
        << audioEditor.status().toStdString();
    audioEditor.select(0, 300);
    audioEditor.trim();
    ASSERT_TRUE(audioEditor.edited());
    editTitle();
    EXPECT_FALSE(requestClose());
    ASSERT_TRUE(waitFor([&] { return shown("audioUnsavedDialog"); }));
    EXPECT_FALSE(shown("unsavedDialog"));
    click(named("discardAudioButton"));
    ASSERT_TRUE(waitFor([&] { return shown("unsavedDialog"); }));
    EXPECT_FALSE(shown("audioUnsavedDialog"));
    EXPECT_FALSE(audioEditor.edited());
    click(named("discardChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(closes.entries, (QStringList{"refused", "approved", "accepted"}))
        << closes.entries.join(",").toStdString();
}

// A close while a job runs cancels the job, then closes.
TEST_F(ShellClose, CloseDuringAJobCancelsItFirst) {
    openSong();
    std::atomic<bool> held{false};
    document.replaceJobInterceptorForTests(
        [&held](const QString &, const auto &, const tonewright::CancelFlag &cancel) {
            held = true;
            while (!cancel->load()) QThread::msleep(2);
            tonewright::FileResult result;
            result.cancelled = true;
            result.message = QStringLiteral("Cancelled.");
            return result;
        });
    int cancelled = 0;
    QObject::connect(&document, &AudioDocument::cancelPreparationWork, window, [&] { ++cancelled; });
    document.checkCurrentFileStructure();
    ASSERT_TRUE(waitFor([&] { return held.load() && document.busy(); }));
    EXPECT_FALSE(requestClose());
    EXPECT_EQ(cancelled, 1);
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(closes.entries, (QStringList{"refused", "approved", "accepted"}))
        << closes.entries.join(",").toStdString();
}

TEST_F(ShellClose, DropsAppendFilesAndRefuseBadInput) {
    openSong();
    const QString second = folder.filePath(QStringLiteral("Second.mp3"));
    const QString third = folder.filePath(QStringLiteral("Third.mp3"));
    lyrotest::makeAudio(second.toStdString());
    lyrotest::makeAudio(third.toStdString());

    // Two audio files, dropped in the Files workspace: the hint shows only
    // while the drag is over the window, and the files are appended.
    window->setProperty("workspaceIndex", 2);
    QQuickItem *hint = named("dropHint");
    ASSERT_TRUE(hint);
    EXPECT_FALSE(hint->isVisible());
    QMimeData audio;
    audio.setUrls({QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)});
    bool hintDuringDrag = false;
    drop(audio, [&] { hintDuringDrag = hint->isVisible(); });
    EXPECT_TRUE(hintDuringDrag);
    EXPECT_FALSE(hint->isVisible());
    ASSERT_TRUE(waitFor([&] { return document.fileEntries().size() == 3 && !document.busy(); }));
    // The first dropped file is the one opened.
    EXPECT_EQ(document.filePath(), second);

    // Elsewhere the drag shows no hint.
    window->setProperty("workspaceIndex", 1);
    QMimeData again;
    again.setUrls({QUrl::fromLocalFile(second)});
    drop(again, [&] { hintDuringDrag = hint->isVisible(); });
    EXPECT_FALSE(hintDuringDrag);

    // Bad drops over a dirty draft: none asks, opens or loses anything.
    editTitle();
    QTemporaryDir plainFolder;
    QList<QUrl> many;
    for (int i = 0; i < 1001; ++i) many << QUrl::fromLocalFile(folder.filePath(QStringLiteral("n%1.mp3").arg(i)));
    struct Bad {
        const char *name;
        std::function<void(QMimeData &)> fill;
    };
    const Bad bad[] = {
        {"no urls", [](QMimeData &m) { m.setText(QStringLiteral("Artist - Song.mp3")); }},
        {"remote url", [](QMimeData &m) { m.setUrls({QUrl(QStringLiteral("https://example.com/a.mp3"))}); }},
        {"1,001 files", [&](QMimeData &m) { m.setUrls(many); }},
        {"plain folder", [&](QMimeData &m) { m.setUrls({QUrl::fromLocalFile(plainFolder.path())}); }},
    };
    for (const Bad &row : bad) {
        SCOPED_TRACE(row.name);
        QMimeData mime;
        row.fill(mime);
        drop(mime);
        QTest::qWait(0);
        EXPECT_FALSE(shown("unsavedDialog"));
        EXPECT_FALSE(shown("audioUnsavedDialog"));
        EXPECT_FALSE(document.busy());
        EXPECT_TRUE(document.dirty());
        EXPECT_EQ(document.fields().value(QStringLiteral("title")).toString(), QStringLiteral("X"));
        EXPECT_EQ(document.fileEntries().size(), 3);
    }

    // While a dialog is up a drop does nothing.
    QMetaObject::invokeMethod(window, "openSettings");
    ASSERT_TRUE(waitFor([&] { return shown("settingsPanel"); }));
    QMimeData blocked;
    blocked.setUrls({QUrl::fromLocalFile(folder.filePath(QStringLiteral("Show.lyro")))});
    drop(blocked);
    QTest::qWait(0);
    EXPECT_FALSE(shown("unsavedDialog"));
    EXPECT_EQ(document.fileEntries().size(), 3);
}

// A file manager may drop straight onto the menu bar, with no move between
// the enter and the drop: the window takes the files there too.
TEST_F(ShellClose, DropOnTheMenuBarAppendsWithoutAMove) {
    openSong();
    const QString second = folder.filePath(QStringLiteral("Second.mp3"));
    lyrotest::makeAudio(second.toStdString());
    auto *menuBar = qobject_cast<QQuickItem *>(window->property("menuBar").value<QObject *>());
    ASSERT_TRUE(menuBar);
    const QPointF at = menuBar->mapToScene(QPointF(menuBar->width() / 2, menuBar->height() / 2));
    ASSERT_GT(menuBar->height(), 0);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(second)});
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    ASSERT_TRUE(waitFor([&] { return document.fileEntries().size() == 2 && !document.busy(); }));
}

// One ".lyro" folder goes the bundle road: the document settles its draft
// first, then the bundle opens (here it fails, which the error dialog says).
TEST_F(ShellClose, DroppedBundleFolderAsksAboutTheDraftFirst) {
    openSong();
    editTitle();
    const QString notABundle = folder.filePath(QStringLiteral("Show.lyro"));
    ASSERT_TRUE(QDir().mkpath(notABundle));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(notABundle)});
    drop(mime);
    ASSERT_TRUE(waitFor([&] { return shown("unsavedDialog"); }));
    click(named("discardChangesButton"));
    ASSERT_TRUE(waitFor([&] { return shown("bundleOpenError"); }));
    EXPECT_FALSE(document.dirty());
    EXPECT_EQ(window->property("workspaceIndex").toInt(), 0);
}

TEST_F(ShellClose, GrabsTheDialogsOverADimmedWindow) {
    openSong();
    editTitle();
    window->setProperty("workspaceIndex", 1);
    const QColor windowColour = themeColour("window");
    const QColor card = themeColour("card");
    ASSERT_TRUE(windowColour.isValid() && card.isValid());

    QImage meta = settledGrab();
    saveShot(meta, QStringLiteral("meta-dirty-1120x860.png"));
    QQuickItem *status = named("footerStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Unsaved changes"));
    // The bare window's own colour in the left margin.
    EXPECT_EQ(meta.pixelColor(4, 430), windowColour);

    QMetaObject::invokeMethod(window, "openSettings");
    ASSERT_TRUE(waitFor([&] { return dialog("settingsPanel")->property("opened").toBool(); }));
    const QImage settings = settledGrab();
    saveShot(settings, QStringLiteral("settings-1120x860.png"));
    QObject *panel = dialog("settingsPanel");
    EXPECT_EQ(panel->property("width").toInt(), 660);
    EXPECT_EQ(panel->property("height").toInt(), 700);
    EXPECT_EQ(panel->property("x").toInt(), (1120 - 660) / 2);
    EXPECT_EQ(panel->property("y").toInt(), (860 - 700) / 2);
    // Card inside, just below its top edge away from the corner; the margin
    // outside is darker than the bare window.
    EXPECT_EQ(settings.pixelColor(230 + 20, 80 + 3), card);
    const QColor dimmed = settings.pixelColor(4, 430);
    EXPECT_LT(dimmed.lightness(), windowColour.lightness());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !shown("settingsPanel"); }));

    requestClose();
    ASSERT_TRUE(waitFor([&] { return dialog("unsavedDialog")->property("opened").toBool(); }));
    const QImage unsaved = settledGrab();
    saveShot(unsaved, QStringLiteral("unsaved-1120x860.png"));
    EXPECT_LT(unsaved.pixelColor(4, 430).lightness(), windowColour.lightness());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !shown("unsavedDialog"); }));
}

// ---- The real program, closed by the window manager ----------------------

QString display() {
    QFile file(QStringLiteral(LYRO_SHELL_XVFB_DIR "/display"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QStringLiteral(":") + QString::fromLatin1(file.readAll().trimmed());
}

QString run(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The top-level window of process `pid` once its title holds `title`, or 0.
xcb_window_t windowOf(qint64 pid, const QString &title) {
    static const QRegularExpression id(QStringLiteral("^\\s*(0x[0-9a-f]+) "));
    for (const QString &line : run("xwininfo", {"-root", "-tree"}).split('\n')) {
        const auto match = id.match(line);
        if (!match.hasMatch() || !line.contains("(\"lyro-tonewright\"")) continue;
        const QString window = match.captured(1);
        const QString properties = run("xprop", {"-id", window, "_NET_WM_PID", "_NET_WM_NAME"});
        if (properties.contains(QString::number(pid)) && properties.contains(title))
            return xcb_window_t(window.toUInt(nullptr, 16));
    }
    return 0;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// What a window manager sends when the user clicks the close button.
bool sendDeleteWindow(const QString &x, xcb_window_t target) {
    xcb_connection_t *connection = xcb_connect(x.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = target;
    message.type = atom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    xcb_disconnect(connection);
    return true;
}

TEST_F(ShellClose, WindowManagerCloseEndsTheProgramWithZero) {
    const QString x = display();
    ASSERT_FALSE(x.isEmpty()) << "the Xvfb fixture did not start";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    lyrotest::makeAudio(home.filePath(QStringLiteral("song.mp3")).toStdString());

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", x);
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(LYRO_TONEWRIGHT_EXE), {"song.mp3"});
    ASSERT_TRUE(program.waitForStarted());

    // The title names the file once it is open: then the document is clean.
    xcb_window_t target = 0;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && program.state() == QProcess::Running && target == 0) {
        qputenv("DISPLAY", x.toUtf8());
        target = windowOf(program.processId(), QStringLiteral("song.mp3"));
        if (target == 0) QThread::msleep(100);
    }
    ASSERT_NE(target, 0u) << program.readAllStandardError().toStdString();
    // Under load the server sometimes never hands the first message to the
    // program's event loop (it logs no client message at all), while a later
    // one is taken at once; a clean window takes any number of closes, so the
    // close is sent again until the program ends or the deadline passes.
    const QDeadlineTimer closeDeadline(30000);
    bool finished = false;
    while (!finished && !closeDeadline.hasExpired()) {
        ASSERT_TRUE(sendDeleteWindow(x, target));
        finished = program.waitForFinished(1000) || program.state() == QProcess::NotRunning;
    }
    ASSERT_TRUE(finished) << "still running after the close: " << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

} // namespace
