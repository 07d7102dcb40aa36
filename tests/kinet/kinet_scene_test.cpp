// The real dashboard, set up as main sets it up, on the Xvfb of the test
// fixture: what the owner sees and what pointer and keys do to it.
#include "kinet/dashboard_scene.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QVector3D>
#include <QWheelEvent>
#include <QtQuick3D/QQuick3DObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

namespace {

// Visits an object before its children and follows three kinds of link, because a visual or 3D
// child need not be a QObject child of the same parent. One object can be reached by several of
// these links, so the seen set keeps it from being visited twice and ends the recursion.
void walk(QObject *object, const std::function<void(QObject *)> &visit, QSet<QObject *> &seen) {
    if (!object || seen.contains(object)) return;
    seen.insert(object);
    visit(object);
    for (QObject *child : object->children()) walk(child, visit, seen);
    if (auto *item = qobject_cast<QQuickItem *>(object))
        for (QQuickItem *child : item->childItems()) walk(child, visit, seen);
    if (auto *node = qobject_cast<QQuick3DObject *>(object))
        for (QQuick3DObject *child : node->childItems()) walk(child, visit, seen);
}

// Every object of the scene, visual children and 3D nodes included.
QList<QObject *> everything(QQuickWindow *window) {
    QList<QObject *> out;
    QSet<QObject *> seen;
    // The window is no QQuickItem, so this walk follows only its QObject children. The content
    // item gets a walk of its own, and the shared set prevents duplicates.
    walk(window, [&](QObject *o) { out.append(o); }, seen);
    walk(window->contentItem(), [&](QObject *o) { out.append(o); }, seen);
    return out;
}

// Returns the first match in walk order, or nullptr. The scene is walked afresh on each call, so
// objects created since the last call are found as well.
QObject *named(QQuickWindow *window, const QString &name) {
    for (QObject *o : everything(window))
        if (o->objectName() == name) return o;
    return nullptr;
}

QStringList visibleTexts(QQuickWindow *window) {
    QStringList out;
    for (QObject *o : everything(window)) {
        auto *item = qobject_cast<QQuickItem *>(o);
        // isVisible also takes hidden ancestors into account, so texts in a hidden panel drop out.
        // Equal texts stay in the list as separate entries, which lets a test count them.
        if (item && item->isVisible() && o->metaObject()->indexOfProperty("text") >= 0)
            out << o->property("text").toString();
    }
    return out;
}

// Polls the condition, checking it once before any waiting, and returns false after the timeout.
// The time is looked at only between polls, so a condition that itself waits can overrun the
// limit.
template <typename Pred> bool waitUntil(Pred done, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        // qWait runs the event loop, so timers, animations and queued signals go on; a plain sleep
        // would freeze what is being waited for.
        QTest::qWait(10);
    }
    return true;
}

