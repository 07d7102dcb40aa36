// The MP4 (QuickTime family) atom walker: a read-only, bounded walk of the
// atom tree that lists every atom extent as a display row and parses the two
// chapter representations we understand, the Nero chapter list ("chpl") and
// the chapter track reference ("tref/chap"). Plain C++ over a ByteSource.
#pragma once

#include "base/cancel_flag.h"
#include "media/bounded_read.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonewright {

// Display bounds of one walk.
inline constexpr std::size_t kMaxAtomRows = 1024;
inline constexpr int kMaxAtomDepth = 12;
inline constexpr std::size_t kMaxChapterReferenceBytes = 1024;

inline constexpr const char *kAtomMapScope =
    "MP4/QuickTime atom extents and recognized chapter-list/reference payloads. Unknown atom payloads and "
    "chapter-track samples remain unverified.";

struct Mp4AtomNode {
    enum class Kind { Atom, ChapterEntry, ChapterReference };
    Kind kind = Kind::Atom;
    std::int64_t id = 0;
    int parent = -1;
    int depth = 0;
    std::string type;          // type text; "chpl-entry" / "chap-ref" for the payload rows
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::string sizeEncoding;  // atom rows: "standard", "extended" or "to-end"
    std::string label;
    bool problem = false;
    std::optional<std::string> detail; // "chpl" and "chap" rows once parsed
};

struct Mp4ChplChapter {
    std::uint64_t start100ns = 0;
    std::string title;
    bool operator==(const Mp4ChplChapter &) const = default;
};

struct Mp4ChapterModel {
    enum class Kind { NeroChpl, TrackReference };
    Kind kind = Kind::NeroChpl;
    std::string path;
    std::string status; // "parsed", "corrupt", "unverified" or "references-only"
    std::string detail; // corrupt and unverified chapter lists
    int version = -1;
    std::vector<Mp4ChplChapter> chapters;
    std::vector<std::uint32_t> trackIds;
    std::int64_t offset = 0; // corrupt chapter lists: the atom's extent
    std::int64_t size = 0;
    std::int64_t count() const {
        return static_cast<std::int64_t>(kind == Kind::NeroChpl ? chapters.size() : trackIds.size());
    }
};

struct Mp4AtomMap {
    std::string status;  // "passed", "failed" or "unverified"
    std::optional<std::string> topologyStatus;
    std::string detail;
    std::vector<Mp4AtomNode> nodes;
    std::vector<Mp4ChapterModel> chapterModels;
    std::optional<std::string> scope;
};

// The walk state of one map.
class Mp4AtomWalker {
public:
    Mp4AtomWalker(ByteSource &source, CancelFlag cancel) : source_(source), cancel_(std::move(cancel)) {}

    // Reads [start, end) as a sequence of atoms; false when the walk must stop.
    bool walk(std::int64_t start, std::int64_t end, int parentId, int depth, const std::string &parentPath,
              bool fileLevel);
    bool readChapterReference(std::int64_t payloadStart, std::int64_t atomEnd, int nodeId, const std::string &path);

    ByteSource &source() { return source_; }
    std::vector<Mp4AtomNode> nodes;
    std::vector<Mp4ChapterModel> chapterModels;
    std::string problem;
    bool stoppedAtBound = false;
    bool malformedChapterList = false;

private:
    bool stop(std::string text, bool bound = false);
    ByteSource &source_;
    CancelFlag cancel_;
};

// Parses one "chpl" payload; false only when the walk must stop.
bool parseNeroChpl(Mp4AtomWalker &walker, std::int64_t payloadStart, std::int64_t atomEnd, int nodeId,
                   const std::string &path);

// Walks the whole source and grades the walk.
Mp4AtomMap mp4TopologyStatus(Mp4AtomWalker &walker);

// The atom map of a file: only the format "Mp4" is walked; `source` is null
// when the file could not be opened.
Mp4AtomMap readMp4AtomMap(ByteSource *source, std::string_view format, const CancelFlag &cancel);

// The shown form of four type bytes: the characters when all are printable
// ASCII, else "0x" and eight lowercase hexadecimal digits.
std::string atomTypeText(const std::uint8_t *type);

} // namespace tonewright
