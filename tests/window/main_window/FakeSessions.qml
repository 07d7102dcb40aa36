import QtQuick

// The batch and rename sessions and the vault access, as far as the window
// uses them.
Recorder {
    property bool canUndo: false

    function selectAll() { record("selectAll") }
    function reviewUndo() { record("reviewUndo") }
    function openWindow() { record("openWindow") }
}
