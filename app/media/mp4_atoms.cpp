/*
 * Walks the atom tree of an MP4 file depth first and turns it into a flat list of rows, chapter
 * models and an overall verdict. The walker checks each atom's extent against its parent before
 * recording it, then descends into containers and hands chapter payloads to their parsers, which
 * add rows and models to the same walker. A row's id is its index in that shared list, so rows are
 * only appended and parents come before their children. A broken extent or a reached limit ends
 * the walk, while a malformed Nero chapter list is noted and the walk goes on. The verdict is
 * drawn from these flags after the walk, and the rows are then moved into the result.
 */
#include "media/mp4_atoms.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace tonewright {

namespace {

// Atoms whose payload is walked as child atoms. Children of "ilst" are also descended into, but by
// their path, since their types vary.
constexpr std::array<std::string_view, 14> kContainerTypes = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts",
                                                             "tref", "dinf", "mvex", "moof", "traf", "meta", "ilst"};

// Compares exactly four bytes, so `name` must hold at least four characters.
bool rawTypeIs(const std::uint8_t *type, std::string_view name) { return std::memcmp(type, name.data(), 4) == 0; }

bool isContainerType(const std::uint8_t *type) {
    return std::any_of(kContainerTypes.begin(), kContainerTypes.end(),
                       [type](std::string_view name) { return rawTypeIs(type, name); });
}

std::string_view chapterKindName(Mp4AtomNode::Kind kind) {
    return kind == Mp4AtomNode::Kind::ChapterEntry ? "chpl-entry" : "chap-ref";
}

// A text that holds no NUL and is exactly its own UTF-8 encoding.
bool isCleanUtf8(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos && utf8::is_valid(bytes);
}

std::string seconds3(std::uint64_t start100ns) {
    // Starts count units of 100 ns, ten million to the second: 15,000,000 gives "1.500". The
    // largest 64-bit start needs 13 digits before the point, well within the buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(start100ns) / 10000000.0);
    return buffer;
}

// The state of one chapter list parse, kept for its corrupt model.
struct ChplParse {
    // An index rather than a pointer, because appending chapter rows can reallocate the node list.
    int row;
    std::string path;
    // Stays -1 when the payload fails before its version is accepted.
    int version = -1;
    std::vector<Mp4ChplChapter> chapters;
};

// Records the failure on the atom's row and as a "corrupt" model that keeps the chapters read so
// far. It returns true so that the walk continues with the next atom; malformedChapterList later
// turns the map's status to "failed".
bool chplProblemRow(Mp4AtomWalker &walker, ChplParse &parse, const std::string &problem) {
    walker.malformedChapterList = true;
    Mp4AtomNode &row = walker.nodes[static_cast<std::size_t>(parse.row)];
    row.problem = true;
    row.detail = problem;
    Mp4ChapterModel model;
    model.kind = Mp4ChapterModel::Kind::NeroChpl;
    model.path = parse.path;
    model.status = "corrupt";
    model.detail = problem;
    model.version = parse.version;
    model.chapters = std::move(parse.chapters);
    model.offset = row.offset;
    model.size = row.size;
    walker.chapterModels.push_back(std::move(model));
    return true;
}

// The id is the list's current size, so the row must be appended before any other. `parent` must
// be a valid index, as its depth is read.
Mp4AtomNode payloadRow(const Mp4AtomWalker &walker, Mp4AtomNode::Kind kind, int parent, std::int64_t offset,
                       std::int64_t size, std::string label) {
    Mp4AtomNode row;
    row.kind = kind;
    row.id = static_cast<std::int64_t>(walker.nodes.size());
    row.parent = parent;
    row.depth = walker.nodes[static_cast<std::size_t>(parent)].depth + 1;
    row.type = std::string(chapterKindName(kind));
    row.offset = offset;
    row.size = size;
    row.label = std::move(label);
    return row;
}

} // namespace

// Printable ASCII types are shown as they are, others as hexadecimal: the bytes A9 6E 61 6D become
// "0xa96e616d". That is ten characters plus the terminator, hence the buffer of 11.
std::string atomTypeText(const std::uint8_t *type) {
    if (std::all_of(type, type + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }))
        return std::string(reinterpret_cast<const char *>(type), 4);
    char buffer[11];
    std::snprintf(buffer, sizeof buffer, "0x%08x", be32(type));
    return buffer;
}

// Returns false so that callers can end the walk in one statement. `bound` separates a limit or a
// cancellation, reported as "unverified", from a broken structure, reported as "failed".
bool Mp4AtomWalker::stop(std::string text, bool bound) {
    problem = std::move(text);
    stoppedAtBound = bound;
    return false;
}

