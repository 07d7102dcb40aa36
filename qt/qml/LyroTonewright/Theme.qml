pragma Singleton
import QtQuick

// The palette and sizes every panel takes its look from.
QtObject {
    readonly property color window: "#15171c"
    readonly property color text: "#e8eaf0"
}
