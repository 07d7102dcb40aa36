import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The chapter records, and optionally a structure check report, as an
// indented tree: the file, its container branches, then the contents and
// chapters with cycles, duplicates, shared and missing references marked.
// `document` may be the document or a plain map with the same three keys.
ColumnLayout {
    id: hierarchy

    required property var document
    property int selectedRecord: -1
    property int graphHeight: 260
    property var structureReport: ({})
    readonly property bool hasContainer: !!structureReport && structureReport.container !== undefined
    readonly property var nodes: build(document ? document.chapters : [], document ? document.filePath : "",
                                       document ? document.tagVersionLabel : "", structureReport)
    readonly property alias list: nodeList

    signal recordSelected(int index)

    objectName: "chapterStructureGraph"
    spacing: 6

    function seconds3(value) {
        return Number(value || 0).toFixed(3)
    }

    // The container branches of a structure check report, added under
    // `parent`; returns nothing, `add` does the counting.
    function addContainer(report, add, parent) {
        const layout = report.containerLayout || {}
        const samples = report.chapterSamples || {}
        const models = layout.chapterModels || []
        if (models.length > 0) {
            const locations = add("Chapter locations · " + models.length + " representation(s)", 2, -1, parent, false)
            for (const model of models) {
                const kind = model.kind === "nero-chpl" ? "Chapter list"
                           : model.kind === "quicktime-track-reference" ? "Chapter track reference" : model.kind
                const modelNode = add(kind + " · " + model.path + " · " + model.status
                                      + (model.detail ? " · " + model.detail : ""), 3, -1, locations,
                                      model.status !== "parsed" && model.status !== "references-only")
                const entries = model.chapters || []
                const conflict = report.chapterTimeline ? report.chapterTimeline.conflictIndex : undefined
                for (let i = 0; i < entries.length; ++i)
                    add("Chapter: " + (entries[i].title || "Untitled") + " · "
                        + seconds3(Number(entries[i].start100ns) / 10000000) + " s", 4, -1, modelNode,
                        model.kind === "nero-chpl" && i === conflict)
                for (const id of (model.trackIds || []))
                    add("Referenced chapter track ID " + id, 4, -1, modelNode, false)
            }
        }
        const timeline = report.chapterTimeline
        if (timeline) {
            const timelineNode = add("Demuxed chapter timeline · " + timeline.status
                                     + (timeline.status === "failed" ? " · " + timeline.detail : ""), 2, -1, parent,
                                     timeline.status !== "passed")
            const entries = timeline.entries || []
            for (let i = 0; i < entries.length; ++i)
                add("Chapter: " + (entries[i].title || "Untitled") + " · " + seconds3(entries[i].startTime) + "–"
                    + seconds3(entries[i].endTime) + " s", 3, -1, timelineNode, i === timeline.conflictIndex)
        }
        const sampleRows = samples.samples || []
        if (samples.status !== undefined && samples.status !== "absent") {
            const samplesNode = add("Referenced text samples · " + samples.status + " · " + samples.detail, 2, -1,
                                    parent, samples.status !== "passed")
            for (const sample of sampleRows)
                add("Chapter " + (sample.index + 1) + ": " + (sample.title || "Damaged text") + " · "
                    + seconds3(sample.startTime) + " s · byte " + sample.offset + " + " + sample.size
                    + (sample.detail ? " · " + sample.detail : ""), 3, -1, samplesNode, sample.status !== "passed")
        }
        const atoms = layout.nodes || []
        if (layout.scope !== undefined && atoms.length > 0) {
            const layoutNode = add("Atom layout · " + layout.status
                                   + (layout.status !== "passed" ? " · " + layout.detail : ""), 2, -1, parent,
                                   layout.status !== "passed")
            const table = samples.sampleTable
            let mapParent
            if (table)
                for (const atom of atoms)
                    if (atom.type === "stsz" && Number(atom.offset) === Number(table.stszOffset))
                        mapParent = atom.parent
            const made = ({})
            for (const atom of atoms) {
                const under = made[atom.parent] !== undefined ? made[atom.parent] : layoutNode
                const atomNode = add((atom.label || atom.type) + (atom.detail ? " · " + atom.detail : ""),
                                     3 + atom.depth, -1, under, atom.problem === true)
                made[atom.id] = atomNode
                if (mapParent === undefined || atom.id !== mapParent)
                    continue
                const mapNode = add("Chapter sample map · " + samples.status + " · stts + stsc + stsz + "
                                    + (table.chunkOffsetType || "chunk offsets") + " → mdat", 4 + atom.depth, -1,
                                    atomNode, false)
                for (const sample of sampleRows)
                    add("Chapter " + (sample.index + 1) + ": " + (sample.title || "Damaged text") + " · "
                        + seconds3(sample.startTime) + " s → mdat byte " + sample.offset + " + " + sample.size
                        + " · " + sample.status + (sample.detail ? " · " + sample.detail : ""), 5 + atom.depth, -1,
                        mapNode, false)
            }
        }
        for (const stream of (report.streams || []))
            add("Stream " + stream.index + ": " + (stream.chapterTrack === true ? "chapter text track" : stream.type)
                + " · " + stream.codec, 2, -1, parent, false)
        const decode = report.audioDecode || {}
        add("Audio decode · " + (decode.status || ""), 2, -1, parent, decode.status !== "passed")
    }

    function recordLabel(record) {
        const name = record.title ? record.title : record.elementId ? record.elementId : ""
        if (!name)
            return "Unreadable record"
        return (record.kind === "toc" ? "Contents: " : "Chapter: ") + name
    }

    // Identifier -> record positions, empty identifiers left out. Plain
    // objects as dictionaries: the engine's Map and Set search their keys one
    // by one, which turns a large graph quadratic. (Kept apart from build:
    // a function with closures keeps its locals in a slower heap context.)
    function indexIdentifiers(list) {
        const byId = Object.create(null)
        for (let i = 0; i < list.length; ++i) {
            const id = (list[i] || {}).elementId
            if (!id)
                continue
            if (byId[id])
                byId[id].push(i)
            else
                byId[id] = [i]
        }
        return byId
    }

    // 1 for each record whose identifier some record names as a child.
    function listedRecords(list, byId) {
        const listed = new Uint8Array(list.length)
        for (let i = 0; i < list.length; ++i) {
            const children = (list[i] || {}).children || []
            for (let c = 0; c < children.length; ++c) {
                const positions = byId[children[c]]
                if (positions)
                    for (let p = 0; p < positions.length; ++p)
                        listed[positions[p]] = 1
            }
        }
        return listed
    }

    // One depth-first walk from record `start` under node `parent`, with an
    // explicit stack; marks the records it shows in `shown`.
    function walkRecords(nodes, list, byId, shown, start, parent, depth) {
        const limit = 2048
        const stack = [{ index: start, depth: depth, parent: parent }]
        while (stack.length > 0 && nodes.length < limit) {
            const entry = stack.pop()
            const record = list[entry.index] || {}
            const isProtected = record.readOnly === true
            const seen = shown[entry.index] === 1
            // A record can only be among its own ancestors once it has been
            // shown, so the parent links are walked for shown records only.
            let cycle = false
            if (!isProtected && seen)
                for (let at = entry.parent; at >= 0 && nodes[at].index >= 0 && !cycle; at = nodes[at].parent)
                    cycle = nodes[at].index === entry.index
            const duplicate = !!record.elementId && byId[record.elementId].length > 1
            let label = recordLabel(record)
            if (isProtected)
                label = "Protected · " + (record.reason || label)
            else if (cycle)
                label += " · Cycle"
            else if (duplicate)
                label += " · Duplicate ID " + record.elementId
            else if (seen)
                label += " · Shared reference"
            const node = nodes.length
            nodes.push({ label: label, depth: entry.depth, index: entry.index, parent: entry.parent,
                         problem: isProtected || cycle || duplicate })
            shown[entry.index] = 1
            if (isProtected || cycle || seen)
                continue
            const children = record.children || []
            for (let c = children.length - 1; c >= 0 && nodes.length < limit; --c) {
                const positions = byId[children[c]]
                if (!positions) {
                    nodes.push({ label: "Missing reference: " + children[c], depth: entry.depth + 1, index: -1,
                                 parent: node, problem: true })
                    continue
                }
                for (let p = positions.length - 1; p >= 0 && stack.length < limit; --p)
                    stack.push({ index: positions[p], depth: entry.depth + 1, parent: node })
            }
        }
    }

    // The node list in display order. Depends on its arguments only.
    function build(records, path, tag, report) {
        const limit = 2048
        const rep = report || ({})
        const nodes = []
        const add = (label, depth, index, parent, problem) => {
            if (nodes.length >= limit)
                return -1
            nodes.push({ label: label, depth: depth, index: index, parent: parent, problem: problem })
            return nodes.length - 1
        }
        add(path ? path : "No file", 0, -1, -1, false)
        let metaParent = 0
        let metaDepth = 1
        if (rep.container !== undefined) {
            const container = rep.container || {}
            const layout = rep.containerLayout || {}
            metaParent = add("Container: " + (container.format || "Unknown") + " · " + container.status, 1, -1, 0,
                             container.status !== "passed" || layout.status === "failed")
            metaDepth = 2
            addContainer(rep, add, metaParent)
        }
        const meta = add((tag || "Metadata") + " · chapter structure", metaDepth, -1, metaParent, !!rep.chapterWarning)

        const list = Array.from(records || [])
        const byId = indexIdentifiers(list)
        const listed = listedRecords(list, byId)
        const shown = new Uint8Array(list.length)
        for (let i = 0; i < list.length && nodes.length < limit; ++i) {
            const record = list[i] || {}
            if (record.topLevel === true || listed[i] === 0 || record.readOnly === true)
                walkRecords(nodes, list, byId, shown, i, meta, metaDepth + 1)
        }
        for (let i = 0; i < list.length && nodes.length < limit; ++i)
            if (shown[i] === 0)
                walkRecords(nodes, list, byId, shown, i, meta, metaDepth + 1)
        if (nodes.length >= limit)
            nodes.push({ label: "Graph display limit reached; all records remain preserved.", depth: 1, index: -1,
                         parent: 0, problem: true })
        return nodes
    }

    // Scrolls the first node whose label begins with `prefix` to the top.
    function showBranch(prefix) {
        for (let i = 0; i < nodes.length; ++i) {
            if (nodes[i].label.startsWith(prefix)) {
                nodeList.positionViewAtIndex(i, ListView.Beginning)
                return
            }
        }
    }

    Label {
        objectName: "chapterHierarchyCaption"
        text: hierarchy.hasContainer
              ? "File → container → chapter locations / text samples / demuxed timeline / full atom layout → metadata"
              : "File → metadata → contents → chapters"
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    ListView {
        id: nodeList
        objectName: "chapterHierarchy"
        // A count, not the array: a script array as a model is converted
        // whole into variants on every change.
        model: hierarchy.nodes.length
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(120, hierarchy.graphHeight)
        Layout.minimumHeight: 120
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: row
            required property int index
            readonly property var modelData: hierarchy.nodes[index] || ({ label: "", depth: 0, index: -1, parent: -1,
                                                                            problem: false })
            readonly property int indent: Math.min(modelData.depth, 12) * 18
            objectName: "chapterHierarchyNode" + index
            width: ListView.view.width
            height: Theme.controlHeight(36)

            // The connector: down from the top to the middle, then into the row.
            Rectangle {
                visible: row.modelData.parent >= 0
                x: row.indent - 9
                width: 1
                height: row.height / 2
                color: Theme.border
            }
            Rectangle {
                visible: row.modelData.parent >= 0
                x: row.indent - 9
                y: row.height / 2
                width: 9
                height: 1
                color: Theme.border
            }
            Button {
                id: nodeButton
                objectName: "chapterHierarchyButton" + row.index
                x: row.indent
                width: row.width - row.indent
                height: row.height
                enabled: row.modelData.index >= 0
                hoverEnabled: true
                text: row.modelData.label
                ToolTip.visible: hovered
                ToolTip.text: row.modelData.label
                Accessible.name: row.modelData.label
                Accessible.description: "Hierarchy level " + row.modelData.depth
                contentItem: Text {
                    text: nodeButton.text
                    font.pixelSize: Theme.fontSize(13)
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    color: row.modelData.problem ? Theme.warning : nodeButton.enabled ? Theme.text : Theme.secondary
                }
                background: Rectangle {
                    radius: 5
                    color: row.modelData.index >= 0 && row.modelData.index === hierarchy.selectedRecord
                           ? Theme.selection : nodeButton.hovered ? Theme.entry : Theme.sheenClear
                    border.width: nodeButton.activeFocus ? 1 : 0
                    border.color: Theme.accent
                }
                onClicked: hierarchy.recordSelected(row.modelData.index)
            }
        }
    }
}