// Opens a fresh dashboard for each test. Members are destroyed in reverse order, so the engine
// with its QML bindings goes before the model they read; keep the model declared first. The window
// pointer owns nothing.
class KinetScene : public testing::Test {
protected:
    std::optional<KinetAnalyticsModel> model;
    std::optional<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    void SetUp() override {
        window = openKinetDashboard(QUrl(QString::fromLatin1(kKinetSceneUrl)), model, engine);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
        window->requestActivate();
        // Key events such as Esc need an active window, so being exposed is not enough.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
        // The filtered count is not ready as soon as the window opens. 73 is the number of
        // sessions the default seed gives.
        ASSERT_TRUE(waitUntil([&] { return model->filteredSessionCount() == 73; }));
        ASSERT_TRUE(settleFrames());
    }
    // Lets the scene render what the last change asked for: two frames swapped
    // after it, so the 3D view's own texture has been drawn and shown.
    [[nodiscard]] bool settleFrames() {
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        for (int frame = 1; frame <= 2; ++frame) {
            // An idle scene draws nothing, so without this request the count of swapped frames
            // might never rise. The spy is created first so that no frame is missed.
            window->update();
            if (!waitUntil([&] { return frames.count() >= frame; }, 5000)) return false;
        }
        return true;
    }
    // Lets a change of window state and layout come to rest: frames are drawn
    // until one leaves the window and `it` where the frame before left them.
    [[nodiscard]] bool settleGeometry(QQuickItem *it) {
        const auto geometry = [&] {
            return std::pair(window->size(), QRectF(it->mapToScene(QPointF(0, 0)), it->size()));
        };
        auto last = geometry();
        return waitUntil([&] {
            if (!settleFrames()) return false;
            const auto now = geometry();
            // exchange stores the new geometry and hands back the previous one, so one line
            // compares neighbouring samples and prepares the next round.
            return std::exchange(last, now) == now;
        });
    }
    void savePicture(const QString &file) {
        // QImage::save creates no folders, so the path has to exist first.
        QDir().mkpath(QStringLiteral(LYRO_KINET_PICTURES));
        window->grabWindow().save(QStringLiteral(LYRO_KINET_PICTURES "/") + file);
    }
    // Gives nullptr for an unknown name and also for a 3D node, which is no QQuickItem.
    QQuickItem *item(const char *name) { return qobject_cast<QQuickItem *>(named(window, name)); }
    // Scene coordinates equal window coordinates here, so the result can go straight to the QTest
    // mouse functions. The item must not be null.
    QPoint centreOf(QQuickItem *it) { return it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint(); }
    QVariant root(const char *property) { return window->property(property); }

    // Where a session sphere's centre appears in the window.
    QPoint sphereAt(int index) {
        QObject *sphere = named(window, QStringLiteral("session-%1").arg(index));
        QQuickItem *view = item("landscapeView");
        if (!sphere || !view) return {-1, -1};
        const QVector3D scene = sphere->property("scenePosition").value<QVector3D>();
        QVector3D local;
        // Called by name through the meta-object, so the test needs no C++ type for the 3D view.
        // The z part of the result is not used.
        QMetaObject::invokeMethod(view, "mapFrom3DScene", Q_RETURN_ARG(QVector3D, local), Q_ARG(QVector3D, scene));
        return view->mapToScene(QPointF(local.x(), local.y())).toPoint();
    }
    // Moves in ten steps because a drag handler has to see movement beyond its threshold before it
    // takes over. Each step is worked out from the start point, so rounding does not add up: for
    // (100, 0) the pointer passes 10, 20 and so on to exactly 100.
    void drag(QPoint from, QPoint by) {
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(window, from + by * step / 10, 5);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from + by, 5);
    }
};

} // namespace

TEST_F(KinetScene, WindowTilesAndAnswers) {
    EXPECT_EQ(window->title(), "Lyro Kinet - Community Kinet");
    EXPECT_EQ(window->size(), QSize(1280, 820));
    // The list is compared by whole strings, so an expected text must match a label completely.
    // The figures are those the default seed yields in the derived rows test.
    const QStringList texts = visibleTexts(window);
    for (const char *expected :
         {"73", "2587", "50", "98", "Sessions - 73 in view", "Gravity - strong community gravity",
          "50 regulars, 95% returning signal", "Peaks show hot sessions; 73 sessions imported",
          "50 singers with strong community gravity", "First session 24 plays; latest session 36 plays",
          "73 / 73 sessions", "Performances - 73 graphed sessions - min 0", "73\nshown"})
        EXPECT_TRUE(texts.contains(expected)) << expected;
    EXPECT_EQ(texts.count("50"), 2) << "Singers and Returning";
}

