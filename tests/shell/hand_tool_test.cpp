// The Space-bar hand over a small window with the three properties the tool
// reads, a text field, a focusable plain item and a Space shortcut that must
// never fire while the hand owns Space.
#include "shell/timeline_hand_tool.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The tests find the two items by objectName and read the properties by name, so renaming one here
// must be matched in the fixture. The shortcut only counts its activations, which lets a row tell
// a swallowed Space (0) from one that went on as usual (1).
constexpr char kWindow[] = R"(
import QtQuick

Window {
    width: 320
    height: 200
    visible: true
    property int workspaceIndex: 0
    property bool navigationAllowed: true
    property bool timelinePanHeld: false
    property int shortcutFired: 0

    Shortcut {
        sequence: "Space"
        context: Qt.ApplicationShortcut
        onActivated: shortcutFired += 1
    }
    TextInput {
        objectName: "field"
        width: 200
        height: 30
    }
    Rectangle {
        objectName: "plain"
        y: 40
        width: 50
        height: 50
        activeFocusOnTab: true
    }
}
)";

class HandTool : public testing::Test {
public:
    QQmlEngine engine;
    // Declared after the engine and before the tool, so that even without TearDown the tool would
    // be destroyed first and the engine last.
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<TimelineHandTool> tool;

    void SetUp() override {
        QQmlComponent component(&engine);
        component.setData(kWindow, QUrl());
        // create() returns null on a QML error and the cast returns null for a root that is no
        // window. Both end at the assertion below, which prints the component's errors.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->requestActivate();
        // Item focus and application shortcuts depend on an active window, so no key is sent
        // before activation has arrived.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        tool = std::make_unique<TimelineHandTool>(qApp, window.get());
        // Installed on the application, the filter sees events for every object in this thread
        // before the object does. This is why a row can check that Space for another receiver
        // passes through.
        qApp->installEventFilter(tool.get());
    }
    void TearDown() override {
        // The tool goes while the window it was given still exists, and its destruction also takes
        // it off the application's filter list. Resetting an empty pointer does nothing, so a
        // repeated call is harmless.
        tool.reset();
        window.reset();
    }
    QQuickItem *item(const char *name) { return window->findChild<QQuickItem *>(QString::fromLatin1(name)); }
    // Reads the window's property, so the tests see the hand as the QML side would and not through
    // the tool's own state.
    bool held() const { return window->property("timelinePanHeld").toBool(); }
    QString typed() { return item("field")->property("text").toString(); }
};

// Sending the key to the window runs Qt's shortcut handling before ordinary delivery, so a press
// can reach the filter, the Shortcut or the focused item.
void press(QWindow *w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyPress(w, Qt::Key_Space, modifiers);
}
void release(QWindow *w, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyRelease(w, Qt::Key_Space, modifiers);
}

} // namespace

