import QtQuick
import QtQuick.Dialogs

// The window's file and folder pickers. Each accept goes back to the window
// through its functions; a typed save name may come back as a bare path,
// which localUrl turns into the file URL the document and the bundle accept.
Item {
    id: pickers

    required property var window
    readonly property bool anyVisible: bundleOpenDialog.visible || bundleSaveDialog.visible
                                       || openDialog.visible || saveDialog.visible || audioExport.visible
    property alias bundleOpenDialog: bundleOpenDialog
    property alias bundleSaveDialog: bundleSaveDialog
    property alias openDialog: openDialog
    property alias saveDialog: saveDialog
    property alias audioExport: audioExport

    function localUrl(value) {
        const text = String(value)
        if (text === "" || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text))
            return value
        return "file://" + text.split("/").map(encodeURIComponent).join("/")
    }

    FolderDialog {
        id: bundleOpenDialog
        title: "Open a Lyro .lyro Bundle"
        onAccepted: pickers.window.requestBundle(pickers.localUrl(selectedFolder))
    }

    FileDialog {
        id: bundleSaveDialog
        title: "Save a New Lyro Bundle Copy"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Lyro bundle (*.lyro)"]
        defaultSuffix: "lyro"
        onAccepted: pickers.window.bundle.saveCopy(pickers.localUrl(selectedFile))
    }

    FileDialog {
        id: openDialog
        title: "Open Audio files"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Audio files (*.mp3 *.flac *.m4a *.m4b *.mp4 *.aac *.wav *.wave *.aif *.aiff *.aifc *.ogg *.oga *.opus *.spx *.ape *.mpc *.mp+ *.wv *.wma *.asf *.caf *.dsf *.dff *.mp2 *.ac3 *.eac3 *.ec3 *.tta *.tak)"]
        onAccepted: pickers.window.requestPaths(selectedFiles.map(pickers.localUrl))
    }

    FileDialog {
        id: saveDialog
        title: "Save an edited copy"
        fileMode: FileDialog.SaveFile
        nameFilters: [pickers.window.document.formatLabel + " audio (*." + pickers.window.document.fileExtension + ")"]
        defaultSuffix: pickers.window.document.fileExtension
        onAccepted: pickers.window.document.saveCopy(pickers.localUrl(selectedFile))
        onRejected: pickers.window.document.cancelPending()
    }

    FileDialog {
        id: audioExport
        title: "Export Audio as a New File"
        fileMode: FileDialog.SaveFile
        nameFilters: ["WAV audio (*.wav)", "FLAC audio (*.flac)", "MP3 audio (*.mp3)"]
        defaultSuffix: "wav"
        onAccepted: pickers.window.activeEditor.exportTo(pickers.localUrl(selectedFile))
        onRejected: pickers.window.document.cancelPending()
    }
}