TEST_F(KinetScene, DragWheelAndResetPose) {
    const QPoint centre = centreOf(item("landscapeArea"));
    struct Case {
        QPoint by;
        double yaw, pitch;
    };
    // From yaw -22 and pitch -38, 100 pixels to the right add 35 degrees and 100 down add 25.
    // Dragging 200 down would reach 12 and 200 up -88, so those two cases show the pitch limits of
    // -12 and -72.
    for (const Case &c : {Case{{100, 0}, 13, -38}, Case{{0, 100}, -22, -13}, Case{{0, 200}, -22, -12},
                          Case{{0, -200}, -22, -72}}) {
        // Each case starts from the same pose; otherwise the drags would add up and the limits
        // would hide errors.
        window->setProperty("landscapeYaw", -22);
        window->setProperty("landscapePitch", -38);
        drag(centre, c.by);
        EXPECT_TRUE(waitUntil([&] {
            return std::abs(root("landscapeYaw").toDouble() - c.yaw) <= 1e-6 &&
                   std::abs(root("landscapePitch").toDouble() - c.pitch) <= 1e-6;
        }, 5000));
        // Repeats the waited-for condition so that a timeout reports the actual angles.
        EXPECT_NEAR(root("landscapeYaw").toDouble(), c.yaw, 1e-6) << c.by.x() << ',' << c.by.y();
        EXPECT_NEAR(root("landscapePitch").toDouble(), c.pitch, 1e-6) << c.by.x() << ',' << c.by.y();
    }
    for (int notch = 0; notch < 8; ++notch) {
        // An angle delta of 120 is one wheel notch in Qt. sendEvent delivers it at once, so the
        // zoom can be read without waiting.
        QWheelEvent wheel(QPointF(centre), QPointF(window->mapToGlobal(centre)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window, &wheel);
    }
    // Eight notches up end at 1 + 8/15, which matches even steps of 1/15.
    EXPECT_NEAR(root("landscapeZoom").toDouble(), 1.5333, 1e-4);
    for (int notch = 0; notch < 30; ++notch) {
        QWheelEvent wheel(QPointF(centre), QPointF(window->mapToGlobal(centre)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window, &wheel);
    }
    // Thirty such steps down would take the zoom below zero, so this value is the lower limit.
    EXPECT_NEAR(root("landscapeZoom").toDouble(), 0.55, 1e-9);

    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(item("reset3dButton")));
    // Exact comparison is right here: the button assigns the starting pose and computes nothing.
    EXPECT_EQ(root("landscapeYaw").toDouble(), -22);
    EXPECT_EQ(root("landscapePitch").toDouble(), -38);
    EXPECT_EQ(root("landscapeZoom").toDouble(), 1.0);
}

TEST_F(KinetScene, ClickAndHoverSessions) {
    // Indexes start at 0, so 72 is the last of the 73 sessions.
    const QPoint last = sphereAt(72);
    ASSERT_GE(last.x(), 0);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, last);
    EXPECT_EQ(root("selectedSessionLabel").toString(), "2026-12-25 - hot");
    EXPECT_EQ(root("selectedSessionDetail").toString(),
              "Fri 21:00 - Performances: 36 - 20 singers - 8.2 plays/hr - queue peak 19 - Duration 263m - "
              "audience est. 56 - companions 13 - engagement 100");

    const QPoint first = sphereAt(0);
    // The first move lands just beside the centre so that the second is a real movement over the
    // sphere, which hover handling needs.
    QTest::mouseMove(window, first - QPoint(3, 0));
    QTest::mouseMove(window, first);
    ASSERT_TRUE(waitUntil([&] { return root("hoverSessionVisible").toBool(); }, 5000));
    EXPECT_EQ(root("hoverSessionLabel").toString(), "2026-01-02 - warm");
    // The rate is a number turned into text, so 7.0 reads as 7 here while 8.2 keeps its decimal.
    EXPECT_EQ(root("hoverSessionDetail").toString(),
              "Fri 20:00 - Performances: 24 - 9 singers - 7 plays/hr - queue peak 10\n"
              "Duration 205m - audience est. 27 - companions 9 - engagement 70");
}

