// The window as main builds it, in process and offscreen: the real document
// and bundle session behind Main.qml, a file opened through requestPaths and
// grabs of the three workspaces at the sizes the header switches between.
#include "bundle/bundle_session.h"
#include "bundle/cdg_frame_provider.h"
#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "document/batch_session.h"
#include "document/rename_session.h"
#include "process.h"
#include "shell/startup.h"
#include "vault/session_vault_window.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// Polls done() about every 10 ms until it holds, and answers false once ms have passed. The
// condition is tested before the deadline, so one that already holds returns at once.
bool waitFor(const std::function<bool()> &done, int ms = 20000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // The wait has to run the event loop: the test shares its thread with the window, so a
        // plain sleep would hold up the very signals, timers and repaints the condition depends
        // on.
        QTest::qWait(10);
    }
    return true;
}

// Compares each channel on its own, bounds included, and ignores alpha: with a tolerance of 2, a
// red of 30 matches 32 but not 33. An invalid QColor reads as black, so callers check isValid()
// first.
bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The long-lived objects and the engine in main's order, with the window
// loaded from the module's resources.
class ShellWindow : public testing::Test {
protected:
    // The style must be chosen before any QML that imports Qt Quick Controls is loaded, so it is
    // set once for the suite, ahead of the first SetUp.
    static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Fusion")); }

    void SetUp() override {
        // Nothing owns the provider until addImageProvider below hands it to the engine, which
        // deletes it from then on. The fixture keeps a plain pointer and must not delete it.
        cdg = new CdgFrameProvider;
        bundle = std::make_unique<BundleSession>(cdg);
        engine = std::make_unique<QQmlApplicationEngine>();
        // Connected before load(), so that warnings raised while Main.qml is being built are
        // collected too. TearDown fails the test if the list holds anything.
        QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list) warnings << error.toString();
        });
        // The provider and the import path have to be registered before load(), since images under
        // the cdg name and modules below qrc:/ are looked up through them.
        engine->addImageProvider(QStringLiteral("cdg"), cdg);
        engine->addImportPath(QStringLiteral("qrc:/"));
        // Initial properties only take effect when set before load(). The objects go in as plain
        // pointers, so each of them must outlive the engine.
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
        // A load that fails does not throw, it just leaves the list of root objects empty, which
        // the size check turns into a fatal failure before first() is used.
        engine->load(QUrl(QStringLiteral("qrc:/LyroTonewright/Main.qml")));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_TRUE(window);
    }

    // The engine goes first, while the objects its QML refers to still exist. The warnings are
    // judged last, so those raised during destruction count as well. Google Test calls this even
    // when an ASSERT in SetUp failed.
    void TearDown() override {
        engine.reset();
        bundle.reset();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }

    // A colour of the Theme singleton, as the window's engine sees it.
    QColor themeColour(const char *name) {
        // A QML singleton exists once per engine, so compiling the snippet in the window's own
        // engine reads the same Theme that the window is painted with.
        QQmlComponent component(engine.get());
        const QString source =
            QStringLiteral("import QtQuick\nimport LyroTonewright\nQtObject { property color c: Theme.%1 }");
        component.setData(source.arg(QString::fromLatin1(name)).toUtf8(), QUrl());
        std::unique_ptr<QObject> object(component.create());
        // A snippet that does not compile gives no object, and the invalid colour returned then is
        // caught by the isValid() check in the test.
        return object ? object->property("c").value<QColor>() : QColor();
    }

    // Searches the whole object tree by objectName and answers null when there is no match, so
    // callers assert the result before using it.
    QQuickItem *named(const char *name) const {
        // Items declared in the window have the window as their object parent.
        return window->findChild<QQuickItem *>(QString::fromLatin1(name));
    }

    // Declared ahead of the sessions that take its address: members are destroyed in reverse
    // order, so the document outlives them.
    AudioDocument document{nullptr, false};
    AudioEditor audioEditor{&document};
    BatchSession batch{&document};
    RenameSession renamer{&document, &batch};
    CdgFrameProvider *cdg = nullptr;
    std::unique_ptr<BundleSession> bundle;
    SessionVaultWindow vaultAccess;
    std::unique_ptr<QQmlApplicationEngine> engine;
    // Owned by the engine as its root object, so it dangles once TearDown has reset the engine.
    QQuickWindow *window = nullptr;
    // Declared after the engine and so destroyed before it. The handler writes into this list,
    // which is one more reason for TearDown to reset the engine explicitly.
    QStringList warnings;
};

