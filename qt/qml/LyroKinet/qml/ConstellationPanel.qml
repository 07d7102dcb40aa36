// The singer constellation: one star per singer, regulars in the inner
// colour, the size their strength; hovering a star names the singer.
import QtQuick
import QtQuick.Controls
import LyroKinet

Panel {
    id: constellation
    title: "Singer Constellation"
    panelKey: "constellation"

    Rectangle {
        id: field
        anchors.fill: parent
        anchors.topMargin: 42
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.bottomMargin: 12
        radius: Theme.radius
        color: Theme.sunken
        border.color: Theme.border
        readonly property real ringStep: constellation.focused ? 20 : 13
        readonly property real sizeFactor: constellation.focused ? 42 : 28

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
                color: regular ? Theme.warm : Theme.building
                opacity: starHover.hovered ? 1 : 0.24 + Math.min(0.72, modelData.sessions / 14)
                border.color: Theme.textStrong
                border.width: regular || starHover.hovered ? 1 : 0
                scale: starHover.hovered ? 1.18 : 1
                Behavior on scale { NumberAnimation { duration: 120 } }
                HoverHandler { id: starHover }
                ToolTip.visible: starHover.hovered && !constellation.dashboard.tooltipsHeld
                ToolTip.text: modelData.name + "\n" + modelData.sessions + " sessions - "
                              + modelData.performances + " performances"
            }
        }
    }
}
