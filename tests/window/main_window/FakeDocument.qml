import QtQuick

// The document members the window reads and calls.
Recorder {
    property bool busy: false
    property bool loaded: false
    property bool dirty: false
    property string fileName: ""
    property var files: []
    property int currentFileIndex: -1
    property bool metadataSaveAllowed: false
    property bool metadataFrozen: false
    property string filenamePreview: ""
    property string formatLabel: "MP3"
    property string fileExtension: "mp3"
    property var settings: ({ fontAdjustment: 4, increasedContrast: false, reducedMotion: false })
    property string status: ""
    property string error: ""
    // What the playback and audio cards read.
    property var fields: ({})
    property string filePath: ""
    property string tagDescription: ""
    property string tagVersionLabel: ""
    property string sizeDescription: ""
    property var technical: ({})
    property bool processedPreview: false
    property real position: 0
    property real duration: 0
    property bool seekable: false
    property bool playing: false
    property bool paused: false
    property bool playbackLoading: false
    property string playbackError: ""
    property real volume: 0.5
    property var bands: []
    property bool spectrumAvailable: false
    signal documentChanged

    signal externalNavigationApproved
    signal unsavedChanges
    signal saveCopyRequested
    signal saveFilenameAsRequested(url suggested)
    signal writeConfirmationRequested(var review)
    signal closeApproved

    function requestFiles(urls, append) { record("requestFiles", urls.map(String).join("|"), append) }
    function requestExternalNavigation() { record("requestExternalNavigation") }
    function setVisualizerVisible(visible) { record("setVisualizerVisible", visible) }
    function setSetting(key, value) {
        record("setSetting", key, value)
        const next = Object.assign({}, settings)
        next[key] = value
        settings = next
    }
    function navigateFiles(offset) { record("navigateFiles", offset) }
    function stopPlayback() { record("stopPlayback") }
    function useFilename() { record("useFilename") }
    function cleanSpacing() { record("cleanSpacing") }
    function requestWriteMetadata() { record("requestWriteMetadata") }
    function requestSaveFilenameAs() { record("requestSaveFilenameAs") }
    function suggestedCopyUrl() { record("suggestedCopyUrl"); return "file:///tmp/Song - edited.mp3" }
    function saveCopy(url) { record("saveCopy", url) }
    function cancelPending() { record("cancelPending") }
    function continuePending() { record("continuePending") }
    function resolvePending(action) { record("resolvePending", action) }
    function requestClose() { record("requestClose") }
    function confirmWriteMetadata() { record("confirmWriteMetadata") }
    function cancelWriteMetadata() { record("cancelWriteMetadata") }
    function cancelOperation() { record("cancelOperation") }
    function restoreSettings() { record("restoreSettings") }
    function seek(position) { record("seek", position) }
    function revealFile() { record("revealFile") }
}
