// The chapter report's duplicate-ID seed over real copies: ffmpeg makes the
// MP3, the save-copy worker writes the chapters the report would have, and a
// raw frame walk and ffprobe judge what the seed left.
#include "reports/chapter_report.h"

#include "media/file_opening.h"
#include "worker/elementary_save.h"

#include "media_fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tonewright::FileResult;
using tonewright::FileSnapshot;

namespace {

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// The id doubles as the title, and times are in milliseconds: a start of 1000 is what ffprobe
// later prints as 1.000000.
QVariantMap chapter(const char *id, int start, int end) {
    return {{"kind", "chapter"},   {"elementId", id},    {"title", QString::fromUtf8(id)}, {"titlePresent", true},
            {"extraFrames", ""},   {"startTime", start}, {"endTime", end},
            {"startOffset", QVariant::fromValue(nullptr)}, {"endOffset", QVariant::fromValue(nullptr)}};
}

// The children name chapters by their elementId, so each string here has to match an id given to
// chapter().
QVariantMap contents(const QStringList &children) {
    return {{"kind", "toc"},   {"elementId", "root"}, {"title", "Contents"}, {"titlePresent", true},
            {"extraFrames", ""}, {"topLevel", true},  {"ordered", true},     {"children", children}};
}

// A failed opening is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
// value; the caller then goes on with whatever snapshot came back.
FileSnapshot inspected(const fs::path &file) {
    const FileResult r = tonewright::inspectForOpen(qpath(file), tonewright::makeCancelFlag());
    EXPECT_TRUE(r.ok) << file << ": " << r.message.toStdString();
    return r.file;
}

// A copy of a plain MP3 saved with `records`, opened again as the report
// holds it after its own save.
FileSnapshot savedWith(const lyrotest::TempDir &dir, const QVariantList &records) {
    const fs::path plain = lyrotest::makeAudio(dir / "plain.mp3", {"-id3v2_version", "4", "-metadata", "title=Seed"});
    const FileSnapshot source = inspected(plain);
    // Starting from the source's own model keeps its other fields, such as the title, so that the
    // chapter list is the only thing the save is asked to change.
    QVariantMap model = source.fieldModel;
    model.insert(QStringLiteral("__chapters"), records);
    const FileResult saved = tonewright::saveCopy(source, model, qpath(dir / "saved.mp3"), tonewright::CancelFlag());
    EXPECT_TRUE(saved.ok) << saved.message.toStdString();
    // Reopening from disk gives the caller the chapters as the reader finds them, not the records
    // that were handed to the save.
    return inspected(dir / "saved.mp3");
}

// The defaulted comparison covers every field, so those that do not apply to a frame's kind must
// stay at zero or empty for a parsed frame to equal a table row.
struct ChapterFrame {
    std::string id;     // CHAP or CTOC
    std::string element;
    unsigned start = 0; // CHAP only
    unsigned end = 0;
    std::vector<std::string> children = {}; // CTOC only
    bool operator==(const ChapterFrame &) const = default;
};

// The caller must make sure that four bytes exist at `at`. All eight bits of each byte count here,
// unlike in tag and frame sizes: 00 00 03 E8 gives 1000.
unsigned bigEndian(const lyrotest::Bytes &b, std::size_t at) {
    return unsigned(b[at]) << 24 | unsigned(b[at + 1]) << 16 | unsigned(b[at + 2]) << 8 | unsigned(b[at + 3]);
}

// The CHAP and CTOC frames of a leading ID3v2.4 tag, read by hand.
std::vector<ChapterFrame> chapterFrames(const lyrotest::Bytes &b) {
    std::vector<ChapterFrame> frames;
    if (b.size() < 10 || std::string(b.begin(), b.begin() + 3) != "ID3" || b[3] != 4) return frames;
    // The size holds seven bits per byte and leaves out the ten-byte header, hence the added 10:
    // bytes 00 00 02 01 mean 257, so the tag ends at 267.
    const std::size_t end = 10 + (std::size_t(b[6]) << 21 | std::size_t(b[7]) << 14 | std::size_t(b[8]) << 7 | b[9]);
    // A zero where a frame id should start is padding, which ends the walk just as the end of the
    // tag or of the file does.
    for (std::size_t at = 10; at + 10 <= end && at + 10 <= b.size() && b[at] != 0;) {
        const std::string id(b.begin() + long(at), b.begin() + long(at) + 4);
        // Version 2.4 stores frame sizes with seven bits per byte too, while 2.3 uses plain 32-bit
        // numbers; this is why other versions are turned away above.
        const std::size_t size = std::size_t(b[at + 4]) << 21 | std::size_t(b[at + 5]) << 14 |
                                 std::size_t(b[at + 6]) << 7 | b[at + 7];
        const std::size_t body = at + 10;
        if (body + size > b.size()) break;
        if (id == "CHAP" || id == "CTOC") {
            ChapterFrame frame{id, {}, 0, 0};
            std::size_t p = body;
            while (p < body + size && b[p] != 0) frame.element.push_back(char(b[p++]));
            // p rests on the id's terminator, so nine bytes must remain: the terminator and two
            // four-byte times. For "intro" the start is read at body + 6 and the end at body + 10.
            if (id == "CHAP" && p + 9 <= body + size) {
                frame.start = bigEndian(b, p + 1);
                frame.end = bigEndian(b, p + 5);
            } else if (id == "CTOC" && p + 3 <= body + size) {
                // Past the terminator, the flags and the entry count.
                std::size_t q = p + 3;
                // The body's end bounds the loop as well, so an entry count larger than the list
                // cannot lead the walk into the next frame.
                for (unsigned n = b[p + 2]; n > 0 && q < body + size; --n) {
                    std::string child;
                    while (q < body + size && b[q] != 0) child.push_back(char(b[q++]));
                    frame.children.push_back(child);
                    ++q;
                }
            }
            frames.push_back(frame);
        }
        // The step uses the declared size rather than p, which passes over the offsets and any
        // embedded title frame of a CHAP.
        at = body + size;
    }
    return frames;
}

// The starts stay text as ffprobe prints them. Sorting is therefore by character, which matches
// time order while all starts have the same number of digits before the point.
std::vector<std::string> probedStarts(const fs::path &file) {
    const std::string out =
        lyrotest::ffprobe({"-v", "error", "-show_entries", "chapter=start_time", "-of", "csv=p=0", file.string()}).out;
    std::vector<std::string> starts;
    const std::regex line("([0-9.]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        starts.push_back((*it)[1]);
    std::sort(starts.begin(), starts.end());
    return starts;
}

TEST(ReportSeeds, DuplicateIdSeed) {
    struct Row {
        const char *what;
        QVariantList saved;      // the chapters of the loaded copy
        const char *error;       // empty: the seed succeeds
        // Tells the two failures apart: one comes before any copy exists, the other after the copy
        // was saved.
        bool destinationWritten; // the save-copy step ran
        std::vector<ChapterFrame> frames;
    };
    // In the first row the contents still list "later" although no chapter has that id any more:
    // the added chapter at 3000 to 4000 is renamed to "intro", and the contents record is not.
    // Frames are compared in file order, so CTOC stands between the two chapters.
    const Row rows[] = {
        {"intro and root become two intro chapters under one contents record",
         {chapter("intro", 1000, 2600), contents({"intro"})},
         "",
         true,
         {{"CHAP", "intro", 1000, 2600},
          {"CTOC", "root", 0, 0, {"intro", "later"}},
          {"CHAP", "intro", 3000, 4000}}},
        {"a second chapter that is not the seeded one is left alone",
         {chapter("intro", 1000, 2600), chapter("second", 2600, 2900), contents({"intro", "second"})},
         "Could not locate second chapter record",
         true,
         {}},
        {"no chapter record to copy", {}, "Could not find seed chapter", false, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new folder for each row, so that the existence check below cannot see a copy left by
        // an earlier row.
        lyrotest::TempDir dir;
        const FileSnapshot loaded = savedWith(dir, row.saved);
        const fs::path target = dir / "Corrupted chapters.mp3";
        const tonewright::ChapterSeed seed =
            tonewright::seedDuplicateChapterId(loaded, loaded.fieldModel.value("__chapters").toList(), qpath(target));
        EXPECT_EQ(seed.error.toStdString(), row.error);
        EXPECT_EQ(fs::exists(target), row.destinationWritten);
        if (*row.error) {
            EXPECT_TRUE(seed.bytes.isEmpty());
            if (!row.destinationWritten) continue;
            // The copy stays as the save wrote it: no frame was renamed.
            std::vector<std::string> elements;
            // Only the names matter in this row, so they are sorted and the order of the frames in
            // the file plays no part.
            for (const ChapterFrame &frame : chapterFrames(lyrotest::readFile(target)))
                if (frame.id == "CHAP") elements.push_back(frame.element);
            std::sort(elements.begin(), elements.end());
            EXPECT_EQ(elements, (std::vector<std::string>{"intro", "later", "second"}));
            continue;
        }
        const lyrotest::Bytes bytes = lyrotest::readFile(target);
        EXPECT_EQ(seed.bytes, QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
        EXPECT_EQ(chapterFrames(bytes), row.frames);
        // ffprobe must still count two chapters although both now carry the same id.
        EXPECT_EQ(probedStarts(target), (std::vector<std::string>{"1.000000", "3.000000"}));
        // The seed may touch the tag only: the audio has to match the copy that savedWith() left
        // in this row's folder.
        EXPECT_EQ(lyrotest::audioMd5(target), lyrotest::audioMd5(dir / "saved.mp3"));
    }
}

} // namespace
