import QtQuick
import QtTest
import LyroTonewright
import LyroPanelTest

// The hierarchy's node list from plain maps: cycles, duplicates, shared and
// missing references, protected records, the display limit and the
// container branches of a structure report.
TestHost {
    id: host

    Component { id: hierarchyMaker; ChapterHierarchy {} }

    TestCase {
        id: test
        name: "ChapterHierarchy"
        when: windowShown

        property var view: null

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
            view = hierarchyMaker.createObject(host, { document: { chapters: [], filePath: "", tagVersionLabel: "" },
                                                       width: 700 })
            verify(view)
        }

        function cleanup() {
            if (view)
                view.destroy()
            view = null
        }

        function toc(id, children, topLevel) {
            return { kind: "toc", elementId: id, title: "", children: children, topLevel: topLevel === true,
                     ordered: true }
        }

        function chapter(id, title) {
            return { kind: "chapter", elementId: id, title: title || "", startTime: 0, endTime: 1000 }
        }

        function labels(nodes) {
            return nodes.map(node => node.label)
        }

        function test_build_data() {
            const head = ["/songs/a.mp3", "ID3v2.4 · chapter structure"]
            return [
                { tag: "self-listing contents", records: [toc("a", ["a"], true)],
                  labels: head.concat(["Contents: a", "Contents: a · Cycle"]), problems: [3] },
                { tag: "duplicate identifiers", records: [toc("t", ["x"], true), chapter("x", "One"), chapter("x", "Two")],
                  labels: head.concat(["Contents: t", "Chapter: One · Duplicate ID x", "Chapter: Two · Duplicate ID x"]),
                  problems: [3, 4] },
                { tag: "shared reference", records: [toc("a", ["c"], true), toc("b", ["c"], true), chapter("c")],
                  labels: head.concat(["Contents: a", "Chapter: c", "Contents: b", "Chapter: c · Shared reference"]),
                  problems: [] },
                { tag: "missing references", records: [toc("t", ["m1", "c", "m2"], true), chapter("c", "Verse")],
                  labels: head.concat(["Contents: t", "Missing reference: m2", "Missing reference: m1", "Chapter: Verse"]),
                  problems: [3, 4] },
                { tag: "protected records are roots",
                  records: [chapter("c", "Intro"), { kind: "chapter", elementId: "p", readOnly: true,
                                                     reason: "Embedded frames are not editable" }],
                  labels: head.concat(["Chapter: Intro", "Protected · Embedded frames are not editable"]),
                  problems: [3] },
                { tag: "unreadable and untitled", records: [{ kind: "chapter", elementId: "", title: "" }],
                  labels: head.concat(["Unreadable record"]), problems: [] },
            ]
        }

        function test_build(row) {
            const nodes = view.build(row.records, "/songs/a.mp3", "ID3v2.4", {})
            compare(labels(nodes), row.labels)
            compare(nodes.filter(node => node.problem).map(node => nodes.indexOf(node)), row.problems)
            // Every record node sits one level below its parent.
            for (let i = 1; i < nodes.length; ++i)
                compare(nodes[i].depth, nodes[nodes[i].parent].depth + 1, nodes[i].label)
        }

        // The cycle is not expanded, and records under a contents node are
        // one level deeper and point at it.
        function test_cycleIsNotExpanded() {
            const nodes = view.build([toc("a", ["b"], true), toc("b", ["a"])], "", "", {})
            compare(labels(nodes), ["No file", "Metadata · chapter structure", "Contents: a", "Contents: b",
                                    "Contents: a · Cycle"])
            compare(nodes.map(node => node.index), [-1, -1, 0, 1, 0])
            compare(nodes.map(node => node.parent), [-1, 0, 1, 2, 3])
        }

        function test_chainStopsAtTheDisplayLimit() {
            const records = []
            for (let i = 0; i < 3000; ++i)
                records.push(i < 2999 ? toc("c" + i, ["c" + (i + 1)], i === 0) : chapter("c" + i))
            const nodes = view.build(records, "/chain.mp3", "ID3v2.4", {})
            compare(nodes.length, 2049)
            const last = nodes[2048]
            compare(last.label, "Graph display limit reached; all records remain preserved.")
            compare(last.depth, 1)
            compare(last.parent, 0)
            compare(last.problem, true)
            compare(nodes[2047].label, "Contents: c2045")
            compare(nodes[2047].depth, 2047)
            verify(!nodes.slice(0, 2048).some(node => node.problem))
        }

        function test_containerBranches() {
            const report = {
                container: { format: "mp3", status: "passed" },
                containerLayout: { status: "unverified", nodes: [], chapterModels: [] },
                streams: [{ index: 0, type: "audio", codec: "mp3", chapterTrack: false }],
                audioDecode: { status: "failed" },
                chapterWarning: "Chapter frames were ignored."
            }
            const nodes = view.build([chapter("c", "Intro")], "/a.mp3", "ID3v2.4", report)
            compare(labels(nodes), ["/a.mp3", "Container: mp3 · passed", "Stream 0: audio · mp3", "Audio decode · failed",
                                    "ID3v2.4 · chapter structure", "Chapter: Intro"])
            compare(nodes.map(node => node.depth), [0, 1, 2, 2, 2, 3])
            compare(nodes.map(node => node.problem), [false, false, false, true, true, false])
            compare(nodes[4].parent, 1)
        }

        // The view draws the nodes; a record row selects its record, showBranch
        // scrolls a node to the top.
        function test_viewRowsAndBranches() {
            const records = []
            for (let i = 0; i < 40; ++i)
                records.push(chapter("c" + i, "Part " + i))
            view.document = { chapters: records, filePath: "/a.mp3", tagVersionLabel: "ID3v2.3" }
            compare(view.nodes.length, 42)
            compare(findChild(view, "chapterHierarchyCaption").text, "File → metadata → contents → chapters")
            const list = findChild(view, "chapterHierarchy")
            compare(list.contentY, 0)
            view.showBranch("Chapter: Part 30")
            waitForRendering(view)
            compare(list.indexAt(4, list.contentY + 1), 32)
            view.showBranch("Nothing")
            compare(list.indexAt(4, list.contentY + 1), 32)
            const spy = createTemporaryObject(spyMaker, test, { target: view, signalName: "recordSelected" })
            const button = findChild(view, "chapterHierarchyButton33")
            verify(button)
            compare(button.Accessible.description, "Hierarchy level 2")
            mouseClick(button)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], 31)
        }

        Component { id: spyMaker; SignalSpy {} }
    }
}
