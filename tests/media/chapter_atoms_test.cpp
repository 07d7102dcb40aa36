// The chapter atom rebuilders: each refuses an atom that is not the reviewed
// one, and builds exactly the bytes of its table.
#include "media/chapter_atoms.h"

#include "mp4_fixtures.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace mp4test;
using namespace tonewright;

QVariantMap target(double start, const QString &title) { return {{"startTime", start}, {"title", title}}; }

// The literal is split after \x07 because the hex escape would otherwise swallow the A, B, C and
// D. The atom has 17 bytes: 8 of header, version 1 with non-zero flags, four more bytes and a
// count of 0. The flags and the four bytes must come back unchanged.
Bytes chplV1() { return atom("chpl", Bytes("\x01\x00\x00\x07" "ABCD", 8) + Bytes(1, '\0')); }

TEST(Mp4AtomRebuilders, ChapterList) {
    QString error;
    const Bytes v1 = rebuildChplAtom(chplV1(), {target(0, "Intro"), target(1.5, "")}, error);
    // Start times are stored in units of 100 ns, so 1.5 s is 15000000. The size is 17 + (8 + 1 +
    // 5) + (8 + 1 + 0) = 40.
    EXPECT_EQ(v1.toHex(), cat({be32(40), "chpl", Bytes("\x01\x00\x00\x07" "ABCD", 8), Bytes(1, 2), be64(0), Bytes(1, 5),
                               "Intro", be64(15000000), Bytes(1, 0)})
                              .toHex());
    // Version 0 has no four extra bytes before the count, so the size is 13 + 8 + 1 + 1 = 23.
    const Bytes v0 = rebuildChplAtom(atom("chpl", Bytes(5, '\0')), {target(2, "a")}, error);
    EXPECT_EQ(v0.toHex(), cat({be32(23), "chpl", Bytes(4, '\0'), Bytes(1, 1), be64(20000000), Bytes(1, 1), "a"}).toHex());

    struct Start {
        double seconds;
        quint64 stored;
    };
    // 0.5 and 2.5 units become 1 and 3, so halves round away from zero; rounding to even would
    // give 0 and 2. The last start is the upper bound, 9 × 10^18 units, which still fits a signed
    // 64-bit number.
    for (const auto &[seconds, stored] : {Start{0.00000005, 1}, Start{0.00000025, 3}, Start{0, 0},
                                          Start{900000000000.0, 9000000000000000000ULL}}) {
        SCOPED_TRACE(seconds);
        const Bytes out = rebuildChplAtom(chplV1(), {target(seconds, "x")}, error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        // The first entry starts right behind the 17 header bytes.
        EXPECT_EQ(out.mid(17, 8).toHex(), be64(stored).toHex());
    }
    const char *const kBounds = "A proposed chapter title or start time exceeds the MP4 list bounds.";
    struct Refusal {
        const char *name;
        Bytes atom;
        QVariantList targets;
        const char *error;
    };
    // The title limit counts UTF-8 bytes, not characters: 128 characters of two bytes make 256,
    // one more than a length byte holds. A start of -1e-9 s would round to 0 units, so the seconds
    // must be tested before rounding. NaN compares false with any bound, so a plain "too small or
    // too large" test would let it through.
    const Refusal refusals[] = {
        {"12 bytes", atom("chpl", Bytes(4, '\0')), {}, "Original chapter-list atom changed."},
        {"other type", atom("chpX", Bytes(5, '\0')), {}, "Original chapter-list atom changed."},
        {"size field", be32(99) + Bytes("chpl") + Bytes(5, '\0'), {}, "Original chapter-list atom changed."},
        {"version 2", atom("chpl", Bytes("\x02\0\0\0\0", 5)), {}, "Unsupported chapter-list version."},
        {"version 1 of 16 bytes", atom("chpl", Bytes("\x01\0\0\0\0\0\0\0", 8)), {}, "Unsupported chapter-list version."},
        {"start past the bound", chplV1(), {target(900000000000.001, "x")}, kBounds},
        {"negative start", chplV1(), {target(-1e-9, "x")}, kBounds},
        {"NaN start", chplV1(), {target(std::nan(""), "x")}, kBounds},
        {"title of 256 bytes", chplV1(), {target(0, QString(256, 'x'))}, kBounds},
        {"128 two-byte characters", chplV1(), {target(0, QString(128, QChar(0xE9)))}, kBounds},
        {"zero byte", chplV1(), {target(0, QString("a") + QChar(0))}, kBounds},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        // Cleared so that a message from the row before cannot satisfy the check.
        error.clear();
        EXPECT_TRUE(rebuildChplAtom(r.atom, r.targets, error).isEmpty());
        EXPECT_EQ(error, r.error);
    }
    EXPECT_EQ(rebuildChplAtom(chplV1(), {target(0, QString(255, 'x'))}, error).size(), 17 + 9 + 255);
}

TEST(Mp4AtomRebuilders, ChapterListOfExactlySixteenMebibytes) {
    // Version 0: 13 header bytes, then entries of 9 + 255 bytes, one shorter entry to land on the bound.
    const qint64 bound = kMaxRebuiltChplBytes;
    QVariantList targets;
    // With a bound of 16777216 the quotient is 63550 and 3 bytes remain, too few for an entry. One
    // full entry less leaves 267 bytes, more than the 264 of a single entry, so two are needed.
    // After their 18 fixed bytes 249 remain, split into titles of 124 and 125.
    const qint64 full = (bound - 13) / 264 - 1;
    for (qint64 i = 0; i < full; ++i) targets.append(target(0, QString(255, 'x')));
    // Two shorter entries fill what is left exactly.
    const qint64 left = bound - 13 - full * 264 - 18;
    targets.append(target(0, QString(left / 2, 'y')));
    const qint64 rest = left - left / 2;
    targets.append(target(0, QString(rest, 'y')));
    QString error;
    EXPECT_EQ(rebuildChplAtom(atom("chpl", Bytes(5, '\0')), targets, error).size(), bound) << error.toStdString();
    targets.last() = target(0, QString(rest + 1, 'y'));
    EXPECT_TRUE(rebuildChplAtom(atom("chpl", Bytes(5, '\0')), targets, error).isEmpty());
    EXPECT_EQ(error, "Rebuilt chapter list exceeds the 16 MiB atom bound.");
}

TEST(Mp4AtomRebuilders, SampleTables) {
    QString error;
    const Bytes oldStco = stco({44}), oldCo64 = co64({44});
    // A 32-bit offset ends at 4294967295; one more needs the 64-bit co64 table.
    EXPECT_EQ(rebuildChunkOffsetAtom(oldStco, false, 4294967295u, error).toHex(), stco({4294967295u}).toHex());
    EXPECT_TRUE(rebuildChunkOffsetAtom(oldStco, false, 4294967296u, error).isEmpty());
    EXPECT_EQ(error, "Original chapter chunk-offset atom changed or the rebuilt offset is unsupported.");
    EXPECT_EQ(rebuildChunkOffsetAtom(oldCo64, true, 4294967296u, error).toHex(), co64({4294967296u}).toHex());
    Bytes flagged = oldStco;
    // Byte 11 is the last flag byte, behind 8 header bytes and the version.
    flagged[11] = 1;
    EXPECT_TRUE(rebuildChunkOffsetAtom(flagged, false, 8, error).isEmpty());
    EXPECT_TRUE(rebuildChunkOffsetAtom(oldStco, true, 8, error).isEmpty());

    const Bytes oldStsc = stsc({{1, 2}});
    for (const quint32 perChunk : {1u, 512u})
        EXPECT_EQ(rebuildStscAtom(oldStsc, perChunk, error).toHex(), stsc({{1, perChunk}}).toHex());
    for (const quint32 perChunk : {0u, 513u}) {
        EXPECT_TRUE(rebuildStscAtom(oldStsc, perChunk, error).isEmpty());
        EXPECT_EQ(error, "Original chapter sample-to-chunk atom changed or the target count is unsupported.");
    }

    const Bytes oldStsz = stszFixed(19, 2);
    // A table with one fixed size turns into a list, since the new samples differ in size.
    EXPECT_EQ(rebuildStszAtom(oldStsz, {15, 269}, error).toHex(), stszList({15, 269}).toHex());
    QVariantList many;
    for (int i = 0; i < 513; ++i) many.append(15);
    for (const QVariantList &sizes : {QVariantList{}, many}) {
        EXPECT_TRUE(rebuildStszAtom(oldStsz, sizes, error).isEmpty());
        EXPECT_EQ(error, "The rebuilt chapter sample count is outside the supported bound.");
    }
    for (const int size : {1, 4097}) {
        EXPECT_TRUE(rebuildStszAtom(oldStsz, {15, size}, error).isEmpty());
        EXPECT_EQ(error, "A rebuilt chapter sample size is outside the supported bound.");
    }
    EXPECT_TRUE(rebuildStszAtom(atom("stsz", Bytes(8, '\0')), {15}, error).isEmpty());
    EXPECT_EQ(error, "Original chapter size atom changed.");

    const Bytes oldStts = stts({{1, 1000}, {1, 2000}});
    const QVariantList durations{1000, 1000, 500, 1000};
    // Only neighbouring equal durations are joined: the last 1000 stays a run of its own behind
    // the 500. Three runs of 8 bytes behind 16 bytes of header and count make 40.
    const Bytes runs = rebuildSttsAtom(oldStts, durations, error);
    EXPECT_EQ(runs.size(), 40);
    EXPECT_EQ(runs.toHex(), stts({{2, 1000}, {1, 500}, {1, 1000}}).toHex());
    EXPECT_EQ(rebuildSttsAtom(oldStts, {}, error).toHex(), fullAtom("stts", 0, be32(0)).toHex());
    // A duration must lie in 1 to 4294967295; these are the values just outside both ends.
    for (const QVariant &bad : {QVariant(0), QVariant::fromValue<quint64>(4294967296u)}) {
        EXPECT_TRUE(rebuildSttsAtom(oldStts, {1000, bad}, error).isEmpty());
        EXPECT_EQ(error, "A proposed chapter duration exceeds the MP4 timing bounds.");
    }
    EXPECT_FALSE(rebuildSttsAtom(oldStts, {QVariant::fromValue<quint64>(4294967295u)}, error).isEmpty());
    // The size field says 1 while the atom has 24 bytes.
    EXPECT_TRUE(rebuildSttsAtom(be32(1) + Bytes("stts") + Bytes(16, '\0'), {1}, error).isEmpty());
    EXPECT_EQ(error, "Original chapter timing atom changed.");

    Bytes bytes(8, '\0');
    // Writes four bytes in place at offset 2 and returns a pointer to the start of the buffer, not
    // to the offset.
    EXPECT_EQ(storeBigEndian32(bytes, 2, 0x0102A0FF), bytes.constData());
    EXPECT_EQ(bytes.toHex(), "00000102a0ff0000");
}

TEST(Mp4AtomRebuilders, ReadBackMatchesTargets) {
    auto row = [](quint64 start, const QString &title) {
        return QVariant(QVariantMap{{"start100ns", QVariant::fromValue(start)}, {"title", title}});
    };
    // One second is 10000000 units. A start 50000 units off, which is 5 ms, still matches, and one
    // 51000 units off does not. Rows are compared in order and titles with their case.
    const QVariantList targets{target(0, "Intro"), target(1, "Verse")};
    EXPECT_TRUE(chapterListMatchesTargets({row(0, "Intro"), row(10050000, "Verse")}, targets));
    EXPECT_FALSE(chapterListMatchesTargets({row(0, "Intro"), row(10051000, "Verse")}, targets));
    EXPECT_FALSE(chapterListMatchesTargets({row(10000000, "Verse"), row(0, "Intro")}, targets));
    EXPECT_FALSE(chapterListMatchesTargets({row(0, "Intro"), row(10000000, "verse")}, targets));
    EXPECT_FALSE(chapterListMatchesTargets({row(0, "Intro")}, targets));
    EXPECT_TRUE(chapterListMatchesTargets({}, {}));
}

} // namespace
