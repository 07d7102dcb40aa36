// Lyro Kinet's dashboard: tiles, live graph controls and four graph panels
// over the analytics model handed in as the context property kinetAnalytics.
// The scene computes no analytics itself; it reads rows and writes selections.
// The window holds the dashboard's state; each panel gets the window as
// `dashboard` and knows nothing else of it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import LyroKinet

ApplicationWindow {
    id: root

    readonly property int seed: kinetAnalytics.seed
    property bool playingHistory: false
    property string graphFocus: "all"
    property real landscapeYaw: -22
    property real landscapePitch: -38
    property real landscapeZoom: 1.0
    property bool showCommunityFloor: true
    property bool showHeatRidges: true
    property string selectedSessionLabel: "Click a bar in the 3D landscape"
    property string selectedSessionDetail: "Drag to rotate; wheel or trackpad to zoom"
    property string hoverSessionLabel: ""
    property string hoverSessionDetail: ""
    property real hoverLabelX: 0
    property real hoverLabelY: 0
    property bool hoverSessionVisible: false
    // Qt Quick works out hover before the layout moves the panels, so after a
    // focus switch under a still pointer a button can stay hovered where it
    // no longer is, and its tooltip with it. Tooltips wait for the pointer to move.
    property bool tooltipsHeld: false
    property point heldPointer

    width: 1280
    height: 820
    minimumWidth: 980
    minimumHeight: 680
    visible: true
    title: "Lyro Kinet - Community Kinet"
    color: Theme.background

    function panelVisible(key) { return graphFocus === "all" || graphFocus === key }
    function focusHeight(key, normalHeight) {
        return graphFocus === key ? Math.max(620, root.height - 72) : normalHeight
    }
    function holdTooltips() {
        heldPointer = pointer.point.scenePosition
        tooltipsHeld = true
    }
    function exitGraphFullscreen() {
        holdTooltips()
        graphFocus = "all"
        root.visibility = Window.Windowed
    }
    function toggleFocus(key) {
        if (graphFocus === key) {
            exitGraphFullscreen()
        } else {
            holdTooltips()
            graphFocus = key
            root.visibility = Window.FullScreen
        }
    }
    function resetLandscapePose() {
        landscapeYaw = -22
        landscapePitch = -38
        landscapeZoom = 1.0
    }

    HoverHandler {
        id: pointer
        onPointChanged: {
            const at = point.scenePosition
            if (root.tooltipsHeld && (at.x !== root.heldPointer.x || at.y !== root.heldPointer.y))
                root.tooltipsHeld = false
        }
    }

    Timer {
        interval: 120
        repeat: true
        running: root.playingHistory
        onTriggered: {
            if (kinetAnalytics.visibleSessionCount >= kinetAnalytics.totalSessions)
                root.playingHistory = false
            else
                kinetAnalytics.stepVisibleSessions(1)
        }
    }

    Shortcut {
        sequence: "Esc"
        enabled: root.graphFocus !== "all"
        onActivated: root.exitGraphFullscreen()
    }

    DashboardToolbar {
        id: toolbar
        objectName: "toolbar"
        dashboard: root
        width: parent.width
        height: root.graphFocus === "all" ? Theme.toolbarHeight : 0
        visible: root.graphFocus === "all"
    }

    ScrollView {
        id: scroller
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroller.availableWidth
            spacing: 18

            ColumnLayout {
                visible: root.graphFocus === "all"
                Layout.fillWidth: true
                Layout.margins: Theme.pageMargin
                spacing: 8
                Label {
                    text: kinetAnalytics.venueName
                    color: Theme.heading
                    font.pixelSize: Theme.venueSize
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    color: Theme.textSoft
                    text: "Private owner evidence from accumulated Lyro history: who comes back, which nights work, whether community is forming, and how participation changes over time."
                }
            }

            RowLayout {
                objectName: "tiles"
                visible: root.graphFocus === "all"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.pageMargin
                Layout.rightMargin: Theme.pageMargin
                spacing: 12
                MetricTile {
                    label: "Sessions"
                    value: kinetAnalytics.totalSessions
                    detail: kinetAnalytics.filteredSessionCount + " in view"
                }
                MetricTile { label: "Performances"; value: kinetAnalytics.totalPerformances }
                MetricTile { label: "Singers"; value: kinetAnalytics.uniqueSingerCount }
                MetricTile { label: "Returning"; value: kinetAnalytics.returningSingerCount }
                MetricTile {
                    label: "Gravity"
                    value: kinetAnalytics.communityGravity
                    detail: kinetAnalytics.gravityLabel
                }
            }

            ControlsPanel {
                objectName: "controlsPanel"
                dashboard: root
                visible: root.graphFocus === "all"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.pageMargin
                Layout.rightMargin: Theme.pageMargin
                Layout.preferredHeight: Theme.controlsHeight
            }

            GridLayout {
                Layout.fillWidth: true
                Layout.leftMargin: root.graphFocus === "all" ? Theme.pageMargin : 0
                Layout.rightMargin: root.graphFocus === "all" ? Theme.pageMargin : 0
                Layout.bottomMargin: Theme.pageMargin
                columns: 2
                columnSpacing: 14
                rowSpacing: 14

                LandscapePanel {
                    objectName: "landscapePanel"
                    dashboard: root
                    visible: root.panelVisible(panelKey)
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.focusHeight(panelKey, 430)
                }
                RadialPanel {
                    objectName: "radialPanel"
                    dashboard: root
                    visible: root.panelVisible(panelKey)
                    Layout.columnSpan: focused ? 2 : 1
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: root.focusHeight(panelKey, 360)
                }
                ConstellationPanel {
                    objectName: "constellationPanel"
                    dashboard: root
                    visible: root.panelVisible(panelKey)
                    Layout.columnSpan: focused ? 2 : 1
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: root.focusHeight(panelKey, 360)
                }
                QuestionsPanel {
                    objectName: "questionsPanel"
                    dashboard: root
                    visible: root.panelVisible(panelKey)
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.focusHeight(panelKey, 184)
                }
            }
        }
    }
}
