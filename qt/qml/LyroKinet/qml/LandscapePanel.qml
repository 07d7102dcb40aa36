// The 3D activity landscape: a year of sessions as a terrain with a sphere
// per session, turned by dragging, zoomed by the wheel; hovering a sphere
// shows its session, clicking it selects that session.
import QtQuick
import QtQuick.Controls
import QtQuick3D
import LyroKinet

Panel {
    id: landscape
    title: "3D Activity Landscape"
    panelKey: "landscape"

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
            radius: Theme.radius
            color: Theme.landscape
            border.color: Theme.border
        }

        View3D {
            id: landscapeView
            objectName: "landscapeView"
            anchors.fill: parent
            anchors.margins: 1
            camera: landscapeCamera
            environment: SceneEnvironment {
                clearColor: Theme.landscape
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
                color: Theme.warm
            }

            Node {
                objectName: "landscapeNode"
                eulerRotation.x: landscape.dashboard.landscapePitch
                eulerRotation.y: landscape.dashboard.landscapeYaw
                scale: Qt.vector3d(landscape.dashboard.landscapeZoom, landscape.dashboard.landscapeZoom, landscape.dashboard.landscapeZoom)

                Model {
                    source: "#Cube"
                    visible: landscape.dashboard.showCommunityFloor
                    position: Qt.vector3d(0, -14, 0)
                    scale: Qt.vector3d(7.8, 0.025, 2.35)
                    materials: DefaultMaterial { diffuseColor: Theme.floor; specularAmount: 0.15 }
                }
                Model {
                    source: "#Cube"
                    position: Qt.vector3d(0, -5, -118)
                    scale: Qt.vector3d(7.9, 0.018, 0.018)
                    materials: DefaultMaterial { diffuseColor: Theme.axisX; specularAmount: 0.05 }
                }
                Model {
                    source: "#Cube"
                    position: Qt.vector3d(-760, 135, -118)
                    scale: Qt.vector3d(0.018, 3.0, 0.018)
                    materials: DefaultMaterial { diffuseColor: Theme.axisY; specularAmount: 0.05 }
                }
                Model {
                    source: "#Cube"
                    position: Qt.vector3d(-760, -5, 0)
                    scale: Qt.vector3d(0.018, 0.018, 2.35)
                    materials: DefaultMaterial { diffuseColor: Theme.axisZ; specularAmount: 0.05 }
                }
                Repeater3D {
                    model: 7
                    delegate: Model {
                        required property int index
                        source: "#Cube"
                        position: Qt.vector3d(0, -10, (index - 3) * 34)
                        scale: Qt.vector3d(7.65, 0.01, 0.012)
                        materials: DefaultMaterial {
                            diffuseColor: index % 2 === 0 ? Theme.laneEven : Theme.laneOdd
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
                        diffuseColor: Theme.warm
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
                        diffuseColor: Theme.contour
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
                        readonly property bool glowing: landscape.dashboard.showHeatRidges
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
                            diffuseColor: Theme.temperatureColor(modelData.temperature)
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
                const row = landscape.sessionRowAt(landscapeView, mouse.x, mouse.y)
                if (!row) {
                    landscape.dashboard.hoverSessionVisible = false
                    return
                }
                landscape.dashboard.hoverLabelX = mouse.x
                landscape.dashboard.hoverLabelY = mouse.y
                landscape.dashboard.hoverSessionLabel = row.date + " - " + row.temperature
                landscape.dashboard.hoverSessionDetail = landscape.sessionSummary(row) + "\n" + landscape.sessionMoreData(row)
                landscape.dashboard.hoverSessionVisible = true
            }
            onExited: landscape.dashboard.hoverSessionVisible = false
        }
        DragHandler {
            id: landscapeDrag
            property real startYaw: 0
            property real startPitch: 0
            target: null
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onActiveChanged: {
                if (active) {
                    startYaw = landscape.dashboard.landscapeYaw
                    startPitch = landscape.dashboard.landscapePitch
                }
            }
            onTranslationChanged: {
                if (!active) return
                landscape.dashboard.landscapeYaw = startYaw + 0.35 * translation.x
                landscape.dashboard.landscapePitch = Math.max(-72, Math.min(-12, startPitch + 0.25 * translation.y))
            }
        }
        WheelHandler {
            onWheel: (event) => {
                landscape.dashboard.landscapeZoom = Math.max(0.55, Math.min(1.85,
                        landscape.dashboard.landscapeZoom + event.angleDelta.y / 1800))
            }
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: (eventPoint) => {
                const row = landscape.sessionRowAt(landscapeView, eventPoint.position.x, eventPoint.position.y)
                if (!row) return
                landscape.dashboard.selectedSessionLabel = row.date + " - " + row.temperature
                landscape.dashboard.selectedSessionDetail = landscape.sessionSummary(row) + " - " + landscape.sessionMoreData(row)
            }
        }

        Column {
            x: 12
            y: 12
            spacing: 6
            Label {
                text: "Y: " + kinetAnalytics.selectedMetricLabel
                color: Theme.axisY
                font.bold: true
            }
            Label { text: "X: Session timeline"; color: Theme.textMuted }
            Label { text: "Z: Weekday depth"; color: Theme.axisZ }
            Label { text: "Wave width: returning share"; color: Theme.textMuted }
        }
        Row {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 12
            spacing: 8
            LegendDot { colorValue: Theme.hot; label: "hot" }
            LegendDot { colorValue: Theme.warm; label: "warm" }
            LegendDot { colorValue: Theme.building; label: "building" }
            LegendDot { colorValue: Theme.cool; label: "cool" }
        }

        Rectangle {
            objectName: "selectionCard"
            x: 12
            y: parent.height - height - 12
            width: Math.min(parent.width - 24, 720)
            height: 82
            radius: Theme.radius
            color: Theme.selectionCard
            border.color: Theme.border
            Column {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 2
                Label {
                    objectName: "selectedSessionLabel"
                    width: parent.width
                    text: landscape.dashboard.selectedSessionLabel
                    color: Theme.textStrong
                    font.bold: true
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "selectedSessionDetail"
                    width: parent.width
                    text: landscape.dashboard.selectedSessionDetail
                    color: Theme.textMuted
                    elide: Text.ElideRight
                }
            }
        }

        Rectangle {
            objectName: "hoverCard"
            z: 10
            visible: landscape.dashboard.hoverSessionVisible
            width: 360
            height: 88
            x: Math.min(parent.width - 360 - 12, landscape.dashboard.hoverLabelX + 16)
            y: Math.max(12, Math.min(parent.height - 88 - 12, landscape.dashboard.hoverLabelY + 16))
            radius: Theme.radius
            color: Theme.hoverCard
            border.color: Theme.accent
            Column {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 3
                Label {
                    width: parent.width
                    text: landscape.dashboard.hoverSessionLabel
                    color: Theme.textStrong
                    font.bold: true
                    elide: Text.ElideRight
                }
                Label {
                    width: parent.width
                    text: landscape.dashboard.hoverSessionDetail
                    color: Theme.textSoft
                    font.pixelSize: Theme.captionSize
                    wrapMode: Text.WordWrap
                }
            }
        }
    }
}
