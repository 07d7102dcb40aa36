// Lyro Kinet's colours and sizes: the one place a colour is written, so the
// dashboard keeps one palette as panels come and go.
pragma Singleton
import QtQuick

QtObject {
    // Surfaces, darkest first.
    readonly property color background: "#101214"
    readonly property color landscape: "#11161a"
    readonly property color sunken: "#15191d"
    readonly property color surface: "#1b1f23"
    readonly property color border: "#30363d"
    // The landscape's translucent cards.
    readonly property color selectionCard: "#cc15191d"
    readonly property color hoverCard: "#ee101214"

    // Text, brightest first.
    readonly property color textStrong: "#fff8e8"
    readonly property color heading: "#f3efe7"
    readonly property color textSoft: "#cfc7b8"
    readonly property color textMuted: "#aeb7bd"
    readonly property color textDim: "#9ba6ad"

    // Session temperatures; "hot" is also the accent of focus and selection.
    readonly property color hot: "#f4d06f"
    readonly property color warm: "#5dd6b5"
    readonly property color building: "#5c8df5"
    readonly property color cool: "#8d99ae"
    readonly property color accent: hot

    // The landscape's axes (the colours of their labels), floor, weekday lanes
    // and contour lines.
    readonly property color axisX: cool
    readonly property color axisY: hot
    readonly property color axisZ: warm
    readonly property color floor: "#20262b"
    readonly property color laneEven: "#293139"
    readonly property color laneOdd: "#222a31"
    readonly property color contour: textStrong

    // Sizes.
    readonly property int radius: 8
    readonly property int pageMargin: 22
    readonly property int panelPadding: 14
    readonly property int toolbarHeight: 54
    readonly property int tileHeight: 96
    readonly property int controlsHeight: 178
    readonly property int venueSize: 42
    readonly property int tileValueSize: 30
    readonly property int radialCountSize: 26
    readonly property int brandSize: 20
    readonly property int titleSize: 18
    readonly property int subtitleSize: 13
    readonly property int captionSize: 12

    function temperatureColor(temperature) {
        if (temperature === "hot") return hot
        if (temperature === "warm") return warm
        if (temperature === "building") return building
        return cool
    }
}
