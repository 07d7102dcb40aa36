import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The structure check and chapter repair dialogs, opened from the chapters
// panel over the real document: an MP3 whose chapters ffmpeg wrote (a CTOC
// "toc" over Intro, Verse and Outro at 0, 2 and 4 s), an M4A with the same
// chapters as a chapter list and a chapter text track, that M4A with its
// list entry "Verse" patched to "Versa", and an empty file. ffprobe, python
// and sha256sum judge the files written.
TestHost {
    id: host

    Component { id: panelMaker; ChaptersPanel {} }
    Component { id: spyMaker; SignalSpy {} }

    TestCase {
        id: test
        name: "StructureDialogs"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})

        function writeText(path, text) {
            const result = fixture.run("/usr/bin/python3", ["-c", "import sys; open(sys.argv[1], 'w').write(sys.argv[2])",
                                                            path, text])
            compare(result.exitCode, 0, result.err)
        }

        function chapterMeta() {
            const meta = fixture.path("chapters.ffmeta")
            let text = ";FFMETADATA1\ntitle=Set List\n"
            const titles = ["Intro", "Verse", "Outro"]
            for (let i = 0; i < titles.length; ++i)
                text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + i * 2000 + "\nEND=" + (i + 1) * 2000 + "\ntitle="
                        + titles[i] + "\n"
            writeText(meta, text)
            return meta
        }

        function initTestCase() {
            const meta = chapterMeta()
            files.mp3 = fixture.path("Chapters.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=6", "-i", meta, "-map", "0:a",
                                   "-map_chapters", "1", "-metadata", "title=Set List", files.mp3]), fixture.lastError)
            // ffmpeg writes both a chapter list and a chapter text track.
            const wav = fixture.path("tone.wav")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-ac", "2", wav]),
                   fixture.lastError)
            files.m4a = fixture.path("Chapters.m4a")
            verify(fixture.ffmpeg(["-i", wav, "-i", meta, "-map_metadata", "1", "-map_chapters", "1", "-c:a", "aac",
                                   files.m4a]), fixture.lastError)
            // The list's "Verse" becomes "Versa"; the text track keeps "Verse".
            files.versa = fixture.path("Versa.m4a")
            const patch = "import sys\n"
                + "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                + "at = data.index(b'Verse', data.index(b'chpl'))\n"
                + "data[at + 4:at + 5] = b'a'\n"
                + "open(sys.argv[2], 'wb').write(data)\n"
            const patched = fixture.run("/usr/bin/python3", ["-c", patch, files.m4a, files.versa])
            compare(patched.exitCode, 0, patched.err)
            files.emptyDir = fixture.path("empty")
            compare(fixture.run("/usr/bin/mkdir", ["-p", files.emptyDir]).exitCode, 0)
            files.empty = files.emptyDir + "/Empty.mp3"
            writeText(files.empty, "")
            files.outDir = fixture.path("out")
            compare(fixture.run("/usr/bin/mkdir", ["-p", files.outDir]).exitCode, 0)
        }

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
        }

        function cleanup() {
            if (panel)
                panel.destroy()
            panel = null
            wait(0)
            fixture.dropDocuments()
            doc = null
        }

        function makePanel(path) {
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, width: 800, height: 700 })
            verify(panel)
            if (path) {
                doc.requestOpen(fixture.url(path))
                tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
            }
        }

        // Dialogs live in the window's overlay; what their repeaters and
        // lists make is found from there.
        function named(name) {
            const found = findChild(panel, name) || findChild(host.Overlay.overlay, name)
            verify(found, name)
            return found
        }

        function copyFile(from, to) {
            const result = fixture.run("/usr/bin/cp", [from, to])
            compare(result.exitCode, 0, result.err)
        }

        function workingCopy(from, name) {
            const dot = from.lastIndexOf(".")
            const path = fixture.path(name + from.substring(dot))
            copyFile(from, path)
            keep(path, name + "-before" + from.substring(dot))
            return path
        }

        function keep(path, name) {
            const shot = fixture.shotPath(name)
            if (shot !== "")
                copyFile(path, shot)
        }

        function sha256(path) {
            const result = fixture.run("/usr/bin/sha256sum", [path])
            compare(result.exitCode, 0, result.err)
            return result.out.split(" ")[0]
        }

        function chapters(path) {
            const probe = fixture.run("/usr/bin/ffprobe", ["-v", "error", "-show_chapters", "-of", "json", path])
            compare(probe.exitCode, 0, probe.err)
            return JSON.parse(probe.out).chapters
                .map(c => ({ title: c.tags.title, start: Number(c.start_time).toFixed(3) }))
                .sort((a, b) => Number(a.start) - Number(b.start))
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of text)
                keyClick(ch)
            compare(field.text, text)
        }

        function openStructureDialog() {
            mouseClick(named("chapterCheckStructureButton"))
            const dialog = named("structureCheckDialog")
            tryCompare(dialog, "opened", true)
            verify(panel.modalOpen)
            return dialog
        }

        function checkCurrent(dialog) {
            const button = named("checkCurrentStructureButton")
            verify(button.enabled)
            mouseClick(button)
            tryVerify(() => !doc.busy && !!dialog.checkReport.path, 60000, doc.status + " " + doc.error)
        }

        function nodeIndex(graph, prefix) {
            const nodes = graph.nodes
            for (let i = 0; i < nodes.length; ++i)
                if (nodes[i].label.startsWith(prefix))
                    return i
            return -1
        }

        // Scrolls every scroll area around `item` so it is on screen, then
        // clicks it.
        function press(item) {
            // Layouts place what just appeared at their next polish.
            tryVerify(() => {
                for (let at = item; at; at = at.parent)
                    if (isPolishScheduled(at))
                        return false
                return true
            }, 5000, "laid out")
            for (let flick = item.parent; flick; flick = flick.parent) {
                if (flick.contentY === undefined || flick.flicking === undefined || !flick.contentItem)
                    continue
                const at = item.mapToItem(flick.contentItem, 0, 0)
                flick.contentY = Math.max(0, Math.min(at.y - 20, flick.contentHeight - flick.height))
            }
            verify(item.visible && item.enabled, item.objectName)
            mouseClick(item)
        }

        function exists(name) {
            return !!(findChild(panel, name) || findChild(host.Overlay.overlay, name))
        }

        // Qt 6.4 has no native dialog here: its own QML save dialog opens in
        // the overlay. A typed name is the path a user would give it.
        function saveThrough(picker, path) {
            tryCompare(picker, "visible", true)
            verify(panel.modalOpen)
            const field = findChild(host.Overlay.overlay, "fileNameTextField")
            verify(field, "fileNameTextField")
            tryCompare(field, "visible", true)
            typeInto(field, path.substring(path.lastIndexOf("/") + 1))
            keyClick(Qt.Key_Return)
            if (picker.visible) {
                // The field shares the dialog's footer with its buttons; Qt
                // 6.4 labels the accepting one "Open" in save mode too.
                const accept = buttonNamed(field.parent, "Open")
                verify(accept, "accept button")
                mouseClick(accept)
            }
            tryCompare(picker, "visible", false)
        }

        // The first visible button under `root` whose text, without its
        // mnemonic mark, is `text`. A list's delegates sit in its content item.
        function buttonNamed(root, text) {
            const children = Array.from(root.children || [])
            if (root.contentItem && children.indexOf(root.contentItem) < 0)
                children.push(root.contentItem)
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (child.visible && typeof child.text === "string" && child.text.replace("&", "") === text
                        && child.clicked !== undefined)
                    return child
                const found = buttonNamed(child, text)
                if (found)
                    return found
            }
            return null
        }

        function test_mp3Check() {
            makePanel(files.mp3)
            const dialog = openStructureDialog()
            compare(named("structureCheckPath").text,
                    "Choose a file to inspect, including files that cannot open in the editor.")
            compare(named("structureCheckScope").text,
                    "This check does not modify files. Unsupported tools, decoders and structures stay unverified.")
            verify(!named("checkedChapterStructureGraph").visible)
            checkCurrent(dialog)
            compare(named("structureCheckPath").text, files.mp3)
            compare(named("structureCheckVerdict").text, "Checks passed within the stated scope.")
            compare(named("structureCheckVerdict").color, Theme.accent)
            for (const key of ["metadata", "container", "audioDecode"])
                verify(exists("structureRow_" + key), key)
            for (const key of ["containerLayout", "chapterSamples", "chapterTimeline"])
                verify(!exists("structureRow_" + key), key)
            verify(!exists("structureChapterModel0"))
            verify(!named("reviewMp4ChapterTitlesButton").visible)
            verify(!named("reviewMp4ChapterListRepairButton").visible)
            verify(!named("showChapterLocationsButton").visible)
            compare(named("structureCheckScope").text, dialog.checkReport.scope)

            // A selected record shows its details; reopening keeps the report
            // and clears the selection.
            const graph = named("checkedChapterStructureGraph")
            verify(graph.visible)
            const verse = nodeIndex(graph, "Chapter: Verse")
            verify(verse >= 0)
            press(findChild(graph, "chapterHierarchyButton" + verse))
            compare(dialog.selected.title, "Verse")
            compare(named("structureSelectedRecord").text, "Verse · ch1\n2.000–4.000 seconds")
            const report = JSON.stringify(dialog.checkReport)
            mouseClick(named("closeStructureCheckButton"))
            tryCompare(dialog, "visible", false)
            verify(!panel.modalOpen)
            mouseClick(named("chapterCheckStructureButton"))
            tryCompare(dialog, "opened", true)
            compare(dialog.selectedRecord, -1)
            verify(!named("structureSelectedRecord").visible)
            compare(JSON.stringify(dialog.checkReport), report)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_m4aCheck() {
            makePanel(files.m4a)
            const dialog = openStructureDialog()
            checkCurrent(dialog)
            compare(dialog.checkReport.status, "checks-passed", JSON.stringify(dialog.checkReport))
            for (const key of ["metadata", "container", "containerLayout", "chapterSamples", "chapterTimeline",
                               "audioDecode"])
                verify(exists("structureRow_" + key), key)
            const models = [0, 1].map(i => named("structureChapterModel" + i).text)
            verify(models.some(text => text.startsWith("MP4 chapter representation · nero-chpl · parsed")), models)
            verify(models.some(text => text.startsWith("MP4 chapter representation · quicktime-track-reference")),
                   models)
            verify(named("reviewMp4ChapterTitlesButton").visible)
            verify(!named("reviewMp4ChapterListRepairButton").visible)
            verify(!named("reviewMp4ChapterTrackRepairButton").visible)

            const graph = named("checkedChapterStructureGraph")
            const branches = [["showChapterLocationsButton", "Chapter locations"],
                              ["showChapterSamplesButton", "Referenced text samples"],
                              ["showChapterTimelineButton", "Demuxed chapter timeline"],
                              ["showAtomLayoutButton", "Atom layout"],
                              ["showSampleMapButton", "Chapter sample map"]]
            for (const [buttonName, prefix] of branches) {
                const node = nodeIndex(graph, prefix)
                verify(node >= 0, prefix)
                const button = named(buttonName)
                verify(button.visible, buttonName)
                const list = graph.list
                // Start from the far end, so the node is out of view.
                if (node > 10)
                    list.positionViewAtBeginning()
                else
                    list.positionViewAtEnd()
                verify(!inView(list, node), prefix + " already in view")
                press(button)
                verify(inView(list, node), prefix)
            }
        }

        function inView(list, node) {
            const row = findChild(list, "chapterHierarchyNode" + node)
            return !!row && row.y >= list.contentY - 1 && row.y < list.contentY + list.height
        }

        function test_emptyFile() {
            makePanel(null)
            const dialog = openStructureDialog()
            verify(!named("checkCurrentStructureButton").enabled)
            const picker = named("structureFileDialog")
            picker.currentFolder = fixture.url(files.emptyDir)
            mouseClick(named("chooseStructureFileButton"))
            tryCompare(picker, "visible", true)
            verify(dialog.filePickerOpen)
            verify(panel.modalOpen)
            const list = findChild(host.Overlay.overlay, "fileDialogListView")
            verify(list)
            tryCompare(list, "count", 1)
            const entry = findChild(list, "fileDialogDelegate0")
            verify(entry)
            mouseDoubleClickSequence(entry)
            tryCompare(picker, "visible", false)
            tryVerify(() => !doc.busy && doc.error !== "", 20000, doc.status)
            const error = named("structureCheckError")
            compare(error.text, "Choose a nonempty regular readable file up to 4 GiB; symbolic links are not checked.")
            compare(error.color, Theme.error)
            verify(!dialog.checkReport.path)
            verify(!named("structureCheckVerdict").visible)
            compare(sha256(files.empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
        }

        // Insert, the row limits, a stale preview, then a reviewed copy.
        function test_mp4Edit() {
            const source = workingCopy(files.m4a, "mp4-edit")
            const before = sha256(source)
            makePanel(source)
            const dialog = openStructureDialog()
            checkCurrent(dialog)
            press(named("reviewMp4ChapterTitlesButton"))
            verify(named("mp4ChapterEditor").visible)
            compare(dialog.mp4TitleDraft, ["Intro", "Verse", "Outro"])
            compare(dialog.mp4StartDraft, ["0.000", "2.000", "4.000"])
            verify(named("mp4ChapterStartField0").readOnly)
            verify(!named("mp4ChapterStartField1").readOnly)
            compare(named("mp4ChapterTitleField1").Accessible.name, "MP4 chapter 2 title")

            press(named("insertMp4ChapterButton2"))
            compare(dialog.mp4TitleDraft, ["Intro", "Verse", "Outro", "New chapter"])
            compare(dialog.mp4StartDraft, ["0.000", "2.000", "4.000", "5.000"])
            compare(named("mp4ChapterTitleField3").text, "New chapter")
            compare(named("mp4ChapterStartField3").text, "5.000")

            // The limits hold for every row; the drafts are laid directly,
            // as 251 clicks would show nothing more.
            const titles = dialog.mp4TitleDraft, starts = dialog.mp4StartDraft
            dialog.mp4TitleDraft = Array.from({ length: 255 }, (_, i) => "C" + i)
            dialog.mp4StartDraft = Array.from({ length: 255 }, (_, i) => (i / 50).toFixed(3))
            for (let i = 0; i < 255; ++i)
                verify(!named("insertMp4ChapterButton" + i).enabled, "insert " + i)
            verify(named("deleteMp4ChapterButton254").enabled)
            dialog.insertChapter(254)
            compare(dialog.mp4TitleDraft.length, 255)
            dialog.mp4TitleDraft = ["Only"]
            dialog.mp4StartDraft = ["0.000"]
            verify(!named("deleteMp4ChapterButton0").enabled)
            verify(named("insertMp4ChapterButton0").enabled)
            dialog.deleteChapter(0)
            compare(dialog.mp4TitleDraft, ["Only"])
            // Deleting the first chapter moves the next start to zero.
            dialog.mp4TitleDraft = ["A", "B"]
            dialog.mp4StartDraft = ["0.000", "1.500"]
            press(named("deleteMp4ChapterButton0"))
            compare(dialog.mp4TitleDraft, ["B"])
            compare(dialog.mp4StartDraft, ["0.000"])
            dialog.mp4TitleDraft = titles
            dialog.mp4StartDraft = starts

            press(named("previewMp4ChapterTitlesButton"))
            verify(dialog.mp4TitlePlan.ok, JSON.stringify(dialog.mp4TitlePlan))
            verify(named("mp4TitlePlanBlock").visible)
            compare(named("mp4TitleRemovedLines").text, "1. Intro · 0.000 s\n2. Verse · 2.000 s\n3. Outro · 4.000 s")
            compare(named("mp4TitleRebuiltLines").text,
                    "1. Intro · 0.000 s\n2. Verse · 2.000 s\n3. Outro · 4.000 s\n4. New chapter · 5.000 s")
            const acknowledge = named("mp4TitleAcknowledge")
            press(acknowledge)
            verify(acknowledge.checked)
            // An edit after the preview hides the plan until the next one.
            typeInto(named("mp4ChapterTitleField3"), "Coda")
            verify(!named("mp4TitlePlanBlock").visible)
            compare(Object.keys(dialog.mp4TitlePlan).length, 0)
            verify(!acknowledge.checked)
            typeInto(named("mp4ChapterTitleField3"), "New chapter")

            press(named("previewMp4ChapterTitlesButton"))
            verify(dialog.mp4TitlePlan.ok, JSON.stringify(dialog.mp4TitlePlan))
            const save = named("saveMp4ChapterTitlesButton")
            verify(!save.enabled)
            press(acknowledge)
            verify(save.enabled)
            named("mp4TitleCopyDialog").currentFolder = fixture.url(files.outDir)
            press(save)
            const copy = files.outDir + "/mp4-edit-after.m4a"
            saveThrough(named("mp4TitleCopyDialog"), copy)
            tryVerify(() => !doc.busy && doc.status.startsWith("Edited MP4 chapter copy saved."), 60000,
                      doc.status + " " + doc.error)
            compare(dialog.checkReport.path, copy)
            compare(Object.keys(dialog.mp4TitlePlan).length, 0)
            verify(!dialog.mp4TitleEditorOpen)
            keep(copy, "mp4-edit-after.m4a")
            compare(chapters(copy), [{ title: "Intro", start: "0.000" }, { title: "Verse", start: "2.000" },
                                     { title: "Outro", start: "4.000" }, { title: "New chapter", start: "5.000" }])
            compare(sha256(source), before)
        }

        function test_mp4List() {
            const source = workingCopy(files.versa, "mp4-list")
            const before = sha256(source)
            makePanel(source)
            const dialog = openStructureDialog()
            checkCurrent(dialog)
            compare(dialog.checkReport.chapterTimeline.status, "failed")
            const review = named("reviewMp4ChapterListRepairButton")
            verify(review.visible)
            compare(review.text, "Review chapter-list rebuild")
            verify(!named("reviewMp4ChapterTitlesButton").visible)
            const graph = named("checkedChapterStructureGraph")
            const versa = graph.nodes.filter(node => node.label.startsWith("Chapter: Versa"))
            compare(versa.length, 1)
            verify(versa[0].problem)

            press(review)
            verify(dialog.mp4RepairPlan.ok, JSON.stringify(dialog.mp4RepairPlan))
            verify(named("mp4RepairRemovedLines").text.split("\n").indexOf("2. Versa · 2.000 s") >= 0,
                   named("mp4RepairRemovedLines").text)
            verify(named("mp4RepairRebuiltLines").text.split("\n").indexOf("2. Verse · 2.000 s") >= 0,
                   named("mp4RepairRebuiltLines").text)
            const save = named("saveMp4ChapterListCopyButton")
            verify(!save.enabled)
            press(named("mp4RepairAcknowledge"))
            const picker = named("mp4RepairCopyDialog")
            picker.currentFolder = fixture.url(files.outDir)
            press(save)
            const copy = files.outDir + "/mp4-list-after.m4a"
            saveThrough(picker, copy)
            tryVerify(() => !doc.busy && doc.status.startsWith("Rebuilt MP4 chapter-list copy saved."), 60000,
                      doc.status + " " + doc.error)
            compare(dialog.checkReport.path, copy)
            keep(copy, "mp4-list-after.m4a")
            // The rebuilt Nero list, read by hand: version, reserved, count,
            // then 100 ns start, length and title per entry.
            const script = "import sys\n"
                + "d = open(sys.argv[1], 'rb').read()\n"
                + "i = d.index(b'chpl') + 4\n"
                + "version = d[i]\n"
                + "i += 4 + (4 if version == 1 else 0)\n"
                + "n = d[i]; i += 1\n"
                + "out = []\n"
                + "for _ in range(n):\n"
                + "    i += 8; k = d[i]; i += 1\n"
                + "    out.append(d[i:i + k].decode()); i += k\n"
                + "print('|'.join(out))\n"
            const read = fixture.run("/usr/bin/python3", ["-c", script, copy])
            compare(read.exitCode, 0, read.err)
            compare(read.out.trim(), "Intro|Verse|Outro")
            compare(sha256(source), before)
        }

        // An existing destination is refused; the report, the plan and both
        // files stay as they were.
        function test_existingDestination() {
            const source = fixture.path("taken-source.m4a")
            copyFile(files.versa, source)
            const before = sha256(source)
            makePanel(source)
            const dialog = openStructureDialog()
            checkCurrent(dialog)
            press(named("reviewMp4ChapterListRepairButton"))
            verify(dialog.mp4RepairPlan.ok, JSON.stringify(dialog.mp4RepairPlan))
            const save = named("saveMp4ChapterListCopyButton")
            press(named("mp4RepairAcknowledge"))
            const picker = named("mp4RepairCopyDialog")
            const taken = files.outDir + "/taken.m4a"
            writeText(taken, "kept")
            picker.currentFolder = fixture.url(files.outDir)
            press(save)
            saveThrough(picker, taken)
            tryVerify(() => !doc.busy && doc.error !== "", 60000, doc.status)
            compare(named("structureCheckError").text,
                    "Choose a new same-format file in an existing folder; existing files and links are protected.")
            compare(dialog.checkReport.path, source)
            verify(dialog.mp4RepairPlan.ok)
            compare(fixture.run("/usr/bin/cat", [taken]).out, "kept")
            compare(sha256(source), before)
        }

        function test_repair() {
            const path = workingCopy(files.mp3, "chapter-repair")
            makePanel(path)
            mouseClick(named("chapterRepairButton"))
            const dialog = named("chapterRepairDialog")
            tryCompare(dialog, "opened", true)
            verify(panel.modalOpen)
            const preview = named("chapterRepairPreviewButton")
            // The check starts with the dialog; nothing is reviewable before it passes.
            verify(doc.busy)
            verify(!preview.enabled)
            compare(named("chapterRepairCancelButton").text, "Cancel Check")
            tryVerify(() => !doc.busy && dialog.checkedSource, 60000, doc.status + " " + doc.error)
            compare(named("chapterRepairCheckStatus").text,
                    "File checks passed for repair review. Select damaged or unwanted chapter records.")
            compare(named("chapterRepairCancelButton").text, "Close")
            verify(preview.enabled)
            const rebuild = named("chapterRepairRebuildContents")
            verify(rebuild.checked)
            press(rebuild)
            verify(!rebuild.checked)
            verify(!preview.enabled)

            const intro = dialog.sourceRecords.filter(record => record.title === "Intro")[0]
            verify(intro)
            const introBox = named("chapterRepairSource" + intro.sourceIndex)
            compare(introBox.text, "#" + intro.sourceIndex + " · Chapter · Intro")
            press(introBox)
            compare(dialog.selectedOrdinals, [intro.sourceIndex])
            press(rebuild)
            verify(rebuild.checked)
            press(preview)
            verify(dialog.plan.ok, JSON.stringify(dialog.plan))
            compare(named("chapterRepairSummary").text, "2 records removed; 3 target records")
            const removed = [0, 1].map(i => named("chapterRepairRemoved" + i).text)
            verify(removed.some(text => text.indexOf(" · toc · toc\n") > 0), removed)
            verify(removed.some(text => text.indexOf("Contents links: ch0, ch1, ch2") > 0), removed)
            const target = named("chapterRepairTargetGraph").nodes
            const contents = target.findIndex(node => node.label === "Contents: Contents")
            verify(contents >= 0, JSON.stringify(target))
            compare(target.filter(node => node.parent === contents).map(node => node.label),
                    ["Chapter: Verse", "Chapter: Outro"])

            // Any toggle empties the plan.
            const acknowledge = named("chapterRepairAcknowledge")
            press(acknowledge)
            verify(acknowledge.checked)
            press(rebuild)
            compare(Object.keys(dialog.plan).length, 0)
            verify(!acknowledge.checked)
            press(rebuild)
            press(preview)
            verify(dialog.plan.ok)
            press(introBox)
            compare(Object.keys(dialog.plan).length, 0)
            verify(!introBox.checked)
            press(introBox)
            verify(introBox.checked)
            press(preview)
            verify(dialog.plan.ok)

            const stage = named("chapterRepairStageButton")
            verify(!stage.enabled)
            press(acknowledge)
            verify(stage.enabled)
            press(stage)
            tryCompare(dialog, "visible", false)
            verify(doc.chapterRepairStaged, doc.status + " " + doc.error)
            verify(named("clearChapterRepairButton").visible)
            verify(!panel.modalOpen)

            const spy = createTemporaryObject(spyMaker, test, { target: doc, signalName: "writeConfirmationRequested" })
            doc.requestWriteMetadata()
            compare(spy.count, 1, doc.status + " " + doc.error)
            doc.confirmWriteMetadata()
            tryVerify(() => !doc.busy && !doc.dirty, 30000, doc.status + " " + doc.error)
            keep(path, "chapter-repair-after.mp3")
            compare(chapters(path).map(c => c.title), ["Verse", "Outro"])
        }

        // A stale review is refused by the document and the dialog stays.
        function test_repairRefusals() {
            makePanel(files.mp3)
            mouseClick(named("chapterRepairButton"))
            const dialog = named("chapterRepairDialog")
            tryVerify(() => !doc.busy && dialog.checkedSource, 60000, doc.status + " " + doc.error)
            press(named("chapterRepairPreviewButton"))
            verify(dialog.plan.ok, JSON.stringify(dialog.plan))
            press(named("chapterRepairAcknowledge"))
            // The draft changes behind the review.
            const changed = JSON.parse(JSON.stringify(doc.chapters))
            changed[1].title = "Opening"
            verify(doc.setChapters(changed))
            const draft = JSON.stringify(doc.chapters)
            press(named("chapterRepairStageButton"))
            verify(dialog.visible)
            compare(doc.status, "Chapter repair review expired.")
            compare(named("chapterRepairError").text, "Reopen the repair review for the current file and draft.")
            verify(!doc.chapterRepairStaged)
            compare(JSON.stringify(doc.chapters), draft)
            // A new preview is refused while the draft differs.
            press(named("chapterRepairPreviewButton"))
            compare(dialog.plan.ok, false)
            compare(named("chapterRepairPlanError").text,
                    "Finish or revert the current metadata or chapter review before preparing a repair.")
            verify(!named("chapterRepairPlanBlock").visible)
            mouseClick(named("chapterRepairCancelButton"))
            tryCompare(dialog, "visible", false)
        }

        // A cancelled check leaves no report. The decoder found on PATH is a
        // stand-in that waits to be stopped, so the check is under way when
        // Cancel is pressed.
        function test_cancelledCheck() {
            const stubs = fixture.path("stubs")
            compare(fixture.run("/usr/bin/mkdir", ["-p", stubs]).exitCode, 0)
            writeText(stubs + "/ffmpeg", "#!/bin/sh\nexec /usr/bin/sleep 120\n")
            compare(fixture.run("/usr/bin/chmod", ["+x", stubs + "/ffmpeg"]).exitCode, 0)
            makePanel(files.mp3)
            const dialog = openStructureDialog()
            const path = fixture.setEnvironment("PATH", "")
            fixture.setEnvironment("PATH", stubs + ":" + path)
            try {
                mouseClick(named("checkCurrentStructureButton"))
                verify(doc.busy)
                compare(named("structureCheckPath").text,
                        "Checking file identity, metadata, streams and complete audio decode…")
                const cancel = named("cancelStructureCheckButton")
                verify(cancel.visible)
                verify(!named("closeStructureCheckButton").enabled)
                keyClick(Qt.Key_Escape)
                verify(dialog.visible)
                mouseClick(cancel)
                tryVerify(() => !doc.busy, 30000, doc.status)
            } finally {
                fixture.setEnvironment("PATH", path)
            }
            compare(doc.status, "Cancelled. Files were preserved.")
            verify(!dialog.checkReport.path)
            verify(!named("structureCheckVerdict").visible)
            verify(dialog.visible)
            verify(!named("cancelStructureCheckButton").visible)
            mouseClick(named("closeStructureCheckButton"))
            tryCompare(dialog, "visible", false)
        }
    }
}
