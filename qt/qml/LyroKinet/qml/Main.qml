// Lyro Kinet's dashboard: tiles, live graph controls and four graph panels
// over the analytics model handed in as the context property kinetAnalytics.
// The scene computes no analytics itself; it reads rows and writes selections.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick3D
import LyroKinet

ApplicationWindow {
    id: root

    property int seed: 20260922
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

    width: 1280
    height: 820
    minimumWidth: 980
    minimumHeight: 680
    visible: true
    title: "Lyro Kinet - Community Kinet"
    color: "#101214"

    function panelVisible(key) { return graphFocus === "all" || graphFocus === key }
    function focusHeight(key, normalHeight) {
        return graphFocus === key ? Math.max(620, root.height - 72) : normalHeight
    }
    function exitGraphFullscreen() {
        graphFocus = "all"
        root.visibility = Window.Windowed
    }
    function toggleFocus(key) {
        if (graphFocus === key) {
            exitGraphFullscreen()
        } else {
            graphFocus = key
            root.visibility = Window.FullScreen
        }
    }
    function tempColor(temp) {
        if (temp === "hot") return "#f4d06f"
        if (temp === "warm") return "#5dd6b5"
        if (temp === "building") return "#5c8df5"
        return "#8d99ae"
    }
    function sessionSummary(row) {
        return row.weekday + " " + row.startHour + ":00 - " + kinetAnalytics.selectedMetricLabel + ": "
                + row.metricValue + " - " + row.singers + " singers - " + row.playsPerHour
                + " plays/hr - queue peak " + row.queuePeak
    }
    function sessionMoreData(row) {
        return "Duration " + row.durationMinutes + "m - audience est. " + row.audienceEstimate
                + " - companions " + row.companionEstimate + " - engagement " + row.engagementScore
    }
    // The sphere under a point of the 3D view, as its row, or null.
    function sessionRowAt(view, x, y) {
        const hit = view.pick(x, y).objectHit
        if (!hit || !hit.objectName.startsWith("session-")) return null
        const rows = kinetAnalytics.visibleSessionRows
        const index = parseInt(hit.objectName.substring(8))
        return index >= 0 && index < rows.length ? rows[index] : null
    }

    component MetricTile: Rectangle {
        id: tile
        property string label
        property var value
        property string detail: ""
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.preferredHeight: 96
        radius: 8
        color: "#1b1f23"
        border.color: "#30363d"
        Column {
            anchors.fill: parent
            anchors.margins: 14
            Label {
                width: parent.width
                text: String(tile.value)
                color: "#fff8e8"
                font.pixelSize: 30
                font.bold: true
                elide: Text.ElideRight
            }
            Label {
                width: parent.width
                text: tile.detail !== "" ? tile.label + " - " + tile.detail : tile.label
                color: "#aeb7bd"
                elide: Text.ElideRight
            }
        }
    }

    component Panel: Rectangle {
        id: panel
        property string title
        property string panelKey
        readonly property bool focused: root.graphFocus === panelKey
        default property alias content: body.data
        radius: 8
        color: "#1b1f23"
        border.color: focused ? "#f4d06f" : "#30363d"
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onDoubleTapped: root.toggleFocus(panel.panelKey)
        }
        Item {
            id: body
            anchors.fill: parent
        }
        Label {
            x: 14
            y: 14
            z: 2
            text: panel.title
            color: "#fff8e8"
            font.pixelSize: 18
            font.bold: true
        }
        ToolButton {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 8
            z: 2
            text: panel.focused ? "Exit Fullscreen" : "Fullscreen"
            onClicked: root.toggleFocus(panel.panelKey)
            ToolTip.visible: hovered
            ToolTip.text: panel.focused ? "Return to dashboard" : "Focus this graph panel"
        }
    }

    component LegendDot: Row {
        id: legendDot
        property color colorValue
        property string label
        spacing: 5
        Rectangle {
            width: 9
            height: 9
            radius: 4.5
            anchors.verticalCenter: parent.verticalCenter
            color: legendDot.colorValue
        }
        Label {
            text: legendDot.label
            color: "#cfc7b8"
            font.pixelSize: 12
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

    Rectangle {
        id: toolbar
        objectName: "toolbar"
        width: parent.width
        height: root.graphFocus === "all" ? 54 : 0
        visible: root.graphFocus === "all"
        color: "#15191d"
        border.color: "#30363d"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 12
            Label {
                text: "Lyro Kinet"
                color: "#fff8e8"
                font.pixelSize: 20
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                text: "Pro Venue Community Kinet"
                color: "#9ba6ad"
                font.pixelSize: 13
            }
            ToolButton {
                text: "Focus"
                onClicked: root.graphFocus = "all"
                ToolTip.visible: hovered
                ToolTip.text: "Return every graph panel to the dashboard"
            }
            ToolButton {
                objectName: "regenerateButton"
                text: "Regenerate"
                onClicked: {
                    root.seed += 17
                    kinetAnalytics.regenerateMockData(root.seed)
                }
            }
        }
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
                Layout.margins: 22
                spacing: 8
                Label {
                    text: kinetAnalytics.venueName
                    color: "#f3efe7"
                    font.pixelSize: 42
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    color: "#cfc7b8"
                    text: "Private owner evidence from accumulated Lyro history: who comes back, which nights work, whether community is forming, and how participation changes over time."
                }
            }

            RowLayout {
                objectName: "tiles"
                visible: root.graphFocus === "all"
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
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

            Rectangle {
                visible: root.graphFocus === "all"
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                Layout.preferredHeight: 178
                radius: 8
                color: "#1b1f23"
                border.color: "#30363d"

                GridLayout {
                    anchors.fill: parent
                    anchors.margins: 14
                    columns: 10
                    columnSpacing: 12
                    rowSpacing: 8

                    Label {
                        Layout.columnSpan: 2
                        text: "Live Graph Controls"
                        color: "#fff8e8"
                        font.pixelSize: 18
                        font.bold: true
                    }
                    ComboBox {
                        objectName: "metricChoice"
                        Layout.preferredWidth: 198
                        textRole: "text"
                        valueRole: "key"
                        model: [
                            { text: "Performances", key: "performances" },
                            { text: "Active singers", key: "singers" },
                            { text: "New singers", key: "newSingers" },
                            { text: "Returning singers", key: "returningSingers" },
                            { text: "Singing minutes", key: "minutes" }
                        ]
                        onActivated: kinetAnalytics.selectedMetric = currentValue
                    }
                    ComboBox {
                        objectName: "filterChoice"
                        Layout.preferredWidth: 172
                        textRole: "text"
                        valueRole: "key"
                        model: [
                            { text: "All nights", key: "all" },
                            { text: "Hot nights", key: "hot" },
                            { text: "Growth spikes", key: "growth" },
                            { text: "Newcomers", key: "newcomers" },
                            { text: "Returning core", key: "returning" }
                        ]
                        onActivated: kinetAnalytics.sessionFilter = currentValue
                    }
                    Button {
                        objectName: "playButton"
                        text: root.playingHistory ? "Pause" : "Play"
                        onClicked: {
                            if (kinetAnalytics.visibleSessionCount >= kinetAnalytics.totalSessions)
                                kinetAnalytics.visibleSessionCount = 1
                            root.playingHistory = !root.playingHistory
                        }
                    }
                    Button {
                        objectName: "resetButton"
                        text: "Reset"
                        onClicked: {
                            root.playingHistory = false
                            kinetAnalytics.visibleSessionCount = 1
                        }
                    }
                    Button {
                        objectName: "showAllButton"
                        text: "Show All"
                        onClicked: {
                            root.playingHistory = false
                            kinetAnalytics.showAllSessions()
                        }
                    }
                    Button {
                        objectName: "reset3dButton"
                        text: "Reset 3D"
                        onClicked: {
                            root.landscapeYaw = -22
                            root.landscapePitch = -38
                            root.landscapeZoom = 1.0
                        }
                    }
                    CheckBox {
                        id: floorBox
                        text: "Floor"
                        checked: root.showCommunityFloor
                        onToggled: root.showCommunityFloor = checked
                        contentItem: Text {
                            text: floorBox.text
                            color: "#cfc7b8"
                            leftPadding: floorBox.indicator.width + floorBox.spacing
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                    CheckBox {
                        id: ridgesBox
                        text: "Ridges"
                        checked: root.showHeatRidges
                        onToggled: root.showHeatRidges = checked
                        contentItem: Text {
                            text: ridgesBox.text
                            color: "#cfc7b8"
                            leftPadding: ridgesBox.indicator.width + ridgesBox.spacing
                            verticalAlignment: Text.AlignVCenter
                        }
                    }

                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: "Timeline:"
                        color: "#9ba6ad"
                    }
                    Slider {
                        objectName: "timelineSlider"
                        Layout.columnSpan: 4
                        Layout.fillWidth: true
                        from: 1
                        to: Math.max(1, kinetAnalytics.totalSessions)
                        stepSize: 1
                        value: kinetAnalytics.visibleSessionCount
                        // Written only on user movement: a shrinking range clamps value.
                        onMoved: {
                            root.playingHistory = false
                            kinetAnalytics.visibleSessionCount = Math.round(value)
                        }
                    }
                    Label {
                        Layout.columnSpan: 2
                        text: kinetAnalytics.visibleSessionCount + " / " + kinetAnalytics.totalSessions + " sessions"
                        color: "#cfc7b8"
                    }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: "Minimum:"
                        color: "#9ba6ad"
                    }
                    Slider {
                        objectName: "minimumSlider"
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        from: 0
                        to: kinetAnalytics.maxMetricValue
                        stepSize: 1
                        value: kinetAnalytics.minimumMetric
                        onMoved: kinetAnalytics.minimumMetric = Math.round(value)
                    }

                    Label {
                        Layout.columnSpan: 4
                        text: kinetAnalytics.selectedMetricLabel + " - " + kinetAnalytics.filteredSessionCount
                              + " graphed sessions - min " + kinetAnalytics.minimumMetric
                        color: "#cfc7b8"
                    }
                    Label {
                        Layout.columnSpan: 6
                        Layout.fillWidth: true
                        text: kinetAnalytics.selectedMetricDescription
                        color: "#9ba6ad"
                        elide: Text.ElideRight
                    }
                }
            }

            GridLayout {
                Layout.fillWidth: true
                Layout.leftMargin: root.graphFocus === "all" ? 22 : 0
                Layout.rightMargin: root.graphFocus === "all" ? 22 : 0
                Layout.bottomMargin: 22
                columns: 2
                columnSpacing: 14
                rowSpacing: 14

                Panel {
                    id: landscapePanel
                    objectName: "landscapePanel"
                    title: "3D Activity Landscape"
                    panelKey: "landscape"
                    visible: root.panelVisible(panelKey)
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.focusHeight(panelKey, 430)

                    Item {
                        id: landscapeArea
                        objectName: "landscapeArea"
                        anchors.fill: parent
                        anchors.topMargin: 48
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        anchors.bottomMargin: 10

                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            color: "#11161a"
                            border.color: "#30363d"
                        }

                        View3D {
                            id: landscapeView
                            objectName: "landscapeView"
                            anchors.fill: parent
                            anchors.margins: 1
                            camera: landscapeCamera
                            environment: SceneEnvironment {
                                clearColor: "#11161a"
                                backgroundMode: SceneEnvironment.Color
                                antialiasingMode: SceneEnvironment.MSAA
                                antialiasingQuality: SceneEnvironment.Medium
                            }

                            PerspectiveCamera {
                                id: landscapeCamera
                                position: Qt.vector3d(0, 235, 700)
                                eulerRotation.x: -18
                                clipFar: 3000
                            }
                            DirectionalLight {
                                eulerRotation.x: -42
                                eulerRotation.y: 32
                                brightness: 1.2
                                castsShadow: false
                            }
                            PointLight {
                                position: Qt.vector3d(-320, 180, 360)
                                brightness: 42
                                color: "#5dd6b5"
                            }

                            Node {
                                objectName: "landscapeNode"
                                eulerRotation.x: root.landscapePitch
                                eulerRotation.y: root.landscapeYaw
                                scale: Qt.vector3d(root.landscapeZoom, root.landscapeZoom, root.landscapeZoom)

                                Model {
                                    source: "#Cube"
                                    visible: root.showCommunityFloor
                                    position: Qt.vector3d(0, -14, 0)
                                    scale: Qt.vector3d(7.8, 0.025, 2.35)
                                    materials: DefaultMaterial { diffuseColor: "#20262b"; specularAmount: 0.15 }
                                }
                                Model {
                                    source: "#Cube"
                                    position: Qt.vector3d(0, -5, -118)
                                    scale: Qt.vector3d(7.9, 0.018, 0.018)
                                    materials: DefaultMaterial { diffuseColor: "#8d99ae"; specularAmount: 0.05 }
                                }
                                Model {
                                    source: "#Cube"
                                    position: Qt.vector3d(-760, 135, -118)
                                    scale: Qt.vector3d(0.018, 3.0, 0.018)
                                    materials: DefaultMaterial { diffuseColor: "#f4d06f"; specularAmount: 0.05 }
                                }
                                Model {
                                    source: "#Cube"
                                    position: Qt.vector3d(-760, -5, 0)
                                    scale: Qt.vector3d(0.018, 0.018, 2.35)
                                    materials: DefaultMaterial { diffuseColor: "#5dd6b5"; specularAmount: 0.05 }
                                }
                                Repeater3D {
                                    model: 7
                                    delegate: Model {
                                        required property int index
                                        source: "#Cube"
                                        position: Qt.vector3d(0, -10, (index - 3) * 34)
                                        scale: Qt.vector3d(7.65, 0.01, 0.012)
                                        materials: DefaultMaterial {
                                            diffuseColor: index % 2 === 0 ? "#293139" : "#222a31"
                                            specularAmount: 0.02
                                        }
                                    }
                                }
                                Model {
                                    objectName: "terrain"
                                    geometry: ActivityTerrainGeometry {
                                        objectName: "terrainGeometry"
                                        rows: kinetAnalytics.visibleSessionRows
                                        maxMetricValue: kinetAnalytics.maxMetricValue
                                    }
                                    materials: DefaultMaterial {
                                        diffuseColor: "#5dd6b5"
                                        specularAmount: 0.24
                                        opacity: 0.56
                                        emissiveFactor: Qt.vector3d(0.02, 0.10, 0.09)
                                    }
                                }
                                Model {
                                    objectName: "contour"
                                    geometry: ActivityTerrainContourGeometry {
                                        objectName: "contourGeometry"
                                        rows: kinetAnalytics.visibleSessionRows
                                        maxMetricValue: kinetAnalytics.maxMetricValue
                                    }
                                    materials: DefaultMaterial {
                                        diffuseColor: "#fff8e8"
                                        specularAmount: 0.05
                                        opacity: 0.34
                                        emissiveFactor: Qt.vector3d(0.20, 0.18, 0.12)
                                    }
                                }
                                Repeater3D {
                                    objectName: "sessionSpheres"
                                    model: kinetAnalytics.visibleSessionRows
                                    delegate: Model {
                                        required property var modelData
                                        readonly property real share: modelData.metricValue
                                                                      / Math.max(1, kinetAnalytics.maxMetricValue)
                                        readonly property bool glowing: root.showHeatRidges
                                                                        && modelData.temperature === "hot"
                                        objectName: "session-" + modelData.filteredIndex
                                        source: "#Sphere"
                                        pickable: true
                                        x: (modelData.filteredIndex
                                            - Math.max(1, kinetAnalytics.filteredSessionCount - 1) / 2) * 18
                                        y: 165 * share - 5
                                        z: (modelData.weekdayIndex - 4) * 34
                                        scale: Qt.vector3d(0.055 + 0.055 * share, 0.055 + 0.055 * share,
                                                           0.055 + 0.055 * share)
                                        materials: DefaultMaterial {
                                            diffuseColor: root.tempColor(modelData.temperature)
                                            specularAmount: 0.55
                                            emissiveFactor: glowing ? Qt.vector3d(0.85, 0.58, 0.18)
                                                                    : Qt.vector3d(0.06, 0.08, 0.09)
                                        }
                                    }
                                }
                            }
                        }

                        MouseArea {
                            objectName: "landscapeHover"
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.NoButton
                            cursorShape: landscapeDrag.active ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                            onPositionChanged: (mouse) => {
                                if (landscapeDrag.active) return
                                const row = root.sessionRowAt(landscapeView, mouse.x, mouse.y)
                                if (!row) {
                                    root.hoverSessionVisible = false
                                    return
                                }
                                root.hoverLabelX = mouse.x
                                root.hoverLabelY = mouse.y
                                root.hoverSessionLabel = row.date + " - " + row.temperature
                                root.hoverSessionDetail = root.sessionSummary(row) + "\n" + root.sessionMoreData(row)
                                root.hoverSessionVisible = true
                            }
                            onExited: root.hoverSessionVisible = false
                        }
                        DragHandler {
                            id: landscapeDrag
                            property real startYaw: 0
                            property real startPitch: 0
                            target: null
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onActiveChanged: {
                                if (active) {
                                    startYaw = root.landscapeYaw
                                    startPitch = root.landscapePitch
                                }
                            }
                            onTranslationChanged: {
                                if (!active) return
                                root.landscapeYaw = startYaw + 0.35 * translation.x
                                root.landscapePitch = Math.max(-72, Math.min(-12, startPitch + 0.25 * translation.y))
                            }
                        }
                        WheelHandler {
                            onWheel: (event) => {
                                root.landscapeZoom = Math.max(0.55, Math.min(1.85,
                                        root.landscapeZoom + event.angleDelta.y / 1800))
                            }
                        }
                        TapHandler {
                            acceptedButtons: Qt.LeftButton
                            onTapped: (eventPoint) => {
                                const row = root.sessionRowAt(landscapeView, eventPoint.position.x, eventPoint.position.y)
                                if (!row) return
                                root.selectedSessionLabel = row.date + " - " + row.temperature
                                root.selectedSessionDetail = root.sessionSummary(row) + " - " + root.sessionMoreData(row)
                            }
                        }

                        Column {
                            x: 12
                            y: 12
                            spacing: 6
                            Label {
                                text: "Y: " + kinetAnalytics.selectedMetricLabel
                                color: "#f4d06f"
                                font.bold: true
                            }
                            Label { text: "X: Session timeline"; color: "#aeb7bd" }
                            Label { text: "Z: Weekday depth"; color: "#5dd6b5" }
                            Label { text: "Wave width: returning share"; color: "#aeb7bd" }
                        }
                        Row {
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.margins: 12
                            spacing: 8
                            LegendDot { colorValue: "#f4d06f"; label: "hot" }
                            LegendDot { colorValue: "#5dd6b5"; label: "warm" }
                            LegendDot { colorValue: "#5c8df5"; label: "building" }
                            LegendDot { colorValue: "#8d99ae"; label: "cool" }
                        }

                        Rectangle {
                            objectName: "selectionCard"
                            x: 12
                            y: parent.height - height - 12
                            width: Math.min(parent.width - 24, 720)
                            height: 82
                            radius: 8
                            color: "#cc15191d"
                            border.color: "#30363d"
                            Column {
                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 2
                                Label {
                                    objectName: "selectedSessionLabel"
                                    width: parent.width
                                    text: root.selectedSessionLabel
                                    color: "#fff8e8"
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                                Label {
                                    objectName: "selectedSessionDetail"
                                    width: parent.width
                                    text: root.selectedSessionDetail
                                    color: "#aeb7bd"
                                    elide: Text.ElideRight
                                }
                            }
                        }

                        Rectangle {
                            objectName: "hoverCard"
                            z: 10
                            visible: root.hoverSessionVisible
                            width: 360
                            height: 88
                            x: Math.min(parent.width - 360 - 12, root.hoverLabelX + 16)
                            y: Math.max(12, Math.min(parent.height - 88 - 12, root.hoverLabelY + 16))
                            radius: 8
                            color: "#ee101214"
                            border.color: "#f4d06f"
                            Column {
                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 3
                                Label {
                                    width: parent.width
                                    text: root.hoverSessionLabel
                                    color: "#fff8e8"
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                                Label {
                                    width: parent.width
                                    text: root.hoverSessionDetail
                                    color: "#cfc7b8"
                                    font.pixelSize: 12
                                    wrapMode: Text.WordWrap
                                }
                            }
                        }
                    }
                }

                Panel {
                    id: radialPanel
                    objectName: "radialPanel"
                    title: "Session Flow Radial"
                    panelKey: "radial"
                    visible: root.panelVisible(panelKey)
                    Layout.columnSpan: focused ? 2 : 1
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: root.focusHeight(panelKey, 360)

                    Canvas {
                        id: radialCanvas
                        readonly property real side: Math.min(radialPanel.width - 28, radialPanel.height - 64)
                        width: Math.max(1, side)
                        height: Math.max(1, side)
                        anchors.centerIn: parent
                        onWidthChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            const w = width
                            const c = w / 2
                            const base = 0.2 * w
                            const rows = kinetAnalytics.visibleSessionRows
                            const n = rows.length
                            const maxValue = Math.max(1, kinetAnalytics.maxMetricValue)
                            ctx.reset()
                            ctx.clearRect(0, 0, width, height)
                            for (let i = 0; i < n; ++i) {
                                const row = rows[i]
                                const m = row.metricValue / maxValue
                                const angle = (i / Math.max(1, n)) * 2 * Math.PI - Math.PI / 2
                                const outer = base + m * 0.29 * w
                                ctx.globalAlpha = 0.22 + 0.72 * m
                                ctx.strokeStyle = root.tempColor(row.temperature)
                                ctx.lineWidth = 2 + 12 * Math.max(0, row.delta) / maxValue
                                ctx.beginPath()
                                ctx.moveTo(c + Math.cos(angle) * base, c + Math.sin(angle) * base)
                                ctx.lineTo(c + Math.cos(angle) * outer, c + Math.sin(angle) * outer)
                                ctx.stroke()
                                if (row.newSingers > 0) {
                                    ctx.globalAlpha = 0.65
                                    ctx.fillStyle = "#fff8e8"
                                    ctx.beginPath()
                                    ctx.arc(c + Math.cos(angle) * (outer + 7), c + Math.sin(angle) * (outer + 7),
                                            2.5, 0, 2 * Math.PI)
                                    ctx.fill()
                                }
                            }
                            ctx.globalAlpha = 1
                            ctx.fillStyle = "#101214"
                            ctx.beginPath()
                            ctx.arc(c, c, 0.17 * w, 0, 2 * Math.PI)
                            ctx.fill()
                        }
                        Connections {
                            target: kinetAnalytics
                            function onChanged() { radialCanvas.requestPaint() }
                        }
                    }
                    Label {
                        anchors.centerIn: parent
                        horizontalAlignment: Text.AlignHCenter
                        text: kinetAnalytics.filteredSessionCount + "\nshown"
                        color: "#fff8e8"
                        font.pixelSize: 26
                        font.bold: true
                    }
                }

                Panel {
                    id: constellationPanel
                    objectName: "constellationPanel"
                    title: "Singer Constellation"
                    panelKey: "constellation"
                    visible: root.panelVisible(panelKey)
                    Layout.columnSpan: focused ? 2 : 1
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: root.focusHeight(panelKey, 360)

                    Rectangle {
                        id: field
                        anchors.fill: parent
                        anchors.topMargin: 42
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        anchors.bottomMargin: 12
                        radius: 8
                        color: "#15191d"
                        border.color: "#30363d"
                        readonly property real ringStep: constellationPanel.focused ? 20 : 13
                        readonly property real sizeFactor: constellationPanel.focused ? 42 : 28

                        Repeater {
                            model: kinetAnalytics.singerRows
                            delegate: Rectangle {
                                id: star
                                required property var modelData
                                readonly property real ring: 72 + (modelData.sessions % 9) * field.ringStep
                                readonly property real a: modelData.angle * Math.PI / 180
                                readonly property bool regular: modelData.sessions >= 8
                                width: 8 + modelData.strength * field.sizeFactor
                                height: width
                                radius: width / 2
                                x: field.width / 2 + Math.cos(a) * ring - width / 2
                                y: field.height / 2 + Math.sin(a) * ring * 0.68 - height / 2
                                color: regular ? "#5dd6b5" : "#5c8df5"
                                opacity: starHover.hovered ? 1 : 0.24 + Math.min(0.72, modelData.sessions / 14)
                                border.color: "#fff8e8"
                                border.width: regular || starHover.hovered ? 1 : 0
                                scale: starHover.hovered ? 1.18 : 1
                                Behavior on scale { NumberAnimation { duration: 120 } }
                                HoverHandler { id: starHover }
                                ToolTip.visible: starHover.hovered
                                ToolTip.text: modelData.name + "\n" + modelData.sessions + " sessions - "
                                              + modelData.performances + " performances"
                            }
                        }
                    }
                }

                Panel {
                    id: questionsPanel
                    objectName: "questionsPanel"
                    title: "Owner Questions"
                    panelKey: "questions"
                    visible: root.panelVisible(panelKey)
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.focusHeight(panelKey, 184)

                    GridLayout {
                        anchors.fill: parent
                        anchors.topMargin: 42
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        anchors.bottomMargin: 10
                        columns: questionsPanel.focused ? 2 : 4
                        columnSpacing: 10
                        rowSpacing: 10
                        Repeater {
                            model: kinetAnalytics.ownerQuestionRows
                            delegate: Rectangle {
                                required property var modelData
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Layout.preferredWidth: 1
                                radius: 8
                                color: "#15191d"
                                border.color: "#30363d"
                                Column {
                                    anchors.fill: parent
                                    anchors.margins: 12
                                    spacing: 6
                                    Label {
                                        width: parent.width
                                        text: modelData.question
                                        color: "#fff8e8"
                                        font.bold: true
                                        wrapMode: Text.WordWrap
                                    }
                                    Label {
                                        objectName: "answer"
                                        width: parent.width
                                        text: modelData.answer
                                        color: "#cfc7b8"
                                        wrapMode: Text.WordWrap
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
