import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The header row: title, workspace tabs, the open buttons and the "•••"
// menu. Below 1000 px of window width it drops the divider, "Lyro", the
// bundle button and the long label; narrower still, the title elides.
RowLayout {
    id: header

    required property WindowActions actions
    property bool compact: false
    property bool bundleLoaded: false
    property alias currentIndex: tabs.currentIndex
    property alias tabs: tabs

    Layout.preferredHeight: 40
    spacing: compact ? 8 : 16

    Label {
        objectName: "headerTitle"
        text: "Tonewright"
        font.pixelSize: header.compact ? Theme.fontSize(18) : Theme.fontSize(24)
        font.weight: Font.DemiBold
        color: Theme.text
        // At the smallest window the title gives way to the tabs and buttons.
        elide: Text.ElideRight
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.maximumWidth: implicitWidth
    }
    Rectangle {
        objectName: "headerDivider"
        visible: !header.compact
        implicitWidth: 1
        implicitHeight: 24
        color: Theme.border
    }
    Label {
        objectName: "headerLyro"
        visible: !header.compact
        text: "Lyro"
        font.pixelSize: Theme.fontSize(15)
        color: Theme.secondary
    }
    WorkspaceTabs {
        id: tabs
        compact: header.compact
        bundleLoaded: header.bundleLoaded
    }
    Item { Layout.fillWidth: true }
    ChromeButton {
        objectName: "openBundleButton"
        visible: header.bundleLoaded && !header.compact
        action: header.actions.bundleOpenAction
    }
    ChromeButton {
        objectName: "openAudioButton"
        action: header.actions.openAction
        text: header.compact ? "Open…" : "Open Audio…"
        iconSource: "qrc:/icons/open.svg"
    }
    ChromeButton {
        objectName: "moreButton"
        text: "•••"
        description: "More options and Settings"
        onClicked: moreMenu.popup(this, 0, height)

        Menu {
            id: moreMenu
            objectName: "moreMenu"
            MenuItem { action: header.actions.settingsAction }
            MenuItem { action: header.actions.fullScreenAction }
            MenuItem {
                text: "About Tonewright"
                onTriggered: header.actions.aboutAction.trigger()
            }
        }
    }
}