TEST_F(ShellWindow, OpensAFileAndGrabsEachWorkspace) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString song = folder.filePath(QStringLiteral("Artist - Song.mp3"));
    // Two seconds of a 440 Hz tone are enough for a real MP3. Checking ffmpeg's exit code keeps a
    // failed fixture apart from a file the window could not open.
    const lyrotest::ProcessResult made = lyrotest::runProcess(
        "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=2", "-y", song.toStdString()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    window->resize(1120, 860);
    window->show();
    // QML functions are called by name and take QVariant arguments. The call's result is not
    // looked at, so a name or signature that no longer fits shows up as a timeout of the title
    // wait below.
    QMetaObject::invokeMethod(window, "requestPaths", Q_ARG(QVariant, QVariantList{QUrl::fromLocalFile(song)}),
                              Q_ARG(QVariant, false));
    ASSERT_TRUE(waitFor([&] { return window->title() == QStringLiteral("Lyro Tonewright — Artist - Song.mp3"); }))
        << window->title().toStdString() << " " << document.property("status").toString().toStdString();

    const QColor background = themeColour("window");
    const QColor accent = themeColour("accent");
    ASSERT_TRUE(background.isValid() && accent.isValid());
    // Set LYRO_SHOT_DIR to an existing folder to keep the grabs as PNG files. Without it the same
    // checks run and nothing is saved.
    const QByteArray shotDir = qgetenv("LYRO_SHOT_DIR");

    // index is what selects the workspace; the workspace name only goes into the picture's file
    // name, and tab is the objectName of the tab expected to be checked.
    struct Shot {
        const char *workspace;
        int index;
        int width;
        int height;
        const char *tab;
    };
    // The widths 1000 and 999 differ by a single pixel to cover both sides of a switch. One window
    // passes through all the shots in order, so each starts from the state the one before it left.
    const Shot shots[] = {
        {"audio", 0, 1120, 860, "audioTab"}, {"meta", 1, 1120, 860, "metaTab"},  {"files", 2, 1120, 860, "filesTab"},
        {"audio", 0, 1000, 700, "audioTab"}, {"audio", 0, 999, 700, "audioTab"}, {"meta", 1, 800, 640, "metaTab"},
    };
    for (const Shot &shot : shots) {
        const QString name = QStringLiteral("main-%1-%2x%3.png")
                                 .arg(QString::fromLatin1(shot.workspace))
                                 .arg(shot.width)
                                 .arg(shot.height);
        SCOPED_TRACE(name.toStdString());
        window->setProperty("workspaceIndex", shot.index);
        window->resize(shot.width, shot.height);
        // The window's size changes at once, its items' only when the resize
        // reaches the scene.
        ASSERT_TRUE(waitFor([&] {
            return window->contentItem()->width() == shot.width && window->contentItem()->height() == shot.height;
        }));
        // A layout that hides or shows an item on resize settles one polish
        // later: grab until two grabs in a row agree.
        QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
        // Each round compares with the grab just before it, not with the first one, so a late
        // layout change only costs another round. Both are converted to RGB32 so that they compare
        // in one format without alpha.
        ASSERT_TRUE(waitFor([&] {
            const QImage again = window->grabWindow().convertToFormat(QImage::Format_RGB32);
            const bool settled = again == image;
            image = again;
            return settled;
        }));
        if (!shotDir.isEmpty()) image.save(QDir(QString::fromLocal8Bit(shotDir)).filePath(name));

        // A grab is measured in device pixels, so this also pins a pixel ratio of 1, on which the
        // coordinates used below rely.
        EXPECT_EQ(image.size(), QSize(shot.width, shot.height));
        QSet<QRgb> colours;
        // Every seventh pixel both ways is plenty: 1120 by 860 gives 160 by 123 samples. A window
        // that painted nothing but its background would yield far fewer than 17 colours.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 16);

        // The content sits inside a padding of the window's own colour: the
        // left, right and bottom margins.
        const int midY = shot.height / 2;
        // Column 4 and column width - 5 lie equally far from their edges: at a width of 1120 that
        // is 4 and 1115, with 1119 the last column.
        EXPECT_TRUE(near(image.pixelColor(4, midY), background, 2)) << image.pixelColor(4, midY).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(shot.width - 5, midY), background, 2));
        EXPECT_TRUE(near(image.pixelColor(shot.width / 2, shot.height - 5), background, 2));

        QQuickItem *tab = named(shot.tab);
        ASSERT_TRUE(tab);
        EXPECT_TRUE(tab->property("checked").toBool());
        auto *label = tab->findChild<QQuickItem *>(QStringLiteral("tabLabel"));
        ASSERT_TRUE(label);
        // Scene coordinates equal image coordinates here. toAlignedRect() rounds outwards, so
        // pixels the label covers only in part are searched too, and bottom() and right() are the
        // last row and column inside, hence the <= in the loops.
        const QRect area = label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect();
        bool accentFound = false;
        // One matching pixel is enough, as smoothed glyph edges blend into the background. The
        // contains() test keeps a label that reaches past the window from being read outside the
        // image.
        for (int y = area.top(); y <= area.bottom() && !accentFound; ++y)
            for (int x = area.left(); x <= area.right() && !accentFound; ++x)
                accentFound = image.rect().contains(x, y) && near(image.pixelColor(x, y), accent, 6);
        EXPECT_TRUE(accentFound) << "no accent in the label of " << shot.tab;
    }
}