TEST_F(KinetScene, DoubleTapFocusesAndEscReturns) {
    // Esc means nothing on the dashboard.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(root("graphFocus").toString(), "all");
    QQuickItem *panel = item("landscapePanel");
    ASSERT_NE(panel, nullptr);
    // The point is given in the panel's own coordinates, 20 pixels below its top edge, and then
    // mapped to the window.
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, panel->mapToScene(QPointF(200, 20)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return root("graphFocus").toString() == "landscape"; }, 5000));
    EXPECT_EQ(window->visibility(), QWindow::FullScreen);
    EXPECT_FALSE(item("radialPanel")->isVisible());
    EXPECT_FALSE(item("toolbar")->isVisible());
    // border is a grouped QML property, so it is read as an object first and its colour from that
    // object.
    EXPECT_EQ(panel->property("border").value<QObject *>()->property("color").value<QColor>(), QColor("#f4d06f"));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(root("graphFocus").toString(), "all");
    EXPECT_EQ(window->visibility(), QWindow::Windowed);
    EXPECT_TRUE(item("radialPanel")->isVisible());
}

// Every control of the controls panel, labels included, stays inside the
// panel's border at the window's first size.
TEST_F(KinetScene, ControlsStayInsideTheirPanel) {
    QQuickItem *panel = item("controlsPanel");
    ASSERT_NE(panel, nullptr);
    const QRectF border = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
    // Saved before the checks, so a failing run also leaves a picture to look at.
    savePicture("kinet-controls.png");
    int controls = 0;
    for (QObject *o : everything(window)) {
        auto *control = qobject_cast<QQuickItem *>(o);
        // Keeps visible descendants of the panel at any depth; the panel itself is the yardstick
        // and is left out.
        if (!control || !control->isVisible() || control == panel || !panel->isAncestorOf(control)) continue;
        // A label draws its whole text even where that passes its own width.
        qreal right = control->width();
        if (control->metaObject()->indexOfProperty("contentWidth") >= 0 && o->property("text").isValid())
            right = std::max(right, control->property("contentWidth").toReal() + control->property("leftPadding").toReal());
        // Mapped to the scene because nested controls have coordinates relative to their own
        // parents.
        const QRectF box = control->mapRectToScene(QRectF(0, 0, right, control->height()));
        EXPECT_LE(box.right(), border.right()) << o->metaObject()->className() << ' '
                                               << o->property("text").toString().toStdString()
                                               << o->objectName().toStdString();
        ++controls;
    }
    // Guards against an empty loop: with no controls found, the checks above would pass without
    // testing anything.
    EXPECT_GT(controls, 20);
}

