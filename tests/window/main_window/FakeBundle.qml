import QtQuick

// The bundle session's members the window reads and calls.
FakeEditor {
    property bool loaded: false
    property bool busy: false
    property string fileName: "Show.lyro"
    property string filePath: "/tmp/Show.lyro"
    property var tracks: []
    property bool previewReady: false
    property bool playing: false
    property real volume: 0.5

    signal opened
    signal operationFinished(string kind, bool ok)

    function open(url) { record("open", url) }
    function close() { record("close"); loaded = false }
    function report(text) { record("report", text); status = text }
    function saveCopy(url) { record("saveCopy", url) }
    function togglePlayback() { record("togglePlayback") }
    function stop() { record("stop") }
    function scrubOutput(position) { record("scrubOutput", position) }
}
