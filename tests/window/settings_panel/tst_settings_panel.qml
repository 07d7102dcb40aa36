import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright

// The settings dialog over a document that ignores changes while busy: the
// rows and their texts, what each control calls, what stays enabled, the
// value labels, and that a refused change snaps back.
Item {
    id: stage
    width: 800
    height: 900

    Component { id: documentMaker; FakeSettingsDocument {} }
    Component { id: panelMaker; SettingsPanel {} }

    TestCase {
        name: "SettingsPanel"
        when: windowShown

        property var doc
        property var panel

        function init() {
            failOnWarning(/.*/)
            doc = createTemporaryObject(documentMaker, stage)
            panel = panelMaker.createObject(stage, { document: doc })
            panel.open()
            tryCompare(panel, "opened", true)
        }

        // The dialog goes before the fake its bindings read.
        function cleanup() {
            panel.destroy()
            panel = null
            wait(0)
        }

        function named(name) {
            return findChild(panel.contentItem, name)
        }

        // Every "setting_" check box in the order it is laid out.
        function settingRows() {
            const rows = []
            const visit = item => {
                if (item.objectName && item.objectName.startsWith("setting_"))
                    rows.push(item)
                const children = item.children ? Array.from(item.children) : []
                for (const child of children)
                    visit(child)
            }
            visit(panel.contentItem)
            return rows.sort((a, b) => a.mapToItem(null, 0, 0).y - b.mapToItem(null, 0, 0).y)
        }

        // Scrolls until `item` shows whole; the wrapped notes settle the
        // content's height a frame or two after opening.
        function scrollTo(item) {
            const flick = named("settingsScroll").contentItem
            tryVerify(() => {
                const y = item.mapToItem(flick.contentItem, 0, 0).y
                flick.contentY = Math.max(0, Math.min(y - 40, flick.contentHeight - flick.height))
                const top = item.mapToItem(flick, 0, 0).y
                return top >= 0 && top + item.height <= flick.height
            }, 5000, "shown: " + item.objectName)
        }

        function test_rowsInOrder() {
            compare(panel.title, "Settings")
            const rows = settingRows()
            compare(rows.map(row => row.objectName + ": " + row.text), [
                "setting_backupBeforeWrite: Create a complete original backup before writing",
                "setting_confirmWrite: Confirm changes before writing to the current file",
                "setting_confirmBatchWrite: Confirm before applying batch metadata changes",
                "setting_verifyAfterWrite: Read back and verify the written file",
                "setting_preventEmptyWrite: Block clearing every standard metadata field",
                "setting_warnCdg: Show a reminder when a paired CDG file is present",
                "setting_preserveModifiedTime: Preserve the file’s original modification time",
                "setting_confirmRename: Confirm before renaming files or undoing renames",
                "setting_renamePairedCdg: Rename paired CDG files together with audio",
                "setting_showSpectrum: Show the live audio spectrum",
                "setting_reducedMotion: Reduce motion (disable animated spectrum)",
                "setting_increasedContrast: Increase interface contrast",
            ])
            compare(rows.map(row => row.checked),
                    [true, true, true, true, true, true, false, true, true, true, false, false])
        }

        // The texts as a user reads them, labels and notes alike.
        function test_texts() {
            const texts = []
            const visit = item => {
                if (item.text !== undefined && typeof item.text === "string" && item.visible)
                    texts.push(item.text)
                for (const child of Array.from(item.children || []))
                    visit(child)
            }
            visit(panel.contentItem)
            for (const expected of [
                     "Metadata write guards", "File rename guards", "Playback and appearance",
                     "On by default. A failed backup prevents replacement.",
                     "Off by default. Enable only if your library relies on the original dates.",
                     "Range −4 px to +12 px. ⌘− and ⌘+ adjust the entire interface by 2 px.",
                     "Interface font size", "Default preview volume", "Restore Good Defaults",
                     "No autoplay. Volume changes affect Tonewright only. Audio device changes pause preview. Metadata edits never resample audio or change CDG timing. ID3v1 trailing fields remain unchanged."])
                verify(texts.indexOf(expected) >= 0, expected)
        }

        function test_toggleCallsTheDocument_data() {
            return ["backupBeforeWrite", "preserveModifiedTime", "confirmRename", "increasedContrast"].map(
                key => ({ tag: key, key: key }))
        }

        function test_toggleCallsTheDocument(row) {
            const box = named("setting_" + row.key)
            const was = box.checked
            scrollTo(box)
            mouseClick(box)
            compare(doc.calls, ["setSetting(" + row.key + "," + !was + ")"])
            compare(doc.settings[row.key], !was)
            compare(box.checked, !was)
            // The box still follows the map afterwards.
            const next = Object.assign({}, doc.settings)
            next[row.key] = was
            doc.settings = next
            compare(box.checked, was)
        }

        function test_enabledWhileBusy() {
            doc.busy = true
            const rows = settingRows()
            compare(rows.map(row => row.enabled),
                    [false, false, false, false, false, false, false, false, false, true, true, true])
            verify(named("fontAdjustmentSlider").enabled)
            verify(named("defaultVolumeSlider").enabled)
            compare(named("restoreSettingsButton").enabled, false)
            doc.busy = false
            verify(named("restoreSettingsButton").enabled)
        }

        function test_valueLabels_data() {
            return [
                { tag: "+4", font: 4, fontText: "+4 px", volume: 100, volumeText: "100%" },
                { tag: "+0", font: 0, fontText: "+0 px", volume: 0, volumeText: "0%" },
                { tag: "-4", font: -4, fontText: "-4 px", volume: 25, volumeText: "25%" },
            ]
        }

        function test_valueLabels(row) {
            const next = Object.assign({}, doc.settings)
            next.fontAdjustment = row.font
            next.defaultVolume = row.volume
            doc.settings = next
            compare(named("fontAdjustmentValue").text, row.fontText)
            compare(named("defaultVolumeValue").text, row.volumeText)
            compare(named("fontAdjustmentSlider").value, row.font)
            compare(named("defaultVolumeSlider").value, row.volume)
        }

        function test_sliderMoveStoresARoundedValue() {
            const slider = named("defaultVolumeSlider")
            scrollTo(slider)
            mouseClick(slider, slider.width - slider.rightPadding - 1, slider.height / 2)
            compare(doc.calls.length, 1)
            compare(doc.calls[0], "setSetting(defaultVolume,100)")
            compare(named("defaultVolumeValue").text, "100%")
            compare(slider.value, 100)
        }

        function test_restore() {
            const button = named("restoreSettingsButton")
            scrollTo(button)
            mouseClick(button)
            compare(doc.calls, ["restoreSettings()"])
        }

        // A change the busy document ignored shows its old value again.
        function test_refusedChangeSnapsBack() {
            doc.busy = true
            const box = named("setting_increasedContrast")
            scrollTo(box)
            mouseClick(box)
            compare(doc.calls, ["setSetting(increasedContrast,true)"])
            compare(box.checked, false)
            const slider = named("fontAdjustmentSlider")
            scrollTo(slider)
            mouseClick(slider, slider.leftPadding + 1, slider.height / 2)
            compare(doc.calls[1], "setSetting(fontAdjustment,-4)")
            compare(slider.value, 4)
            compare(named("fontAdjustmentValue").text, "+4 px")
            // Once the document takes changes again, the same click holds.
            doc.busy = false
            mouseClick(box)
            compare(box.checked, true)
            compare(doc.settings.increasedContrast, true)
        }
    }
}