// After Fullscreen and Esc under a still pointer no tooltip shows (one used to
// stay at the window's bottom edge for a button the layout had moved on), and
// each button's tooltip shows at that button once the pointer moves.
TEST_F(KinetScene, TooltipsFollowTheirButtonsAfterFullscreen) {
    // The search is limited to one panel, since the same label can stand on buttons in several
    // places.
    const auto buttonWith = [&](QQuickItem *under, const char *text) -> QQuickItem * {
        for (QObject *o : everything(window))
            if (auto *it = qobject_cast<QQuickItem *>(o); it && under->isAncestorOf(it) && o->property("text") == text)
                return it;
        return nullptr;
    };
    // Searches the whole window, because a tooltip popup is not a visual child of its button.
    // Visibility matters, as a hidden tooltip keeps its text.
    const auto tipSaying = [&](const char *text) -> QQuickItem * {
        for (QObject *o : everything(window))
            if (auto *it = qobject_cast<QQuickItem *>(o); it && it->isVisible() && o->property("text") == text)
                return it;
        return nullptr;
    };
    const auto sceneRect = [](QQuickItem *it) { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())); };

    QQuickItem *fullscreen = buttonWith(item("landscapePanel"), "Fullscreen");
    ASSERT_NE(fullscreen, nullptr);
    const QPoint pointer = centreOf(fullscreen);
    QTest::mouseMove(window, pointer);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, pointer);
    ASSERT_TRUE(waitUntil([&] { return window->visibility() == QWindow::FullScreen; }, 5000));
    settleFrames();
    QTest::keyClick(window, Qt::Key_Escape);
    // The height is checked too, because the window state can change before the old size is back.
    ASSERT_TRUE(waitUntil([&] { return window->visibility() == QWindow::Windowed && window->height() == 820; }, 5000));
    settleFrames();
    settleFrames();
    savePicture("kinet-tooltip-after-esc.png");
    // Hover was worked out while the panels moved: no tooltip until the pointer moves.
    if (QQuickItem *tip = tipSaying("Focus this graph panel"))
        ADD_FAILURE() << "pointer at " << pointer.y() << ", tooltip at " << sceneRect(tip).y();

    struct Tip {
        const char *under, *button, *tip;
    };
    for (const Tip &t : {Tip{"landscapePanel", "Fullscreen", "Focus this graph panel"},
                         Tip{"toolbar", "Focus", "Return every graph panel to the dashboard"}}) {
        QQuickItem *button = buttonWith(item(t.under), t.button);
        ASSERT_NE(button, nullptr) << t.under;
        // Two moves again: the pointer may already rest on this button, and hover must see it
        // move.
        QTest::mouseMove(window, centreOf(button) - QPoint(4, 0));
        QTest::mouseMove(window, centreOf(button));
        QQuickItem *tip = nullptr;
        // The condition stores the tooltip it finds, so the pointer is ready for measuring once
        // the wait succeeds.
        ASSERT_TRUE(waitUntil([&] { return (tip = tipSaying(t.tip)) != nullptr; }, 5000)) << t.under;
        settleFrames();
        const QRectF at = sceneRect(button);
        const QRectF shown = sceneRect(tip);
        // Just above or below the button.
        EXPECT_LT(std::min(std::abs(shown.bottom() - at.top()), std::abs(shown.top() - at.bottom())), 24)
            << t.under << ": button " << at.y() << ".." << at.bottom() << ", tooltip " << shown.y() << ".."
            << shown.bottom();
    }
}

TEST_F(KinetScene, PlayStepsThroughTheYear) {
    QQuickItem *play = item("playButton");
    QList<int> seen;
    // The changed signal may come more than once for the same count, so repeats in a row are
    // dropped. The list starts empty, which makes its first entry the first count reported after
    // the click.
    QObject::connect(&*model, &KinetAnalyticsModel::changed, window, [&] {
        if (seen.isEmpty() || seen.last() != model->visibleSessionCount()) seen.append(model->visibleSessionCount());
    });
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(play));
    EXPECT_EQ(play->property("text").toString(), "Pause");
    // Playback ends by itself at the last session. The long limit leaves room for 73 ticks.
    ASSERT_TRUE(waitUntil([&] { return !root("playingHistory").toBool(); }, 60000));
    EXPECT_EQ(play->property("text").toString(), "Play");
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), 1);
    EXPECT_EQ(seen.last(), 73);
    // With 1 first and 73 last, exactly 73 entries mean that no session was skipped.
    EXPECT_EQ(seen.size(), 73) << "one session per tick";
}

TEST_F(KinetScene, RegenerateTwice) {
    // Taken once for both clicks, so the button must stay where it is while the data changes.
    const QPoint regenerate = centreOf(item("regenerateButton"));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, regenerate);
    // The total is up to date when the click returns, unlike the filtered count, which is waited
    // for at the end.
    EXPECT_EQ(model->totalSessions(), 70);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, regenerate);
    EXPECT_EQ(model->totalSessions(), 69);
    // Two clicks move the seed by 34 in all, so the new data is as repeatable as the first set.
    EXPECT_EQ(root("seed").toInt(), 20260922 + 34);
    ASSERT_TRUE(waitUntil([&] { return model->filteredSessionCount() == 69; }));
}

