import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The bundle card and the CD+G preview over a real BundleSession on a copy of
// the example bundle: tracks karaoke-original (backing), microphone-dry and
// vocal-b, an EQ point of
// "Vocal Lift" at 1.5 s on microphone-dry, and CD+G graphics that are red,
// green from 1 s and red again from 2 s.
TestHost {
    id: host

    Component {
        id: windowComponent
        Window {
            id: win
            property var sessionObject
            property alias panel: panelItem
            property alias preview: previewItem
            width: 1000
            height: 1600
            visible: true
            color: Theme.window
            Action { id: trimAction; text: "Trim to Selection" }
            Action { id: cutAction; text: "Cut" }
            Action { id: copyAction; text: "Copy" }
            Action { id: pasteAction; text: "Paste" }
            Action { id: removeAction; text: "Delete" }
            Action { id: undoAction; text: "Undo" }
            Action { id: redoAction; text: "Redo" }
            Action { id: selectAllAction; text: "Select All" }
            Action { id: deselectAction; text: "Deselect" }
            Action { id: previewAction; text: "Preview Selection" }
            Action { id: exportAction; text: "Export Audio…" }
            CdgPreview {
                id: previewItem
                objectName: "bundleCdgPreview"
                session: win.sessionObject
                width: 332
                height: 300
            }
            BundlePanel {
                id: panelItem
                y: 310
                width: 1000
                height: implicitHeight
                session: win.sessionObject
                editActions: ({ labels: {}, trim: trimAction, cut: cutAction, copy: copyAction, paste: pasteAction,
                                remove: removeAction, undo: undoAction, redo: redoAction,
                                selectAll: selectAllAction, deselect: deselectAction,
                                previewSelection: previewAction, exportAudio: exportAction })
            }
        }
    }

    TestCase {
        id: testCase
        name: "BundlePanel"
        when: windowShown

        property var win: null
        property int bundles: 0

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]/)
        }

        function cleanup() {
            if (win) win.destroy()
            win = null
            wait(0)
            fixture.dropEditors()
        }

        // `prepare(folder)` may change the copy before it is opened.
        function openBundle(captureChannels, prepare) {
            const folder = fixture.path("example-" + (++bundles) + ".lyro")
            verify(fixture.makeExampleBundle(folder, captureChannels === undefined ? 2 : captureChannels),
                   fixture.lastError)
            if (prepare) prepare(folder)
            const session = fixture.makeBundleSession()
            verify(session !== null)
            win = createTemporaryObject(windowComponent, host, { sessionObject: session })
            verify(win !== null)
            session.open(fixture.url(folder))
            tryVerify(() => session.loaded && !session.busy, 30000, session.status)
            waitForRendering(win.contentItem)
            return session
        }

        function findNamed(item, name) {
            if (!item) return null
            if (item.objectName === name) return item
            const kids = item.children || []
            for (let i = 0; i < kids.length; ++i) {
                const found = findNamed(kids[i], name)
                if (found) return found
            }
            if (item.contentItem && item.contentItem !== item) {
                const found = findNamed(item.contentItem, name)
                if (found) return found
            }
            return null
        }

        function named(root, name) {
            const found = findNamed(root, name)
            verify(found !== null, "no item " + name)
            return found
        }

        function textsUnder(item, out) {
            if (!item) return out
            if (item.text !== undefined && typeof item.text === "string" && item.visible) out.push(item.text)
            const kids = item.children || []
            for (let i = 0; i < kids.length; ++i) textsUnder(kids[i], out)
            if (item.contentItem && item.contentItem !== item) textsUnder(item.contentItem, out)
            return out
        }

        function buttonWithText(root, text) {
            const stack = [root]
            while (stack.length > 0) {
                const item = stack.pop()
                if (!item) continue
                if (item.text === text && item.clicked !== undefined && item.visible) return item
                const kids = item.children || []
                for (let i = 0; i < kids.length; ++i) stack.push(kids[i])
                if (item.contentItem && item.contentItem !== item) stack.push(item.contentItem)
            }
            fail("no button " + text)
            return null
        }

        function test_lengthsTimelineAndTrackMix() {
            const session = openBundle()
            compare(named(win.panel, "bundleLengthLabel").text, "6.000 s output · 6.000 s source")
            compare(named(win.panel, "bundleTimeline").height, 242)
            const mute = named(win.panel, "bundleTrackMute")
            verify(mute.enabled)
            mouseClick(mute)
            tryVerify(() => session.tracks[0].mute === true)
            compare(session.tracks[0].solo, false)
            compare(named(win.panel, "bundleStatusText").text, "Track mix staged. Preview Mix to listen.")
            verify(mute.checked)
            const gain = named(win.panel, "bundleTrackGain")
            gain.increase()
            gain.valueModified()
            tryVerify(() => session.tracks[0].gainDb === 1)
            compare(session.tracks[0].mute, true, "the gain change keeps the mute")
            session.undo()
            session.undo()
            tryCompare(mute, "checked", false)
            compare(gain.value, 0)
            verify(fixture.saveItemShot(win.panel, "bundle-panel.png"))
        }

        function test_timelineGrowsWithTheTracks() {
            openBundle(3)
            compare(win.panel.trackList.length, 4)
            compare(named(win.panel, "bundleTimeline").height, 312)
        }

        function test_eqDialogControls() {
            const session = openBundle()
            session.selectedTrack = 1
            session.scrubOutput(2000)
            const panel = win.panel
            mouseClick(named(panel, "bundleAddEq"))
            tryVerify(() => panel.modalOpen)
            const dialog = panel.eqDialog
            compare(dialog.objectName, "bundleEqDialog")
            waitForRendering(dialog.contentItem)
            compare(named(dialog.contentItem, "bundleEqFrequency0").text, "31.5")
            compare(named(dialog.contentItem, "bundleEqFrequency8").text, "1.25k")
            compare(named(dialog.contentItem, "bundleEqFrequency13").text, "12.5k")
            compare(named(dialog.contentItem, "bundleEqFrequency14").text, "16k")
            compare(named(dialog.contentItem, "bundleEqValue0").text, "-2.0")
            mouseClick(named(dialog.contentItem, "bundleEqReset"))
            compare(panel.gains, panel.zeros())
            const factory = named(dialog.contentItem, "bundleEqFactory")
            factory.currentIndex = 1
            compare(factory.currentText, "Vocal Lift")
            mouseClick(named(dialog.contentItem, "bundleEqLoadFactory"))
            compare(panel.gains, [-2, -1.5, -1, -0.5, 0, 1, 1.5, 2, 1.5, 1, 0, -0.5, -1, -1.5, -2])
            compare(named(dialog.contentItem, "bundleEqBand7").value, 2)
            verify(fixture.saveItemShot(dialog.contentItem, "bundle-eq-dialog.png"))
            mouseClick(named(dialog.contentItem, "bundleEqCancel"))
            tryVerify(() => !panel.modalOpen)
            compare(session.eqPoints.length, 1, "Cancel applies nothing")
        }

        function test_eqDialogAlgorithms() {
            const session = openBundle()
            session.selectedTrack = 1
            compare(session.tracks[1].id, "microphone-dry")
            session.scrubOutput(2000)
            const panel = win.panel
            mouseClick(named(panel, "bundleAddEq"))
            tryVerify(() => panel.modalOpen)
            compare(panel.gains, [-2, -1.5, -1, -0.5, 0, 1, 1.5, 2, 1.5, 1, 0, -0.5, -1, -1.5, -2])
            const labels = []
            for (let i = 0; i < 15; ++i) labels.push(panel.frequencyLabel(session.eqFrequencies[i]))
            compare(labels, ["31.5", "50", "80", "125", "200", "315", "500", "800", "1.25k", "2k", "3.15k",
                             "5k", "8k", "12.5k", "16k"])

            compare(panel.quantize(99), 12)
            compare(panel.quantize(-0.25), 0)
            compare(panel.quantize(0.25), 0.5)

            panel.gains = panel.zeros()
            const before = panel.gains.slice()
            panel.swapCompare()
            compare(panel.gains, before)
            compare(panel.compareGains, before)

            panel.group(5, 1, false)
            compare(panel.gains.slice(5, 10), [1, 1, 1, 1, 1])
            panel.swapCompare()
            compare(panel.gains, before)
            compare(panel.compareGains.slice(5, 10), [1, 1, 1, 1, 1])

            panel.gains = panel.zeros()
            panel.applyEq()
            tryVerify(() => !panel.modalOpen)
            compare(session.status, "EQ point staged at the original source time.")
            compare(session.eqPoints.length, 2)
        }

        // Drags `slider` (a vertical band) from its handle to `value`; the
        // pointer lands on whole pixels, about 0.2 dB apart.
        function dragBand(slider, value) {
            const handle = slider.handle
            const extent = slider.availableHeight - handle.height
            const yAt = v => slider.topPadding + handle.height / 2
                             + (1 - (v - slider.from) / (slider.to - slider.from)) * extent
            const x = slider.width / 2
            const from = yAt(slider.value)
            mousePress(slider, x, from)
            mouseMove(slider, x, (from + yAt(value)) / 2, -1, Qt.LeftButton)
            mouseMove(slider, x, yAt(value), -1, Qt.LeftButton)
            mouseRelease(slider, x, yAt(value))
        }

        function test_eqDialogThroughItsControls() {
            const session = openBundle()
            session.selectedTrack = 1
            session.scrubOutput(2000)
            const panel = win.panel
            mouseClick(named(panel, "bundleAddEq"))
            tryVerify(() => panel.modalOpen)
            const content = panel.eqDialog.contentItem
            waitForRendering(content)
            const band = i => named(content, "bundleEqBand" + i)

            const lock = named(content, "bundleEqLock")
            mouseClick(lock)
            verify(lock.checked && panel.locked)
            dragBand(band(3), 4.4)
            for (let i = 0; i < 15; ++i) compare(panel.gains[i], 4.5, "band " + i)
            tryCompare(band(0), "value", 4.5)
            tryCompare(band(3), "value", 4.5)
            mouseClick(lock)
            verify(!panel.locked)

            mouseClick(named(content, "bundleEqReset"))
            mouseClick(buttonWithText(content, "Darker"))
            compare(panel.gains[0], 1.5)
            compare(panel.gains[14], -1.5)
            tryCompare(band(14), "value", -1.5)

            mouseClick(named(content, "bundleEqReset"))
            dragBand(band(14), 3)
            compare(panel.gains, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3])
            mouseClick(buttonWithText(content, "Normalize"))
            compare(panel.gains, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3])

            // Swap before anything is stored keeps the curve as A.
            mouseClick(named(content, "bundleEqSwap"))
            compare(panel.gains, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3])
            compare(panel.compareGains, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3])
            compare(band(14).value, 3)
            compare(band(0).value, 0)
            mouseClick(named(content, "bundleEqCancel"))
            tryVerify(() => !panel.modalOpen)
            compare(session.eqPoints.length, 1, "nothing reached the session")
        }

        function test_eqPointsRemoveAndApply() {
            const session = openBundle()
            session.selectedTrack = 1
            compare(session.tracks[1].id, "microphone-dry")
            session.scrubOutput(2000)
            const panel = win.panel
            compare(session.eqPoints.length, 1)
            const remove = buttonWithText(panel, "1.500 s · Remove")
            mouseClick(remove)
            tryVerify(() => session.eqPoints.length === 0)
            compare(session.status, "EQ point removed.")
            panel.openEqDialog()
            compare(panel.gains, panel.zeros())
            panel.gains = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]
            panel.applyEq()
            tryVerify(() => session.eqPoints.length === 1)
            verify(buttonWithText(panel, "2.000 s · Remove") !== null)
            compare(named(panel, "bundleEqSummary").text, "15 bands · 1 points · follows source time through edits")
        }

        function test_cdgPreviewFollowsThePlayhead() {
            const session = openBundle()
            const image = named(win.preview, "cdgPreviewImage")
            verify(session.cdgLoaded)
            compare(image.source.toString(), session.cdgSource)
            session.scrubOutput(1500)
            const greenSource = image.source.toString()
            verify(greenSource.startsWith("image://cdg/frame/"))
            compare(named(win.preview, "cdgPreviewPosition").text, "1.50 s source")
            waitForRendering(win.contentItem)
            let shot = grabImage(win.contentItem)
            const middle = image.mapToItem(win.contentItem, image.width / 2, image.height / 2)
            let pixel = shot.pixel(Math.round(middle.x), Math.round(middle.y))
            verify(pixel.g > 0.9 && pixel.r < 0.1, "green at 1.5 s: " + pixel)
            session.scrubOutput(2500)
            verify(image.source.toString() !== greenSource)
            waitForRendering(win.contentItem)
            shot = grabImage(win.contentItem)
            pixel = shot.pixel(Math.round(middle.x), Math.round(middle.y))
            verify(pixel.r > 0.9 && pixel.g < 0.1, "red at 2.5 s: " + pixel)
        }

        // The seeded stream ffmpeg decodes exactly as we do, in place of the
        // example's three presets: its frames differ from packet to packet.
        function openJudgedBundle() {
            let stream = ""
            const session = openBundle(2, folder => {
                stream = folder + "/original-media/backing.cdg"
                verify(fixture.writeCdgStream(stream, 2026, 1800), fixture.lastError)
            })
            verify(session.cdgLoaded)
            verify(fixture.keepWithShots(stream, "cdg-source.cdg"))
            // 600 x 432 px: the picture at twice its size, whole pixels only.
            win.preview.width = 624
            win.preview.height = 520
            const area = named(win.preview, "cdgPreviewArea")
            if ((area.height - 432) % 2 !== 0) win.preview.height += 1
            win.panel.y = win.preview.height + 10
            return { session: session, stream: stream }
        }

        function test_cdgPreviewMatchesFfmpegsFrames() {
            const judged = openJudgedBundle()
            const image = named(win.preview, "cdgPreviewImage")
            judged.session.scrubOutput(2005)
            waitForRendering(win.contentItem)
            compare(fixture.matchCdgFrame(image, judged.stream, 601, "cdg-preview-2005ms.png"), "")

            // Output time 5 ms after deleting the first three seconds is
            // source time 3,005 ms: packet 901.
            judged.session.select(0, 3000)
            judged.session.removeSelection()
            tryVerify(() => judged.session.outputDuration === 3000 && !judged.session.busy, 30000,
                      judged.session.status)
            judged.session.scrubOutput(5)
            compare(judged.session.sourcePosition, 3005)
            waitForRendering(win.contentItem)
            compare(fixture.matchCdgFrame(image, judged.stream, 901, "cdg-preview-cut.png"), "")
        }

        function test_railPressShowsAnotherFrame() {
            const judged = openJudgedBundle()
            const image = named(win.preview, "cdgPreviewImage")
            const timeline = named(win.panel, "bundleTimeline")
            const area = named(timeline, "timelinePointerArea")
            compare(judged.session.timelinePosition, 0)
            judged.session.select(1000, 2000)
            const before = image.source.toString()
            const x = timeline.xAt(4000)
            mousePress(area, x, 10)
            mouseRelease(area, x, 10)
            verify(Math.abs(judged.session.timelinePosition - 4000) <= 30, "at " + judged.session.timelinePosition)
            compare([judged.session.selectionStart, judged.session.selectionEnd], [1000, 2000],
                    "the rail leaves the selection")
            verify(image.source.toString() !== before, "the picture follows the rail")
        }

        function test_bundleWithoutCdg() {
            const session = openBundle(2, folder => verify(fixture.removeBundleCdg(folder), fixture.lastError))
            verify(!session.cdgLoaded)
            compare(session.tracks.length, 3)
            compare(named(win.preview, "cdgPreviewPosition").text, "No CDG")
            const hint = named(win.preview, "cdgPreviewHint")
            verify(hint.visible)
            verify(hint.text.startsWith("CDG graphics appear here"))
            compare(named(win.preview, "cdgPreviewImage").source.toString(), "")
            verify(named(win.panel, "bundleAddEq").enabled, "the bundle's other cards still work")
            verify(fixture.saveItemShot(win.preview, "cdg-preview-none.png"))
        }

        function test_trackNotCapturedKeepsItsControlsOff() {
            const session = openBundle(2, folder => verify(fixture.uncaptureBundleTrack(folder, "vocal-b"),
                                                          fixture.lastError))
            const index = session.tracks.findIndex(track => track.id === "vocal-b")
            verify(index >= 0)
            compare(session.tracks[index].available, false)
            const controls = ["bundleTrackMute", "bundleTrackSolo", "bundleTrackGain", "bundleAddEq"]
            session.selectedTrack = index
            for (const name of controls) tryVerify(() => !named(win.panel, name).enabled, 5000, name)
            session.setTrackMix(index, true, true, 6)
            compare([session.tracks[index].mute, session.tracks[index].solo, session.tracks[index].gainDb],
                    [false, false, 0], "the session ignores the call")
            session.selectedTrack = session.tracks.findIndex(track => track.id === "microphone-dry")
            for (const name of controls) tryVerify(() => named(win.panel, name).enabled, 5000, name)
        }

        function test_previewWithoutSession() {
            win = createTemporaryObject(windowComponent, host, { sessionObject: fixture.makeBundleSession() })
            compare(named(win.preview, "cdgPreviewPosition").text, "No CDG")
            const hint = named(win.preview, "cdgPreviewHint")
            verify(hint.visible)
            compare(hint.text, "CDG graphics appear here\nwhen included in a Lyro bundle.")
            verify(!named(win.panel, "bundleAddEq").enabled)
            verify(!named(win.panel, "bundleTrackMute").enabled)
        }
    }
}
