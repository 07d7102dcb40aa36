import QtQuick
import "../main_window"

// A document whose setSetting behaves as the real one does: ignored while
// busy, clamped, and announced only when a value really changed.
Recorder {
    property bool busy: false
    property var settings: ({
        backupBeforeWrite: true, confirmWrite: true, confirmBatchWrite: true, verifyAfterWrite: true,
        preventEmptyWrite: true, warnCdg: true, preserveModifiedTime: false, confirmRename: true,
        renamePairedCdg: true, showSpectrum: true, reducedMotion: false, increasedContrast: false,
        fontAdjustment: 4, defaultVolume: 25
    })

    function setSetting(key, value) {
        record("setSetting", key, value)
        if (busy)
            return
        const next = Object.assign({}, settings)
        next[key] = value
        settings = next
    }
    function restoreSettings() { record("restoreSettings") }
}