TEST_F(HandTool, SpaceGesture) {
    // arrange may be null when the starting state is enough, but act is called unconditionally.
    // The last three fields are what must hold afterwards: the held flag, the shortcut count and
    // the text in the field.
    struct Row {
        const char *what;
        std::function<void(HandTool &)> arrange;
        std::function<void(HandTool &)> act;
        bool heldAfter;
        int shortcutFired;
        const char *typed;
    };
    const auto pressOnly = [](HandTool &t) { press(t.window.get()); };
    const auto pressRelease = [](HandTool &t) {
        press(t.window.get());
        release(t.window.get());
    };
    const Row rows[] = {
        {"press in the Audio workspace holds the hand; the shortcut stays quiet", nullptr, pressOnly, true, 0, ""},
        {"release ends it", nullptr, pressRelease, false, 0, ""},
        {"a focused item that takes no text leaves the gesture allowed",
         [](HandTool &t) { t.item("plain")->forceActiveFocus(); }, pressOnly, true, 0, ""},
        {"a focused text field types the space",
         [](HandTool &t) { t.item("field")->forceActiveFocus(); }, pressRelease, false, 0, " "},
        {"Meta workspace: Space goes on as usual",
         [](HandTool &t) { t.window->setProperty("workspaceIndex", 1); }, pressRelease, false, 1, ""},
        {"Files workspace: Space goes on as usual",
         [](HandTool &t) { t.window->setProperty("workspaceIndex", 2); }, pressRelease, false, 1, ""},
        {"navigation off (a dialog or a context menu): Space goes on as usual",
         [](HandTool &t) { t.window->setProperty("navigationAllowed", false); }, pressRelease, false, 1, ""},
        {"auto-repeat releases keep the hand",
         nullptr,
         [](HandTool &t) {
             press(t.window.get());
             for (int i = 0; i < 3; ++i) {
                 // Auto-repeat arrives as release and press pairs with the repeat flag set, which
                 // is the last argument. Three pairs must not end the hold.
                 QTest::simulateEvent(t.window.get(), false, Qt::Key_Space, Qt::NoModifier, " ", true);
                 QTest::simulateEvent(t.window.get(), true, Qt::Key_Space, Qt::NoModifier, " ", true);
             }
         },
         true, 0, ""},
        {"the final release after repeats ends it",
         nullptr,
         [](HandTool &t) {
             press(t.window.get());
             QTest::simulateEvent(t.window.get(), false, Qt::Key_Space, Qt::NoModifier, " ", true);
             QTest::simulateEvent(t.window.get(), true, Qt::Key_Space, Qt::NoModifier, " ", true);
             // This release carries no repeat flag, which is what sets it apart from the one above
             // and makes it end the hold.
             release(t.window.get());
         },
         false, 0, ""},
        {"a release ends it even once the workspace changed",
         nullptr,
         [](HandTool &t) {
             press(t.window.get());
             // A press at index 1 would not take the hand, but the release must still be handled
             // there, or the hand would stay held for good.
             t.window->setProperty("workspaceIndex", 1);
             release(t.window.get());
         },
         false, 0, ""},
        {"switching to another application ends it",
         nullptr,
         [](HandTool &t) {
             press(t.window.get());
             QEvent deactivate(QEvent::ApplicationDeactivate);
             // sendEvent() delivers at once and passes through the application's filters, so an
             // event on the stack is enough.
             QCoreApplication::sendEvent(qApp, &deactivate);
         },
         false, 0, ""},
        {"the window losing focus ends it",
         nullptr,
         [](HandTool &t) {
             press(t.window.get());
             // Only the event is sent and the window keeps its real focus, so the filter's
             // reaction to FocusOut is tested alone.
             QFocusEvent out(QEvent::FocusOut);
             QCoreApplication::sendEvent(t.window.get(), &out);
         },
         false, 0, ""},
        {"Shift+Space acts like Space", nullptr,
         [](HandTool &t) { press(t.window.get(), Qt::ShiftModifier); }, true, 0, ""},
        {"Space sent to another object is left alone",
         nullptr,
         [](HandTool &t) {
             // The item is the receiver here, not the window, so the filter has to tell them apart
             // by the object it is handed.
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
             QCoreApplication::sendEvent(t.item("plain"), &key);
         },
         false, 0, ""},
        {"other keys are left alone", nullptr, [](HandTool &t) { QTest::keyClick(t.window.get(), Qt::Key_A); },
         false, 0, ""},
    };
    for (const Row &row : rows) {
        // Each row gets a new window and tool, so a held flag or shortcut count cannot leak into
        // the next one. The first pass discards what the framework's own SetUp made, and the
        // framework's TearDown clears up after the last row.
        TearDown();
        SetUp();
        if (row.arrange) row.arrange(*this);
        row.act(*this);
        // Lets queued events run before the results are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(held(), row.heldAfter) << row.what;
        EXPECT_EQ(window->property("shortcutFired").toInt(), row.shortcutFired) << row.what;
        EXPECT_EQ(typed(), QString::fromUtf8(row.typed)) << row.what;
    }
}

TEST_F(HandTool, ShortcutOverrideIsConsumedWhereTheHandIsAllowed) {
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // A new event starts out accepted, so without this the isAccepted() check would pass whatever
    // the filter did.
    override.ignore();
    // Calling the filter directly shows its two answers separately: true stops further delivery,
    // and the accepted flag tells Qt to treat the key as ordinary input and not as a shortcut.
    EXPECT_TRUE(tool->eventFilter(window.get(), &override));
    EXPECT_TRUE(override.isAccepted());
    EXPECT_FALSE(held()) << "only a press takes the hand";

    window->setProperty("workspaceIndex", 1);
    QKeyEvent elsewhere(QEvent::ShortcutOverride, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    elsewhere.ignore();
    EXPECT_FALSE(tool->eventFilter(window.get(), &elsewhere));
    // Left unaccepted, the key stays open to shortcuts, which matches the count of 1 in the table
    // for this workspace.
    EXPECT_FALSE(elsewhere.isAccepted());
}
