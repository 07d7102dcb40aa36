// The live graph controls: metric, filter, the timeline's play and reset,
// the landscape's pose and layers, and the two sliders.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import LyroKinet

Rectangle {
    id: controls
    required property var dashboard
    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.border

    GridLayout {
        anchors.fill: parent
        anchors.margins: Theme.panelPadding
        columns: 10
        columnSpacing: 12
        rowSpacing: 8

        Label {
            Layout.columnSpan: 2
            text: "Live Graph Controls"
            color: Theme.textStrong
            font.pixelSize: Theme.titleSize
            font.bold: true
        }
        ComboBox {
            objectName: "metricChoice"
            // The two choices give way first when the row is short of room,
            // so the row ends inside the panel's border.
            Layout.fillWidth: true
            Layout.minimumWidth: 150
            Layout.preferredWidth: 198
            Layout.maximumWidth: 198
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
            Layout.fillWidth: true
            Layout.minimumWidth: 130
            Layout.preferredWidth: 172
            Layout.maximumWidth: 172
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
            text: controls.dashboard.playingHistory ? "Pause" : "Play"
            onClicked: {
                if (kinetAnalytics.visibleSessionCount >= kinetAnalytics.totalSessions)
                    kinetAnalytics.visibleSessionCount = 1
                controls.dashboard.playingHistory = !controls.dashboard.playingHistory
            }
        }
        Button {
            objectName: "resetButton"
            text: "Reset"
            onClicked: {
                controls.dashboard.playingHistory = false
                kinetAnalytics.visibleSessionCount = 1
            }
        }
        Button {
            objectName: "showAllButton"
            text: "Show All"
            onClicked: {
                controls.dashboard.playingHistory = false
                kinetAnalytics.showAllSessions()
            }
        }
        Button {
            objectName: "reset3dButton"
            text: "Reset 3D"
            onClicked: controls.dashboard.resetLandscapePose()
        }
        CheckBox {
            id: floorBox
            text: "Floor"
            checked: controls.dashboard.showCommunityFloor
            onToggled: controls.dashboard.showCommunityFloor = checked
            contentItem: Text {
                text: floorBox.text
                color: Theme.textSoft
                leftPadding: floorBox.indicator.width + floorBox.spacing
                verticalAlignment: Text.AlignVCenter
            }
        }
        CheckBox {
            id: ridgesBox
            text: "Ridges"
            checked: controls.dashboard.showHeatRidges
            onToggled: controls.dashboard.showHeatRidges = checked
            contentItem: Text {
                text: ridgesBox.text
                color: Theme.textSoft
                leftPadding: ridgesBox.indicator.width + ridgesBox.spacing
                verticalAlignment: Text.AlignVCenter
            }
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: "Timeline:"
            color: Theme.textDim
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
                controls.dashboard.playingHistory = false
                kinetAnalytics.visibleSessionCount = Math.round(value)
            }
        }
        Label {
            Layout.columnSpan: 2
            text: kinetAnalytics.visibleSessionCount + " / " + kinetAnalytics.totalSessions + " sessions"
            color: Theme.textSoft
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: "Minimum:"
            color: Theme.textDim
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
            color: Theme.textSoft
        }
        Label {
            Layout.columnSpan: 6
            Layout.fillWidth: true
            text: kinetAnalytics.selectedMetricDescription
            color: Theme.textDim
            elide: Text.ElideRight
        }
    }
}
