import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The chapters panel over the real document, on an MP3 whose chapters
// ffmpeg wrote (a CTOC "toc" over Intro, Verse and Outro) and on one of 512
// records that mutagen wrote; ffprobe judges the written file.
TestHost {
    id: host

    Component { id: panelMaker; ChaptersPanel {} }
    Component { id: metadataMaker; MetadataPanel {} }

    Component { id: spyMaker; SignalSpy {} }

    TestCase {
        id: test
        name: "ChaptersPanel"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})
        readonly property string timeSentence:
            "Use nonnegative seconds with up to three decimal places, within 4,294,967.295 seconds."

        function writeText(path, text) {
            const result = fixture.run("/usr/bin/python3", ["-c", "import sys; open(sys.argv[1], 'w').write(sys.argv[2])",
                                                            path, text])
            compare(result.exitCode, 0, result.err)
        }

        function makeChapterMp3(target) {
            const meta = fixture.path("chapters.ffmeta")
            let text = ";FFMETADATA1\n"
            const titles = ["Intro", "Verse", "Outro"]
            for (let i = 0; i < titles.length; ++i)
                text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + i * 2000 + "\nEND=" + (i + 1) * 2000 + "\ntitle="
                        + titles[i] + "\n"
            writeText(meta, text)
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=6", "-i", meta, "-map", "0:a",
                                   "-map_chapters", "1", "-metadata", "title=Set List", target]), fixture.lastError)
        }

        // A top-level CTOC over two CTOCs of 255 and 254 chapters: a CTOC
        // lists at most 255 children.
        function makeLargeMp3(target) {
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=6", "-map_metadata", "-1", "-id3v2_version", "0",
                                   "-write_xing", "0", target]), fixture.lastError)
            const script = "import sys\n"
                + "from mutagen.id3 import ID3, CTOC, CHAP, TIT2, CTOCFlags\n"
                + "tags = ID3()\n"
                + "a = ['a%d' % i for i in range(255)]\n"
                + "b = ['b%d' % i for i in range(254)]\n"
                + "tags.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, "
                + "child_element_ids=['ta', 'tb'], sub_frames=[]))\n"
                + "tags.add(CTOC(element_id='ta', flags=CTOCFlags.ORDERED, child_element_ids=a, sub_frames=[]))\n"
                + "tags.add(CTOC(element_id='tb', flags=CTOCFlags.ORDERED, child_element_ids=b, sub_frames=[]))\n"
                + "for i, cid in enumerate(a + b):\n"
                + "    tags.add(CHAP(element_id=cid, start_time=i * 10, end_time=i * 10 + 10, start_offset=0xFFFFFFFF, "
                + "end_offset=0xFFFFFFFF, sub_frames=[TIT2(text=['C%d' % i])]))\n"
                + "tags.save(sys.argv[1], v2_version=4)\n"
            const result = fixture.run("/usr/bin/python3", ["-c", script, target])
            compare(result.exitCode, 0, result.err)
        }

        function initTestCase() {
            files.chapters = fixture.path("Chapters.mp3")
            makeChapterMp3(files.chapters)
            files.large = fixture.path("Large.mp3")
            makeLargeMp3(files.large)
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

        function makePanel(path, maker) {
            doc = fixture.makeDocument(false)
            panel = (maker || panelMaker).createObject(host, { document: doc, width: 800, height: 700 })
            verify(panel)
            if (path) {
                doc.requestOpen(fixture.url(path))
                tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
            }
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function copyFile(from, to) {
            const result = fixture.run("/usr/bin/cp", [from, to])
            compare(result.exitCode, 0, result.err)
        }

        // A working copy of the chapter MP3 for a case that writes.
        function workingCopy(name) {
            const path = fixture.path(name + ".mp3")
            copyFile(files.chapters, path)
            return path
        }

        function keep(path, name) {
            const shot = fixture.shotPath(name)
            if (shot !== "")
                copyFile(path, shot)
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of text)
                keyClick(ch)
            compare(field.text, text)
        }

        function openEditor(buttonName) {
            const button = named(buttonName)
            verify(button.enabled, buttonName)
            mouseClick(button)
            const dialog = named("chapterEditDialog")
            tryCompare(dialog, "opened", true)
            verify(panel.modalOpen)
            return dialog
        }

        function apply(dialog) {
            mouseClick(named("chapterApplyButton"))
            return dialog.validation
        }

        function chapterTimes(path) {
            const probe = fixture.run("/usr/bin/ffprobe", ["-v", "error", "-show_chapters", "-of", "json", path])
            compare(probe.exitCode, 0, probe.err)
            return JSON.parse(probe.out).chapters
                .map(c => ({ title: c.tags.title, start: c.start_time, end: c.end_time }))
                .sort((a, b) => Number(a.start) - Number(b.start))
        }

        function nodeButton(label) {
            const nodes = findChild(panel, "chapterStructureGraph").nodes
            for (let i = 0; i < nodes.length; ++i)
                if (nodes[i].label === label)
                    return findChild(panel, "chapterHierarchyButton" + i)
            return null
        }

        function test_selectorAndDetails() {
            makePanel(files.chapters)
            const selector = named("chapterRecordSelector")
            compare(selector.count, 4)
            compare([0, 1, 2, 3].map(i => selector.textAt(i)),
                    ["Contents · Untitled · toc", "Chapter · Intro · ch0", "Chapter · Verse · ch1", "Chapter · Outro · ch2"])
            compare(named("chapterPreview").text, "Untitled\nID: toc\nTop level · Ordered\nChildren:\nch0\nch1\nch2")
            selector.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(panel.chosen, 1)
            compare(panel.chosenIdentity, "ch0")
            compare(named("chapterPreview").text.split("\n"),
                    ["Intro", "ID: ch0", "0.000–2.000 seconds", "Start byte: Unspecified", "End byte: Unspecified"])
            verify(!named("chapterModifiedNote").visible)
            verify(!named("chapterUnavailableNote").visible)
            verify(!named("clearChapterRepairButton").visible)
        }

        function test_hierarchy() {
            makePanel(files.chapters)
            const graph = named("chapterStructureGraph")
            const nodes = graph.nodes
            compare(nodes.map(node => node.label), [files.chapters, "ID3v2.4 · chapter structure", "Contents: toc",
                                                    "Chapter: Intro", "Chapter: Verse", "Chapter: Outro"])
            compare(nodes.map(node => node.depth), [0, 1, 2, 3, 3, 3])
            verify(!nodes.some(node => node.problem))
            const verse = nodeButton("Chapter: Verse")
            verify(verse)
            verify(!nodeButton(files.chapters).enabled)
            mouseClick(verse)
            compare(panel.chosen, 2)
            compare(panel.chosenIdentity, "ch1")
            compare(named("chapterRecordSelector").currentText, "Chapter · Verse · ch1")
            compare(graph.selectedRecord, 2)
        }

        // Rename Verse to Chorus, write, and let ffprobe read the file.
        function test_editAndWrite() {
            const path = workingCopy("chapters-edit")
            keep(path, "chapters-edit-before.mp3")
            makePanel(path)
            mouseClick(nodeButton("Chapter: Verse"))
            const dialog = openEditor("editChapterButton")
            compare(dialog.title, "Edit chapter")
            const title = named("chapterTitleField")
            verify(named("chapterIdField").activeFocus)
            compare(named("chapterIdField").text, "ch1")
            compare(named("chapterStartField").text, "2.000")
            compare(named("chapterEndField").text, "4.000")
            verify(!named("chapterClearStartPointer").visible)
            typeInto(title, "Chorus")
            compare(apply(dialog), "")
            tryCompare(dialog, "visible", false)
            verify(!panel.modalOpen)
            compare(doc.chapters[2].title, "Chorus")
            compare(panel.chosenIdentity, "ch1")
            const note = named("chapterModifiedNote")
            verify(note.visible)
            compare(note.text, "• Modified · review before writing")
            compare(doc.status, "Chapters staged. Review before Write Metadata or Save Copy.")

            const spy = createTemporaryObject(spyMaker, test, { target: doc, signalName: "writeConfirmationRequested" })
            doc.requestWriteMetadata()
            compare(spy.count, 1, doc.status + " " + doc.error)
            doc.confirmWriteMetadata()
            tryVerify(() => !doc.busy && !doc.dirty, 30000, doc.status + " " + doc.error)
            keep(path, "chapters-edit-after.mp3")
            compare(chapterTimes(path), [{ title: "Intro", start: "0.000000", end: "2.000000" },
                                         { title: "Chorus", start: "2.000000", end: "4.000000" },
                                         { title: "Outro", start: "4.000000", end: "6.000000" }])
            verify(!note.visible)
        }

        function test_startField_data() {
            return [
                { tag: "1", text: "1", ms: 1000 },
                { tag: "1.5", text: "1.5", ms: 1500 },
                { tag: "1.250", text: "1.250", ms: 1250 },
                { tag: "0.001", text: "0.001", ms: 1 },
                { tag: "4294967.295", text: "4294967.295", ms: 4294967295 },
                { tag: "four decimals", text: "1.2345", ms: -1 },
                { tag: "minus", text: "-1", ms: -1 },
                { tag: "leading space", text: " 1", ms: -1 },
                { tag: "bare point", text: "1.", ms: -1 },
                { tag: "above the bound", text: "4294967.296", ms: -1 },
            ]
        }

        // The local check takes the time syntax and the bound; what it
        // refuses never reaches the document.
        function test_startField(row) {
            makePanel(files.chapters)
            mouseClick(nodeButton("Chapter: Outro"))
            const before = JSON.stringify(doc.chapters)
            const dialog = openEditor("editChapterButton")
            typeInto(named("chapterStartField"), row.text)
            typeInto(named("chapterEndField"), "4294967.295")
            const validation = apply(dialog)
            if (row.ms < 0) {
                compare(validation, timeSentence)
                compare(named("chapterValidation").text, timeSentence)
                verify(dialog.visible)
                compare(JSON.stringify(doc.chapters), before)
                verify(!doc.dirty)
            } else {
                compare(validation, "")
                compare(doc.chapters[3].startTime, row.ms)
                compare(doc.chapters[3].endTime, 4294967295)
            }
            if (dialog.visible)
                mouseClick(named("chapterCancelButton"))
            tryCompare(dialog, "visible", false)
        }

        function test_staleEditor() {
            makePanel(files.chapters)
            mouseClick(nodeButton("Chapter: Intro"))
            const dialog = openEditor("editChapterButton")
            const changed = JSON.parse(JSON.stringify(doc.chapters))
            changed[3].title = "Finale"
            verify(doc.setChapters(changed))
            const after = JSON.stringify(doc.chapters)
            typeInto(named("chapterTitleField"), "Opening")
            compare(apply(dialog), "The chapter draft changed. Cancel and reopen this editor.")
            verify(dialog.visible)
            compare(JSON.stringify(doc.chapters), after)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            verify(!panel.modalOpen)
        }

        // A renamed identifier stays selected; removing every record leaves
        // the empty note and no contents button.
        function test_renameAndRemoveAll() {
            makePanel(files.chapters)
            const dialog = openEditor("editChapterButton")
            compare(dialog.title, "Edit table of contents")
            compare(named("chapterChildrenField").text, "ch0\nch1\nch2")
            verify(named("chapterTopLevelBox").checked)
            typeInto(named("chapterIdField"), "contents")
            compare(apply(dialog), "")
            tryCompare(dialog, "visible", false)
            compare(panel.chosen, 0)
            compare(panel.chosenIdentity, "contents")
            compare(named("chapterRecordSelector").currentText, "Contents · Untitled · contents")

            mouseClick(nodeButton("Chapter: Outro"))
            const outro = openEditor("editChapterButton")
            typeInto(named("chapterIdField"), "end")
            // A referenced identifier is the document's to refuse; the
            // dialog shows why and the draft stays.
            const before = JSON.stringify(doc.chapters)
            compare(apply(outro), "TOC references a missing chapter/TOC")
            compare(doc.status, "Chapters were not changed.")
            compare(named("chapterValidation").text, doc.error)
            compare(JSON.stringify(doc.chapters), before)
            mouseClick(named("chapterCancelButton"))
            tryCompare(outro, "visible", false)
            compare(panel.chosen, 3)

            mouseClick(nodeButton("Contents: contents"))
            const remove = named("removeChapterButton")
            for (let left = 4; left > 0; --left) {
                verify(remove.enabled, "records left " + left)
                mouseClick(remove)
                compare(doc.chapters.length, left - 1, doc.error)
            }
            compare(panel.chosen, 0)
            compare(named("chapterPreview").text, "No chapters. Add a chapter to begin.")
            verify(!named("addChapterTocButton").enabled)
            verify(named("addChapterButton").enabled)
            verify(!remove.enabled)
            verify(!named("editChapterButton").enabled)
            verify(!named("chapterRecordSelector").enabled)
        }

        function test_largeGraphDisablesAdding() {
            makePanel(files.large)
            compare(doc.chapters.length, 512, doc.status + " " + doc.error)
            verify(doc.chaptersWritable)
            verify(!named("addChapterButton").enabled)
            verify(!named("addChapterTocButton").enabled)
            verify(named("editChapterButton").enabled)
            const nodes = named("chapterStructureGraph").nodes
            compare(nodes.length, 514)
            verify(!nodes.some(node => node.problem))
        }

        // The metadata panel shows the chapters on page 10 and folds the
        // editor into its modalOpen.
        function test_metadataPage() {
            makePanel(files.chapters, metadataMaker)
            panel.currentSection = 10
            const chapters = named("chaptersPanel")
            compare(chapters.records.length, 4)
            verify(!panel.modalOpen)
            const dialog = openEditor("addChapterButton")
            compare(dialog.title, "Edit chapter")
            compare(named("chapterIdField").text, "")
            compare(named("chapterStartField").text, "0.000")
            compare(named("chapterEndField").text, "1.000")
            verify(panel.modalOpen)
            mouseClick(named("chapterCancelButton"))
            tryCompare(dialog, "visible", false)
            verify(!panel.modalOpen)
            compare(doc.chapters.length, 4)
        }
    }
}