// Qt 6.4's file dialogs are QML of their own, which needs the folder list
// model; without it open() does nothing and no guard ever closes.
TEST_F(ShellWindow, FileDialogsOpenAndHoldTheGuards) {
    window->resize(1120, 860);
    window->show();
    QObject *pickers = window->findChild<QObject *>(QStringLiteral("filePickers"));
    ASSERT_TRUE(pickers);
    auto *openDialog = pickers->property("openDialog").value<QObject *>();
    ASSERT_TRUE(openDialog);
    // The guard has to be open beforehand, or the check while the dialog is showing would prove
    // nothing.
    EXPECT_TRUE(window->property("navigationAllowed").toBool());
    QMetaObject::invokeMethod(window, "openAudioPicker");
    ASSERT_TRUE(waitFor([&] { return openDialog->property("visible").toBool(); }));
    EXPECT_FALSE(window->property("navigationAllowed").toBool());
    // Rejecting closes the dialog without choosing a file; the guard must then open again by
    // itself, which is waited for rather than expected at once.
    QMetaObject::invokeMethod(openDialog, "reject");
    ASSERT_TRUE(waitFor([&] { return window->property("navigationAllowed").toBool(); }));
}

} // namespace

// Two files on the command line's path: the rail opens with the first row
// current, and Ctrl+Shift+R shows the Files workspace with its cards side by
// side.
TEST_F(ShellWindow, TwoFilesShowTheRailAndTheFilesWorkspace) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QVariantList urls;
    for (const char *name : {"a.mp3", "b.mp3"}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        const lyrotest::ProcessResult made = lyrotest::runProcess(
            "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-y", path.toStdString()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        urls.append(QUrl::fromLocalFile(path));
    }
    window->resize(1280, 1000);
    window->show();
    // The key press further down is sent to this window, so it has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QMetaObject::invokeMethod(window, "requestPaths", Q_ARG(QVariant, urls), Q_ARG(QVariant, false));
    // Waits for three things together: both files listed, the first one current, and the document
    // no longer busy, so that no later step runs in the middle of a load.
    ASSERT_TRUE(waitFor([&] {
        return document.property("files").toList().size() == 2 && document.property("currentFileIndex").toInt() == 0 &&
               !document.property("busy").toBool();
    })) << document.property("status").toString().toStdString();

    QQuickItem *rail = named("fileRail");
    ASSERT_TRUE(rail);
    ASSERT_TRUE(waitFor([&] { return rail->width() == 208; })) << rail->width();
    QQuickItem *list = rail->findChild<QQuickItem *>(QStringLiteral("fileList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("currentIndex").toInt(), 0);
    // Stays null when the list has not created an item for row 0, which the assertion below
    // catches.
    QQuickItem *first = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->property("highlighted").toBool());

    // Sent as a real key press, so the shortcut itself is tested and not just the property it
    // changes. Index 2 is the Files workspace, as in the table of shots above.
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return window->property("workspaceIndex").toInt() == 2; }));
    QQuickItem *panel = named("filesPanel");
    QQuickItem *split = named("filesSplit");
    ASSERT_TRUE(panel && split);
    // The panel must have reached its width before the orientation is read, or the check could see
    // a layout still on its way. With the rail at 208, a window of 1280 leaves at most 1072 beside
    // it, enough for the 820 asked for here.
    ASSERT_TRUE(waitFor([&] { return split->isVisible() && panel->width() >= 820; })) << panel->width();
    // Qt::Horizontal is 1 while a missing property reads as 0, so a renamed property fails here
    // too.
    EXPECT_EQ(split->property("orientation").toInt(), int(Qt::Horizontal));
}
