import QtQuick
import QtQuick.Layouts

// The three primary tabs of the metadata panel. Left and Right move between
// them (swapped in a right-to-left layout), stopping at both ends; with a
// modifier held the key passes on.
Row {
    id: tabs

    property int currentSection: 0
    readonly property int count: 3
    readonly property var pages: [0, 4, 9]

    signal pageChosen(int page)

    function step(index, event) {
        // Arrow keys may carry the keypad flag; any other modifier stops them.
        if ((event.modifiers & ~Qt.KeypadModifier) !== Qt.NoModifier)
            return
        let offset = event.key === Qt.Key_Right ? 1 : -1
        if (Qt.application.layoutDirection === Qt.RightToLeft)
            offset = -offset
        const next = Math.max(0, Math.min(count - 1, index + offset))
        event.accepted = true
        pageChosen(pages[next])
        repeater.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
    }

    spacing: 3

    Repeater {
        id: repeater
        model: [
            { name: "metadataFieldsTab", text: "Tags" },
            { name: "metadataArtworkTab", text: "Artwork" },
            { name: "metadataLyricsTab", text: "Lyrics" }
        ]
        MetadataTab {
            required property var modelData
            required property int index
            objectName: modelData.name
            text: modelData.text
            checked: tabs.currentSection === tabs.pages[index]
            onClicked: tabs.pageChosen(tabs.pages[index])
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Left || event.key === Qt.Key_Right)
                    tabs.step(index, event)
            }
        }
    }
}
