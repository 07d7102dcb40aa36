pragma Singleton
import QtQuick

// The palette, spacing and sizing helpers every panel takes its look from.
// The window binds the three settings-driven properties to the document.
QtObject {
    property bool highContrast: false
    property bool reducedMotion: false
    property int fontAdjustment: 4

    readonly property int padding: 16
    readonly property int gap: 12
    readonly property int radius: 10
    readonly property int contentLayer: 0
    readonly property int chromeLayer: 10

    readonly property color window: "#121619"
    readonly property color card: highContrast ? "#242C31" : "#21282D"
    readonly property color raised: "#303B42"
    readonly property color display: "#0D1215"
    readonly property color cdgBackground: "#000000"
    readonly property color artwork: "#2E363C"
    readonly property color entry: "#171E23"
    readonly property color selection: "#233D35"
    readonly property color border: highContrast ? "#A1ADB5" : "#3D4A52"
    readonly property color edgeLight: highContrast ? "#87949C" : "#51616B"
    readonly property color shadow: "#80000000"
    readonly property color text: "#F3F5F7"
    readonly property color secondary: "#B4BEC6"
    readonly property color accent: "#6FE7BC"
    readonly property color accentText: "#102119"
    readonly property color warning: "#F2C46E"
    readonly property color error: "#FF8B8B"

    // Fills that only the building blocks use, kept here so no colour is
    // written anywhere else.
    readonly property color sheenPressed: "#0E000000"
    readonly property color sheenRaised: "#16FFFFFF"
    readonly property color sheenBase: "#08FFFFFF"
    readonly property color sheenClear: "#00FFFFFF"
    readonly property color sheenFoot: "#12000000"
    readonly property color primaryDown: "#40C896"
    readonly property color primaryFoot: "#46D4A2"
    readonly property color plainDown: "#24292D"
    readonly property color plainHover: "#454D53"
    readonly property color plainTop: "#353C42"
    readonly property color plainFoot: "#282E33"
    readonly property color dropHint: "#D91C2925"
    // The stand-alone vault window.
    readonly property color vaultWindow: "#202428"
    readonly property color vaultText: "#F4F6F5"

    function fontSize(basePixels) {
        return Math.max(1, basePixels + fontAdjustment)
    }

    function controlHeight(basePixels) {
        return basePixels + Math.max(0, fontAdjustment)
    }
}
