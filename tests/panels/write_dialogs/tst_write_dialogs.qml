import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The write confirmation and the missing tags dialog over the real
// document: the confirmation hosted as the window hosts it, the written file
// judged by ffprobe, mutagen and the audio's md5, and the missing tags
// dialog reached from the metadata panel's tools menu.
TestHost {
    id: host

    Component {
        id: workspaceMaker
        Item {
            id: root
            required property QtObject document
            property alias metadataPanel: metadataPanel
            property alias confirmation: confirmation
            width: 800
            height: 640
            MetadataPanel {
                id: metadataPanel
                objectName: "metadataPanel"
                width: root.width
                document: root.document
            }
            WriteConfirmation {
                id: confirmation
                document: root.document
            }
            Connections {
                target: root.document
                function onWriteConfirmationRequested(review) {
                    confirmation.review = review
                    confirmation.open()
                }
            }
        }
    }

    SignalSpy { id: focusSpy; signalName: "fieldFocusRequested" }

    TestCase {
        id: test
        name: "WriteDialogs"
        when: windowShown

        property var doc: null
        property var view: null
        property var files: ({})

        function initTestCase() {
            files.mp3 = fixture.path("source.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=1", "-metadata", "title=Song",
                                   "-metadata", "artist=Artist", files.mp3]), fixture.lastError)
        }

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
        }

        function cleanup() {
            if (view)
                view.destroy()
            view = null
            wait(0)
            fixture.dropDocuments()
            doc = null
            focusSpy.clear()
            focusSpy.target = null
            host.width = 800
            host.height = 700
        }

        // A fresh copy of the source file under `name`, opened with the
        // confirmation on and the backup as given.
        function openCopy(name, backup) {
            const path = fixture.path(name)
            compare(fixture.run("/bin/cp", [files.mp3, path]).exitCode, 0)
            doc = fixture.makeDocument(false)
            view = workspaceMaker.createObject(host, { document: doc })
            verify(view)
            doc.setSetting("confirmWrite", true)
            doc.setSetting("backupBeforeWrite", backup === true)
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
            return path
        }

        function named(name) {
            const found = findChild(view, name) || findChild(host.Window.contentItem, name)
            verify(found, name)
            return found
        }

        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        function audioMd5(path) {
            const result = fixture.run("/usr/bin/ffmpeg", ["-v", "error", "-i", path, "-map", "0:a", "-c", "copy",
                                                           "-f", "md5", "-"])
            compare(result.exitCode, 0, result.err)
            return result.out.trim()
        }

        function openConfirmation() {
            doc.requestWriteMetadata()
            const dialog = view.confirmation
            tryCompare(dialog, "opened", true)
            return dialog
        }

        // Keys alone: the title and the provider typed, the confirmation
        // answered with Tab and Space, the file read back from outside.
        function test_keyboardWrite() {
            const path = openCopy("meta-written.mp3", false)
            const original = fixture.path("meta-original.mp3")
            compare(fixture.run("/bin/cp", [path, original]).exitCode, 0)
            const md5 = audioMd5(path)
            const title = named("titleField")
            title.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            typeText("Northern Lights")
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            verify(named("karaokeProviderField").activeFocus)
            typeText("sc")
            compare(doc.fields.title, "Northern Lights")
            compare(doc.karaokeProvider, "SC")
            const dialog = openConfirmation()
            verify(named("cancelMetaWriteButton").activeFocus)
            keyClick(Qt.Key_Tab)
            verify(named("confirmMetaWriteButton").activeFocus)
            keyClick(Qt.Key_Space)
            tryCompare(dialog, "visible", false)
            tryVerify(() => !doc.busy && !doc.dirty, 30000, doc.status + " " + doc.error)
            compare(fixture.ffprobe(path).tags.title, "Northern Lights")
            compare(fixture.mutagen(path)["TXXX:KARAOKE_PROVIDER"], ["SC"])
            compare(fixture.ffprobe(original).tags.title, "Song")
            compare(audioMd5(path), md5)
            const kept = fixture.shotPath("meta-original.mp3")
            if (kept !== "") {
                compare(fixture.run("/bin/cp", [original, kept]).exitCode, 0)
                compare(fixture.run("/bin/cp", [path, fixture.shotPath("meta-written.mp3")]).exitCode, 0)
            }
        }

        function test_summaryAndValues() {
            openCopy("summary.mp3", true)
            verify(doc.setField("title", "New"))
            let dialog = openConfirmation()
            compare(named("writeSummary").text, "Update 1 field in the current file.")
            compare(named("writeTargetFilename").text, "summary.mp3")
            compare(named("writeBackupLine").text, "A complete backup will be kept beside the audio file.")
            verify(!named("writeCdgReminder").visible)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            // A cleared artist and an album that was empty.
            verify(doc.setField("artist", ""))
            verify(doc.setField("album", "Fresh"))
            dialog = openConfirmation()
            compare(named("writeSummary").text, "Update 3 fields in the current file.")
            const rows = {}
            for (let i = 0; i < dialog.changes.length; ++i)
                rows[dialog.changes[i].field] = findChild(dialog.contentItem, "writeChange_" + i)
            compare(findChild(rows.artist, "writeChangeValue").text, "(Empty)")
            compare(rows.artist.ToolTip.text, "Previous: Artist")
            compare(rows.album.ToolTip.text, "Previous: (Empty)")
            compare(rows.artist.Accessible.name, "Artist: (Empty)")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            verify(doc.setField("artist", "Artist"))
            verify(doc.setField("album", ""))
            dialog = openConfirmation()
            compare(named("writeSummary").text, "Update 1 field in the current file.")
            // A stand-in review with two changes and no other keys.
            dialog.review = { changes: [{ label: "A", after: "1" }, { label: "B", after: "" }] }
            compare(named("writeSummary").text, "Update 2 fields in the current file.")
            dialog.review = ({})
            compare(named("writeSummary").text, "Update 0 fields in the current file.")
            compare(named("writeTargetFilename").text, "")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_cdgReminder_data() {
            return [
                { tag: "no sidecar", sidecar: "", shown: false },
                { tag: "upper-case sidecar", sidecar: "cdg pair.CDG", shown: true },
            ]
        }

        function test_cdgReminder(row) {
            const path = openCopy("cdg pair.mp3", true)
            if (row.sidecar !== "")
                compare(fixture.run("/usr/bin/touch", [fixture.path(row.sidecar)]).exitCode, 0)
            else
                fixture.run("/bin/rm", ["-f", fixture.path("cdg pair.CDG")])
            doc.setSetting("warnCdg", true)
            verify(doc.setField("title", "New"))
            const dialog = openConfirmation()
            compare(named("writeCdgReminder").visible, row.shown)
            compare(named("writeCdgReminder").text, "Paired CDG stays unchanged. Save Copy doesn’t copy the sidecar.")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_rejectionDropsReviewAndPending_data() {
            return [
                { tag: "Escape", act: () => keyClick(Qt.Key_Escape) },
                { tag: "Cancel", act: () => keyClick(Qt.Key_Space) },
                { tag: "Ctrl+.", act: () => keyClick(Qt.Key_Period, Qt.ControlModifier) },
            ]
        }

        function test_rejectionDropsReviewAndPending(row) {
            const path = openCopy("pending.mp3", true)
            const other = fixture.path("other.mp3")
            compare(fixture.run("/bin/cp", [files.mp3, other]).exitCode, 0)
            verify(doc.setField("title", "Draft"))
            // The switch waits for the unsaved draft.
            doc.requestOpen(fixture.url(other))
            compare(doc.filePath, path)
            const dialog = openConfirmation()
            row.act()
            tryCompare(dialog, "visible", false)
            verify(doc.dirty)
            compare(doc.fields.title, "Draft")
            // The pending switch is gone, and so is the review.
            doc.continuePending()
            compare(doc.filePath, path)
            doc.confirmWriteMetadata()
            compare(doc.status, "Review metadata again before writing.")
            compare(fixture.ffprobe(path).tags.title, "Song")
        }

        // A draft changed behind an open confirmation: the document refuses
        // the stale confirmation and writes nothing; the draft stays shown.
        function test_staleConfirmationWritesNothing() {
            const path = openCopy("stale.mp3", true)
            verify(doc.setField("title", "Reviewed"))
            const dialog = openConfirmation()
            verify(doc.setField("title", "Changed later"))
            named("confirmMetaWriteButton").forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(dialog, "visible", false)
            compare(doc.status, "Review metadata again before writing.")
            verify(doc.dirty)
            compare(named("titleField").text, "Changed later")
            compare(fixture.ffprobe(path).tags.title, "Song")
        }

        function test_clickOutsideKeepsTheDialog() {
            openCopy("outside.mp3", true)
            verify(doc.setField("title", "New"))
            const dialog = openConfirmation()
            mouseClick(host, 5, 5)
            verify(dialog.visible)
            verify(doc.dirty)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_pathDisclosureAndShot() {
            host.width = 1120
            host.height = 860
            openCopy("shot.mp3", false)
            view.width = 1120
            view.height = 860
            verify(doc.setField("title", "Northern Lights"))
            verify(doc.setField("album", "Winter Songs"))
            const dialog = openConfirmation()
            verify(!dialog.pathExpanded)
            const disclosure = named("writePathDisclosure")
            compare(disclosure.text, "Show Path")
            mouseClick(disclosure)
            compare(disclosure.text, "Hide Path")
            compare(named("writeFullPath").text, doc.filePath)
            compare(named("writeTargetFolder").Accessible.name, "Folder: " + doc.filePath)
            const backup = named("writeBackupLine")
            compare(backup.text, "Backup is off. This write replaces the current file.")
            compare(String(backup.color), String(Theme.warning))
            waitForRendering(dialog.contentItem)
            for (const name of ["writeSummary", "writeBackupLine"])
                verify(!named(name).truncated, name)
            const shot = fixture.shotPath("write-confirmation-1120x860.png")
            if (shot !== "") {
                grabImage(host.Window.contentItem).save(shot)
                compare(fixture.run("/usr/bin/test", ["-s", shot]).exitCode, 0, shot)
            }
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            // Opening again folds the path.
            openConfirmation()
            verify(!dialog.pathExpanded)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function missingDialog() {
            return findChild(view.metadataPanel, "missingTagsDialog")
        }

        function test_missingTagsSummary_data() {
            return [
                { tag: "title, artist and album set", title: "Song", album: "Album", summary: "3 of 6 common tags are blank in this draft." },
                { tag: "a title of spaces", title: "   ", album: "Album", summary: "4 of 6 common tags are blank in this draft." },
                { tag: "all set", title: "Song", album: "Album", all: true, summary: "All 6 common tags are filled." },
            ]
        }

        function test_missingTagsSummary(row) {
            openCopy("missing.mp3", true)
            verify(doc.setField("title", row.title))
            verify(doc.setField("album", row.album))
            if (row.all) {
                for (const [key, value] of [["year", "2020"], ["track", "3"], ["genre", "Pop"]])
                    verify(doc.setField(key, value))
            }
            const dialog = missingDialog()
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(named("missingTagsSummary").text, row.summary)
            verify(named("missingTagsDone").activeFocus)
            compare(!!findChild(dialog.contentItem, "missingTagEdit_title"), row.title.trim() === "")
            compare(!!findChild(dialog.contentItem, "missingTagEdit_year"), !row.all)
            // The list follows the draft while open.
            verify(doc.setField("title", ""))
            tryVerify(() => !!findChild(dialog.contentItem, "missingTagEdit_title"))
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            compare(dialog.editKey, "")
        }

        // A frozen ID3v2.2 tag: its blank title is listed but cannot be edited.
        function test_missingTagOnReadOnlyTag() {
            const bare = fixture.path("legacy-bare.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", "-map_metadata", "-1", "-id3v2_version", "0",
                                   "-write_xing", "0", bare]), fixture.lastError)
            const path = fixture.path("legacy.mp3")
            verify(fixture.spliceId3(path, 2, { TP1: "Old artist" }, bare), fixture.lastError)
            doc = fixture.makeDocument(false)
            view = workspaceMaker.createObject(host, { document: doc })
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, doc.status)
            verify(!doc.fieldWritable("title"))
            const dialog = missingDialog()
            dialog.open()
            tryCompare(dialog, "opened", true)
            const edit = findChild(dialog.contentItem, "missingTagEdit_title")
            verify(edit)
            verify(!edit.enabled)
            verify(findChild(dialog.contentItem, "missingTagReadOnly_title").visible)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        // Keys alone from the tools menu to the album field: one request,
        // after the dialog has closed.
        function test_missingTagsKeyboardToAlbum() {
            host.width = 1120
            host.height = 860
            openCopy("keys.mp3", true)
            view.width = 1120
            focusSpy.target = view.metadataPanel
            const tools = named("metadataToolsButton")
            tools.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            const item = named("metadataCheckMissingTags")
            tryVerify(() => item.visible, 5000)
            keyClick(Qt.Key_Down)
            tryVerify(() => item.highlighted, 5000)
            keyClick(Qt.Key_Space)
            const dialog = missingDialog()
            tryCompare(dialog, "opened", true)
            compare(named("missingTagsSummary").text, "4 of 6 common tags are blank in this draft.")
            waitForRendering(dialog.contentItem)
            for (const name of ["missingTagsSummary", "missingTagsNote"])
                verify(!named(name).truncated, name)
            const shot = fixture.shotPath("missing-tags-1120x860.png")
            if (shot !== "") {
                grabImage(host.Window.contentItem).save(shot)
                compare(fixture.run("/usr/bin/test", ["-s", shot]).exitCode, 0, shot)
            }
            const edit = named("missingTagEdit_album")
            let guard = 0
            while (!edit.activeFocus && guard++ < 10)
                keyClick(Qt.Key_Tab)
            verify(edit.activeFocus)
            keyClick(Qt.Key_Space)
            tryCompare(dialog, "visible", false)
            compare(dialog.editKey, "album")
            tryVerify(() => named("albumField").activeFocus, 5000)
            compare(focusSpy.count, 1)
            wait(0)
            compare(focusSpy.count, 1)
        }
    }
}