// Walks the sibling atoms in [start, end) and calls itself for the children. False means the whole
// inspection has stopped, and every level passes it up; rows already added stay in the list.
bool Mp4AtomWalker::walk(std::int64_t start, std::int64_t end, int parentId, int depth,
                         const std::string &parentPath, bool fileLevel) {
    if (depth > kMaxAtomDepth) return stop("MP4 atom nesting exceeds the 12-level inspection bound", true);
    if (start >= end) return start == end;
    std::int64_t cursor = start;
    while (cursor < end) {
        if (isCancelled(cancel_)) return stop("Cancelled MP4 atom inspection", true);
        if (nodes.size() >= kMaxAtomRows) return stop("MP4 atom display exceeds the 1,024-node bound", true);
        std::uint8_t header[8];
        if (!boundedRead(source_, cursor, header))
            return stop("Truncated MP4 atom header at byte " + std::to_string(cursor));
        const std::uint32_t sizeField = be32(header);
        const std::uint8_t *type = header + 4;
        const std::string typeText = atomTypeText(type);
        std::uint64_t size = sizeField;
        std::uint64_t headerLength = 8;
        std::string encoding = "standard";
        // A 32-bit size of 1 means the real size follows the type as 64 bits, making the header 16
        // bytes. A size of 0 means the atom runs to the end of the file, which is accepted only at
        // file level.
        if (sizeField == 1) {
            std::uint8_t wide[8];
            if (!boundedRead(source_, cursor + 8, wide)) return stop("Truncated MP4 extended atom size");
            size = be64(wide);
            headerLength = 16;
            encoding = "extended";
        } else if (sizeField == 0) {
            if (!fileLevel) return stop("MP4 zero-size atom is not at file level");
            size = static_cast<std::uint64_t>(end - cursor);
            encoding = "to-end";
        }
        // A "uuid" atom carries a 16-byte extended type after its header, so it needs at least 24
        // bytes, or 32 with a 64-bit size.
        if (rawTypeIs(type, "uuid")) headerLength += 16;
        // The comparison is made unsigned, before the cast below, so a huge 64-bit size is refused
        // instead of turning negative. The lower limit also guarantees that the cursor advances by
        // at least 8 bytes per round.
        if (size < headerLength || size > static_cast<std::uint64_t>(end - cursor))
            return stop("MP4 atom " + typeText + " exceeds its parent at byte " + std::to_string(cursor));

        const auto atomSize = static_cast<std::int64_t>(size);
        const std::int64_t atomEnd = cursor + atomSize;
        const std::string path = parentPath.empty() ? typeText : parentPath + "/" + typeText;
        const int rowId = static_cast<int>(nodes.size());
        Mp4AtomNode row;
        row.id = rowId;
        row.parent = parentId;
        row.depth = depth;
        row.type = typeText;
        row.offset = cursor;
        row.size = atomSize;
        row.sizeEncoding = encoding;
        row.label = typeText + " · " + std::to_string(atomSize) + " bytes";
        // The row is added before any payload is parsed, because the chapter parsers and the
        // children refer to it by rowId.
        nodes.push_back(std::move(row));

        const std::int64_t payloadStart = cursor + static_cast<std::int64_t>(headerLength);
        if (rawTypeIs(type, "chpl") && !parseNeroChpl(*this, payloadStart, atomEnd, rowId, path)) return false;
        // "chap" is read as a track reference only directly inside a "tref" that itself has a
        // parent; elsewhere it is just a row.
        const bool inTref = parentPath.size() >= 5 && parentPath.ends_with("/tref");
        if (rawTypeIs(type, "chap") && inTref && !readChapterReference(payloadStart, atomEnd, rowId, path))
            return false;
        // Items of an "ilst" are named by their tag, so each is treated as a container whatever
        // its type.
        const bool itemAtom = parentPath.ends_with("/ilst");
        if (isContainerType(type) || itemAtom) {
            std::int64_t childStart = payloadStart;
            // The children of "meta" start after four bytes of version and flags. Without this
            // skip, those bytes would be taken for the first child's size.
            if (rawTypeIs(type, "meta")) {
                std::uint8_t versionFlags[4];
                if (!boundedRead(source_, childStart, versionFlags)) return stop("Truncated MP4 meta version/flags");
                childStart += 4;
            }
            if (childStart < atomEnd && !walk(childStart, atomEnd, rowId, depth + 1, path, false)) return false;
        }
        cursor = atomEnd;
    }
    return true;
}

