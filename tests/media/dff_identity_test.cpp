// The DSDIFF identity on test-built files: metadata changes keep it, audio and
// structure changes change it; the chunk reader's refusals; chapter pointers.
#include "media/dff_identity.h"

#include "dsd_files.h"
#include "fake_tools.h"

using namespace mediatest;
using lyrotest::Bytes;
using lyrotest::DffSpec;
using lyrotest::Id3Place;

namespace {

// Builds an ID3v2.4 header and a body of one repeated byte, with no real frames in it. The header
// stores the size seven bits to a byte and only the low two size bytes are filled, so bodyBytes
// must stay below 16384. For 900 they are 7 and 4, since 7 * 128 + 4 = 900.
Bytes id3Tag(std::size_t bodyBytes, std::uint8_t fill) {
    Bytes tag{'I', 'D', '3', 4, 0, 0, 0, 0, static_cast<std::uint8_t>(bodyBytes >> 7),
              static_cast<std::uint8_t>(bodyBytes & 0x7F)};
    tag.resize(10 + bodyBytes, fill);
    return tag;
}

class DffIdentity : public ::testing::Test {
protected:
    struct Outcome {
        QByteArray identity;
        QString error;
    };
    // The counter gives every call its own file name, so two identities compared in one
    // expectation come from separate files. The default argument is evaluated per call, so a
    // caller that passes no flag gets a new one.
    Outcome identityOf(const Bytes &bytes, const tonewright::CancelFlag &cancel = tonewright::makeCancelFlag()) {
        const fs::path file = dir_ / ("f" + std::to_string(next_++) + ".dff");
        lyrotest::writeFile(file, bytes);
        Outcome o;
        o.identity = tonewright::dffIdentity(qpath(file), cancel, o.error);
        return o;
    }
    // For files that must be accepted. Without these checks, a refused file would return an empty
    // identity and could satisfy an EXPECT_NE for the wrong reason.
    QByteArray id(const Bytes &bytes) {
        const Outcome o = identityOf(bytes);
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_EQ(o.identity.size(), 64);
        return o.identity;
    }
    lyrotest::TempDir dir_;
    int next_ = 0;
};

TEST_F(DffIdentity, MetadataChangesKeepItAndOneSoundByteChangesIt) {
    DffSpec before;
    before.id3Place = Id3Place::Root;
    before.id3 = id3Tag(40, 'a');
    before.title = "Old";
    DffSpec after = before;
    after.id3 = id3Tag(900, 'b'); // a rewritten tag of another size, moving every later chunk
    after.title = "A much longer new title";
    after.artist = "New artist";
    after.diinBeforeSound = true;
    const Bytes original = lyrotest::buildDff(before);
    EXPECT_EQ(id(original), id(lyrotest::buildDff(after)));

    // And without any metadata at all.
    EXPECT_EQ(id(original), id(lyrotest::buildDff(DffSpec{})));

    const auto sound = lyrotest::dffLayout(original);
    Bytes changed = original;
    // A chunk header is 12 bytes, a 4-byte id and an 8-byte size, so this lands on the sound byte
    // at index 100. Flipping one bit leaves every size and offset as it was, so only the audio
    // content can account for the new identity.
    changed[sound.soundHeader + 12 + 100] ^= 0x01;
    EXPECT_NE(id(original), id(changed));
}

TEST_F(DffIdentity, AnId3ChunkInsidePropIsMetadataToo) {
    DffSpec inProp;
    inProp.id3Place = Id3Place::Prop;
    // PROP has to grow to hold the tag, so equal identities also mean that the larger container
    // size does not count.
    inProp.id3 = id3Tag(20, 'x');
    EXPECT_EQ(id(lyrotest::buildDff(inProp)), id(lyrotest::buildDff(DffSpec{})));
}

TEST_F(DffIdentity, NonMetadataChangesChangeIt) {
    const QByteArray base = id(lyrotest::buildDff(DffSpec{}));
    struct Case {
        const char *name;
        Bytes bytes;
    };
    DffSpec version;
    version.version = {1, 5, 0, 1};
    DffSpec comment;
    comment.rootExtra = lyrotest::dffChunk("COMT", {0, 1, 'x'});
    // Title and artist edits keep the identity, but an EMID chunk inside DIIN must change it, so
    // DIIN cannot simply be skipped as a whole.
    DffSpec emid;
    emid.diinExtra = lyrotest::dffChunk("EMID", {'i', 'd'});
    DffSpec rate;
    rate.rate = 5644800;
    // Swapping FVER and PROP.
    Bytes swapped = lyrotest::buildDff(DffSpec{});
    // The form header takes bytes 0 to 15. FVER follows with a 12-byte header and 4 bytes of data,
    // so it ends at 32, where PROP starts. PROP's size field sits after its 4-byte id, at 36.
    const Bytes fver(swapped.begin() + 16, swapped.begin() + 32);
    const std::uint64_t propSize = lyrotest::be64At(swapped, 36);
    const Bytes prop(swapped.begin() + 32, swapped.begin() + 32 + 12 + static_cast<std::ptrdiff_t>(propSize));
    // Reassembles the same bytes as form header, PROP, FVER and then the rest. The total length is
    // unchanged, so the form size copied with the header still fits and the order of the chunks is
    // the only difference.
    Bytes reordered(swapped.begin(), swapped.begin() + 16);
    reordered.insert(reordered.end(), prop.begin(), prop.end());
    reordered.insert(reordered.end(), fver.begin(), fver.end());
    reordered.insert(reordered.end(), swapped.begin() + 32 + static_cast<std::ptrdiff_t>(prop.size()), swapped.end());
    for (const Case &c : {Case{"FVER", lyrotest::buildDff(version)}, Case{"COMT", lyrotest::buildDff(comment)},
                          Case{"EMID in DIIN", lyrotest::buildDff(emid)}, Case{"sample rate", lyrotest::buildDff(rate)},
                          Case{"chunk order", reordered}}) {
        // Names the case for failures raised inside id() as well, whose own expectations do not
        // know which file they were given.
        SCOPED_TRACE(c.name);
        EXPECT_NE(id(c.bytes), base);
    }
}

TEST_F(DffIdentity, AMatchingDstIndexCountsOnlyFrameSizes) {
    DffSpec plain;
    plain.dst = true;
    DffSpec moved = plain;
    moved.title = "Title before the sound";
    moved.diinBeforeSound = true; // every DST frame moves; the builder moves the index with them
    const Bytes a = lyrotest::buildDff(plain);
    const Bytes b = lyrotest::buildDff(moved);
    EXPECT_EQ(id(a), id(b));

    // The moved file with the old offsets left in its index: no longer a match.
    const auto la = lyrotest::dffLayout(a);
    const auto lb = lyrotest::dffLayout(b);
    Bytes stale = b;
    const std::uint64_t indexSize = lyrotest::be64At(a, la.dstiHeader + 4);
    // Overwrites the index data in place, after its 12-byte header. This relies on both files
    // holding the same DST frames, so that both indexes have the same length. Since id() also
    // fails on an error, the test requires a stale index to be accepted and to change the
    // identity, not to be refused.
    std::copy(a.begin() + static_cast<std::ptrdiff_t>(la.dstiHeader + 12),
              a.begin() + static_cast<std::ptrdiff_t>(la.dstiHeader + 12 + indexSize),
              stale.begin() + static_cast<std::ptrdiff_t>(lb.dstiHeader + 12));
    EXPECT_NE(id(stale), id(b));
}

TEST_F(DffIdentity, RefusalsCarryTheirSentence) {
    struct Case {
        const char *name;
        Bytes bytes;
        const char *error;
    };
    const Bytes good = lyrotest::buildDff(DffSpec{});
    // Overwrites bytes in a fresh copy of the good file, so its length stays the same and the
    // cases do not affect one another.
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> with) {
        Bytes b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // PROP is at 32: header 12 bytes, then the property type.
    Bytes shortProp(good.begin(), good.begin() + 32);
    // Three bytes of data are one short of the 4-byte property type. The form header in front is
    // copied from the good file with its old size, yet the expected sentence is about PROP, so the
    // reader must not report the form size instead. The same holds for the two cases that append
    // bytes at the end.
    const Bytes prop3 = lyrotest::dffChunk("PROP", {'S', 'N', 'D'});
    shortProp.insert(shortProp.end(), prop3.begin(), prop3.end());
    Bytes oddAtEnd = good;
    const Bytes odd = lyrotest::dffChunk("COMT", {1, 2, 3});
    oddAtEnd.insert(oddAtEnd.end(), odd.begin(), odd.end() - 1); // the pad byte is missing
    // Offsets used by the cases: 0 is the form id, 12 the form type, and 44 the property type,
    // after PROP's header at 32. Offset 24 is the fifth byte of FVER's big-endian size at 20, so
    // 0x7F there turns a size of 4 into 2130706436, far past the end of the file. The 15-byte case
    // is one byte short of a full form header.
    for (const Case &c : {
             Case{"15 bytes", Bytes(good.begin(), good.begin() + 15), "DFF file size exceeds bounds."},
             Case{"form", patched(0, {'F', 'O', 'R', 'M'}), "Invalid DFF Form."},
             Case{"form type", patched(12, {'D', 'S', 'T', ' '}), "Invalid DFF Form."},
             Case{"PROP of size 3", shortProp, "Invalid DFF property container."},
             Case{"PROP type", patched(44, {'X', 'N', 'D', ' '}), "Invalid DFF Sound Property."},
             Case{"odd chunk without its pad byte", oddAtEnd, "DFF chunk exceeds its container."},
             Case{"chunk size past the end", patched(24, {0x7F}), "DFF chunk exceeds its container."},
             Case{"a stray byte after the chunks", [&] { Bytes b = good; b.push_back(0); return b; }(),
                  "Invalid DFF chunk extent."},
         }) {
        SCOPED_TRACE(c.name);
        const Outcome o = identityOf(c.bytes);
        EXPECT_TRUE(o.identity.isEmpty());
        EXPECT_EQ(o.error, QString::fromLatin1(c.error));
    }
    auto cancel = tonewright::makeCancelFlag();
    cancel->store(true);
    // A cancel during the header read reads as a bad form; later ones as "Cancelled.".
    EXPECT_EQ(identityOf(good, cancel).error, QStringLiteral("Invalid DFF Form."));
    // The text for a file that cannot be opened is not pinned down; it only has to be there, along
    // with an empty identity.
    QString error;
    EXPECT_TRUE(tonewright::dffIdentity(qpath(dir_ / "missing.dff"), {}, error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------- chapter pointers

// A form whose "DSD " chunk header starts at `soundAt`: FVER, then a COMT that fills the gap.
Bytes formWithSoundAt(std::size_t soundAt, std::size_t soundBytes = 64) {
    Bytes out{'F', 'R', 'M', '8', 0, 0, 0, 0, 0, 0, 0, 0, 'D', 'S', 'D', ' '};
    const Bytes fver = lyrotest::dffChunk("FVER", {1, 5, 0, 0});
    out.insert(out.end(), fver.begin(), fver.end());
    // At this point out holds 32 bytes and COMT's own header takes 12, so for soundAt 1000 the
    // filler is 956 bytes: 32 + 12 + 956 = 1000. soundAt must be at least 44, or the unsigned
    // subtraction wraps. It must also be even, or the pad byte after an odd chunk pushes the sound
    // one byte further.
    const Bytes comt = lyrotest::dffChunk("COMT", Bytes(soundAt - out.size() - 12, 0));
    out.insert(out.end(), comt.begin(), comt.end());
    const Bytes sound = lyrotest::dffChunk("DSD ", Bytes(soundBytes, 0x69));
    out.insert(out.end(), sound.begin(), sound.end());
    // The form size leaves out its own 12-byte header and is stored with the highest byte first.
    // With soundAt 1000 and 64 sound bytes the file is 1076 bytes long and the size is 1064, or
    // 0x0428, so bytes 10 and 11 become 0x04 and 0x28.
    const std::uint64_t form = out.size() - 12;
    for (int i = 0; i < 8; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(form >> (8 * (7 - i)));
    return out;
}

TEST_F(DffIdentity, ChapterPointersMoveWithTheSoundChunk) {
    const fs::path source = dir_ / "source.dff";
    const fs::path target = dir_ / "target.dff";
    const fs::path same = dir_ / "same.dff";
    lyrotest::writeFile(source, formWithSoundAt(1000));
    lyrotest::writeFile(target, formWithSoundAt(1200));
    lyrotest::writeFile(same, formWithSoundAt(1000));
    struct Case {
        fs::path to;
        quint32 pointer;
        // Wider than the pointer itself, so that -1 can mark a refusal while 0xFFFFFFF0 remains an
        // ordinary expected value.
        qint64 relocated; // -1: refused
    };
    const QString outside = QStringLiteral("DFF chapter pointer lies outside retained sound bytes.");
    // Sound data starts at 1012 in the source and 1212 in the target, so valid pointers move by
    // 200. Pointer 1011 is still in the chunk header and is refused. 1076, just past the last of
    // the 64 bytes, is accepted as an end position, while 1077 is not. When the sound chunk has
    // not moved, the pointer comes back unchanged with no range check, which is why 5 passes.
    for (const Case &c : {Case{target, 1012, 1212}, Case{target, 1011, -1}, Case{target, 1012 + 64, 1212 + 64},
                          Case{target, 1012 + 65, -1}, Case{same, 5, 5}, Case{same, 0xFFFFFFF0u, 0xFFFFFFF0u}}) {
        SCOPED_TRACE(c.pointer);
        quint32 relocated = 0;
        QString error;
        const bool ok = tonewright::verifyDffChapterPointers(qpath(source), qpath(c.to), c.pointer, relocated,
                                                             tonewright::makeCancelFlag(), error);
        EXPECT_EQ(ok, c.relocated >= 0);
        if (c.relocated >= 0) {
            EXPECT_EQ(relocated, static_cast<quint32>(c.relocated));
        } else {
            EXPECT_EQ(error, outside);
        }
    }
    // A different sound size, a 15-byte file, a second sound chunk.
    lyrotest::writeFile(dir_ / "longer.dff", formWithSoundAt(1200, 66));
    lyrotest::writeFile(dir_ / "short.dff", Bytes(15, 0));
    Bytes twice = formWithSoundAt(1000);
    // An empty "DST " chunk is enough to count as a second sound chunk beside "DSD ".
    const Bytes extra = lyrotest::dffChunk("DST ", {});
    twice.insert(twice.end(), extra.begin(), extra.end());
    // The form size is rewritten to cover the added chunk. Otherwise the file would also have a
    // wrong form size, and the refusal could be about that instead of the second sound chunk.
    const std::uint64_t form = twice.size() - 12;
    for (int i = 0; i < 8; ++i) twice[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(form >> (8 * (7 - i)));
    lyrotest::writeFile(dir_ / "twice.dff", twice);
    Bytes wrongForm = formWithSoundAt(1000);
    // Byte 11 is the lowest byte of the form size, so 1064 becomes 1065 and no longer agrees with
    // the file length.
    wrongForm[11] ^= 1;
    lyrotest::writeFile(dir_ / "form.dff", wrongForm);
    // Pointer 1012 is the first sound byte of the source and valid there, so these refusals must
    // come from the target's layout.
    for (const auto &[file, error] : std::vector<std::pair<std::string, const char *>>{
             {"longer.dff", "DFF sound extent changed during chapter verification."},
             {"short.dff", "Invalid DFF chapter layout size."},
             {"twice.dff", "Multiple DFF sound chunks require explicit chapter review."},
             {"form.dff", "Invalid DFF chapter form."}}) {
        SCOPED_TRACE(file);
        quint32 relocated = 0;
        QString message;
        EXPECT_FALSE(tonewright::verifyDffChapterPointers(qpath(source), qpath(dir_ / file), 1012, relocated,
                                                          tonewright::makeCancelFlag(), message));
        EXPECT_EQ(message, QString::fromLatin1(error));
    }
}

} // namespace