TEST_F(KinetScene, PicturesOfDashboardAndLandscape) {
    const QString folder = QStringLiteral(LYRO_KINET_PICTURES);
    QDir().mkpath(folder);
    QImage dashboard = window->grabWindow();
    ASSERT_FALSE(dashboard.isNull());
    dashboard.save(folder + "/kinet-dashboard.png");
    // The Sessions tile: its fill, and light value text on it.
    QQuickItem *tiles = item("tiles");
    ASSERT_NE(tiles, nullptr);
    // The row holds five tiles, so one is a fifth of its width less 12, and 96 high. This is in
    // window units, not image pixels.
    const QRect tile = QRectF(tiles->mapToScene(QPointF(0, 0)), QSizeF(tiles->width() / 5 - 12, 96)).toRect();
    const qreal dpr = dashboard.devicePixelRatio();
    int light = 0, fill = 0;
    for (int y = tile.top(); y < tile.bottom(); ++y) {
        for (int x = tile.left(); x < tile.right(); ++x) {
            // The grabbed image has device pixels: at a ratio of 2, window position 100 is image
            // pixel 200.
            const QColor c = dashboard.pixelColor(QPoint(int(x * dpr), int(y * dpr)));
            if (c == QColor("#1b1f23")) ++fill;
            if (c.lightness() > 200) ++light;
        }
    }
    // More than half the area must be plain fill, and some pixels must be light, so a blank tile
    // and an unpainted one both fail.
    EXPECT_GT(fill, tile.width() * tile.height() / 2);
    EXPECT_GT(light, 50);

    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier,
                       item("landscapePanel")->mapToScene(QPointF(200, 20)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return root("graphFocus").toString() == "landscape"; }, 5000));
    // The layout has to rest before the picture is taken, or the sphere's position worked out
    // below would not match the pixels.
    ASSERT_TRUE(settleGeometry(item("landscapeView")));
    QImage landscape = window->grabWindow();
    landscape.save(folder + "/kinet-landscape.png");
    QSet<QRgb> colours;
    const QRect frame = QRectF(item("landscapeView")->mapToScene(QPointF(0, 0)), item("landscapeView")->size()).toRect();
    for (int y = frame.top(); y < frame.bottom(); y += 1)
        for (int x = frame.left(); x < frame.right(); x += 1) colours.insert(landscape.pixel(x, y));
    // A shaded 3D scene yields many colour shades, while an empty view would show just a few.
    EXPECT_GT(colours.size(), 1000);
    const QPoint sphere = sphereAt(0);
    const QColor centre = landscape.pixelColor(sphere);
    const QColor teal("#5dd6b5");
    // Lighting shifts the sphere's colour, so each channel may be off by 40; red, for example, may
    // lie between 53 and 133.
    EXPECT_LE(std::abs(centre.red() - teal.red()), 40) << centre.name().toStdString();
    EXPECT_LE(std::abs(centre.green() - teal.green()), 40) << centre.name().toStdString();
    EXPECT_LE(std::abs(centre.blue() - teal.blue()), 40) << centre.name().toStdString();
}

// A main of its own is needed because the environment must be set before the application object
// exists, and that object before any test opens a window. GoogleTest goes first to take its own
// flags out of argv.
int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // The display comes from the fixture's Xvfb; listing the tests needs none.
    QFile display(QStringLiteral(LYRO_KINET_XVFB_DIR "/display"));
    if (display.open(QIODevice::ReadOnly)) {
        // trimmed drops the line end after the number, so a file holding 99 gives :99.
        qputenv("DISPLAY", ":" + display.readAll().trimmed());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt reads this when it sets up its render loop, so it has to be set before the first window.
    qputenv("QSG_RENDER_LOOP", "threaded");
    // On a machine with one core the ideal count is 1, which would let only one pool task run at a
    // time; the pool gets at least two threads.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(QThread::idealThreadCount(), 2));
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