// Problems in the payload return true and mark only this list as corrupt; false is returned only
// when the row limit is reached, which ends the whole walk.
bool parseNeroChpl(Mp4AtomWalker &walker, std::int64_t p, std::int64_t e, int nodeId, const std::string &path) {
    ChplParse parse{nodeId, path, -1, {}};
    // Reads at most nine bytes and never past the payload. Five is the least that can work: four
    // for version and flags, one for the chapter count.
    const std::int64_t headLength = std::min<std::int64_t>(e - p, 9);
    const auto head = boundedRead(walker.source(), p, static_cast<std::uint64_t>(std::max<std::int64_t>(headLength, 0)));
    if (!head || head->size() < 5)
        return chplProblemRow(walker, parse, "Truncated MP4 chpl chapter-list header at byte " + std::to_string(p));
    const std::uint8_t version = (*head)[0];
    // An unknown layout is not interpreted: no chapter rows are made, and the "unverified" model
    // keeps the map from passing.
    if (version >= 2) {
        Mp4ChapterModel model;
        model.kind = Mp4ChapterModel::Kind::NeroChpl;
        model.path = path;
        model.status = "unverified";
        model.detail = "Unsupported chpl version";
        walker.chapterModels.push_back(std::move(model));
        return true;
    }
    parse.version = version;
    // Version 1 has four more bytes before the count, which then sits at offset 8 instead of 4. A
    // five-byte version-1 payload therefore fails the next test.
    std::int64_t cursor = p + (version == 1 ? 8 : 4);
    if (cursor > e) return chplProblemRow(walker, parse, "Truncated MP4 chpl version-1 header");
    std::uint8_t countByte[1];
    if (!boundedRead(walker.source(), cursor, countByte))
        return chplProblemRow(walker, parse, "Missing MP4 chpl chapter count");
    ++cursor;
    // The counter is wider than the count byte, so a list of 255 entries still ends.
    for (unsigned n = 1; n <= countByte[0]; ++n) {
        const std::string entry = std::to_string(n);
        // Each entry is an 8-byte start, a title length byte and the title; a 12-byte title makes
        // an entry of 21 bytes.
        std::uint8_t fixed[9];
        if (!boundedRead(walker.source(), cursor, fixed))
            return chplProblemRow(walker, parse, "Truncated MP4 chpl chapter entry " + entry);
        const std::uint64_t start = be64(fixed);
        const std::uint8_t titleLength = fixed[8];
        // Equal starts are allowed, only a step backwards is refused. The test on `n` keeps back()
        // from being called on an empty list.
        if (n > 1 && start < parse.chapters.back().start100ns)
            return chplProblemRow(walker, parse, "MP4 chpl chapter starts are out of order at entry " + entry);
        if (cursor + 9 + titleLength > e)
            return chplProblemRow(walker, parse, "MP4 chpl title exceeds its atom at entry " + entry);
        std::string title(titleLength, '\0');
        if (titleLength &&
            !boundedRead(walker.source(), cursor + 9,
                         std::span(reinterpret_cast<std::uint8_t *>(title.data()), title.size())))
            return chplProblemRow(walker, parse, "Unreadable MP4 chpl title at entry " + entry);
        if (!isCleanUtf8(title))
            return chplProblemRow(walker, parse, "Invalid MP4 chpl title text at entry " + entry);
        parse.chapters.push_back({start, title});
        // The row limit covers chapters as well as atoms. Unlike chplProblemRow, this returns
        // false, so no model is added for the list.
        if (walker.nodes.size() >= kMaxAtomRows) {
            walker.problem = "MP4 chapter display exceeds the 1,024-node bound";
            walker.stoppedAtBound = true;
            return false;
        }
        walker.nodes.push_back(payloadRow(walker, Mp4AtomNode::Kind::ChapterEntry, nodeId, cursor, 9 + titleLength,
                                          "Chapter " + entry + " · " + seconds3(start) + " s · " + title));
        cursor += 9 + titleLength;
    }
    // The counted entries must fill the payload exactly; a list that ends early is corrupt even if
    // every entry was readable.
    if (cursor != e) return chplProblemRow(walker, parse, "MP4 chpl has unexpected trailing bytes");
    // The row is looked up again by index, since the chapter rows added above may have moved the
    // list.
    walker.nodes[static_cast<std::size_t>(nodeId)].detail =
        "Nero chapter list · " + std::to_string(parse.chapters.size()) + " entries";
    Mp4ChapterModel model;
    model.kind = Mp4ChapterModel::Kind::NeroChpl;
    model.path = path;
    model.status = "parsed";
    model.version = version;
    model.chapters = std::move(parse.chapters);
    walker.chapterModels.push_back(std::move(model));
    return true;
}

// The payload is a plain run of 32-bit track IDs, so 8 bytes hold two. In contrast to a bad
// chapter list, a bad extent here stops the whole walk.
bool Mp4AtomWalker::readChapterReference(std::int64_t p, std::int64_t e, int nodeId, const std::string &path) {
    const std::int64_t length = e - p;
    if (length <= 0 || length % 4 != 0 || length > static_cast<std::int64_t>(kMaxChapterReferenceBytes))
        return stop("Invalid MP4 tref/chap track-reference extent");
    Mp4ChapterModel model;
    model.kind = Mp4ChapterModel::Kind::TrackReference;
    model.path = path;
    // The IDs are only listed; nothing here checks that such tracks exist.
    model.status = "references-only";
    std::string ids;
    for (std::int64_t at = p; at < e; at += 4) {
        std::uint8_t raw[4];
        if (!boundedRead(source_, at, raw)) return stop("Unreadable MP4 chapter track reference");
        const std::uint32_t id = be32(raw);
        model.trackIds.push_back(id);
        if (nodes.size() >= kMaxAtomRows)
            return stop("MP4 chapter reference display exceeds the 1,024-node bound", true);
        nodes.push_back(payloadRow(*this, Mp4AtomNode::Kind::ChapterReference, nodeId, at, 4,
                                   "Chapter track ID " + std::to_string(id)));
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    }
    chapterModels.push_back(std::move(model));
    nodes[static_cast<std::size_t>(nodeId)].detail = "Chapter track reference · IDs " + ids;
    return true;
}

// Runs the walk itself and then moves the rows and models out, so a walker can be used only once.
Mp4AtomMap mp4TopologyStatus(Mp4AtomWalker &walker) {
    const bool complete = walker.walk(0, walker.source().size(), -1, 0, std::string(), true);
    Mp4AtomMap map;
    map.scope = kAtomMapScope;
    if (!complete) {
        // A walk cut short by a limit or cancellation proves nothing against the file, so its
        // status is "unverified", though topologyStatus is "failed" either way. The rows gathered
        // so far are still returned.
        map.status = walker.stoppedAtBound ? "unverified" : "failed";
        map.topologyStatus = "failed";
        map.detail = walker.problem;
    } else {
        map.topologyStatus = "passed";
        const bool unsupported = std::any_of(walker.chapterModels.begin(), walker.chapterModels.end(),
                                             [](const Mp4ChapterModel &m) { return m.status == "unverified"; });
        // An unsupported version is tested first, so a file that also has a malformed list is
        // reported as "unverified", not "failed".
        if (unsupported) {
            map.status = "unverified";
            map.detail = "A recognized chapter representation uses an unsupported version.";
        } else if (walker.malformedChapterList) {
            map.status = "failed";
            map.detail = "MP4 atom extents are bounded, but a chapter-list payload is malformed.";
        } else {
            map.status = "passed";
            map.detail = std::to_string(walker.nodes.size()) +
                         " bounded atoms inspected; payloads are not universally validated.";
        }
    }
    // Moved last, because the detail text above still counts the walker's nodes.
    map.nodes = std::move(walker.nodes);
    map.chapterModels = std::move(walker.chapterModels);
    return map;
}

Mp4AtomMap readMp4AtomMap(ByteSource &source, const CancelFlag &cancel) {
    // Rejected before any atom is read; an empty source counts as unreadable, so the walk starts
    // with at least one byte.
    if (source.size() <= 0 || source.size() > kMaxInspectedFileBytes) {
        Mp4AtomMap map;
        map.status = "unverified";
        map.detail = "MP4 file is unreadable or outside the 4 GiB limit.";
        return map;
    }
    Mp4AtomWalker walker(source, cancel);
    return mp4TopologyStatus(walker);
}

Mp4AtomMap readMp4AtomMap(const std::filesystem::path &path, std::string_view format, const CancelFlag &cancel) {
    // The format name must match exactly, including case; other formats get an "unverified" map
    // and the file is not opened.
    if (format != "Mp4") {
        Mp4AtomMap map;
        map.status = "unverified";
        map.detail = "No byte-level atom map for this format.";
        map.scope = "MP4/QuickTime atom map only";
        return map;
    }
    auto file = FileSource::open(path);
    if (!file) {
        Mp4AtomMap map;
        map.status = "unverified";
        map.detail = "MP4 file is unreadable or outside the 4 GiB limit.";
        return map;
    }
    return readMp4AtomMap(*file, cancel);
}

} // namespace tonewright
