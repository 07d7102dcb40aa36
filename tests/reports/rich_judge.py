"""The rich report's judge: the evidence, the images it drew, and the files
it wrote, read with mutagen, ffmpeg and a raw ID3v2 frame walk of our own.
The older tags it meets (the ID3v1 trailer, the ID3v2.2 tag) are rebuilt here
from the kept files and compared byte for byte."""
import json
import subprocess

import report_judges as rj
from rich_streams_judge import STREAM_SCREENSHOTS, judge_streams, synchsafe, tag_end

# The checks of every review up to the DSDIFF one, then 63 elementary, 10 TAK
# and the two verdicts over all variants.
RICH_CHECKS = 106 + 63 + 10 + 2
RICH_PHASE = 86
RICH_SCREENSHOTS = (
    "more", "values", "custom", "custom-second-field", "raw-original", "artwork", "write-review", "raw-written",
    "multiple-pictures", "compact-more", "compact-artwork", "complete", "compatibility-issue",
    "compatibility-staged", "compatibility-write-review", "compatibility-written", "compact-compatibility")
WIDE, COMPACT = (1440, 900), (800, 640)
# The trailer, legacy, MP4, ASF, CAF, DSF, DFF, elementary and TAK reviews' screenshots with their window sizes;
# the run ends in the wide window.
REVIEW_SCREENSHOTS = {
    "secondary-original": WIDE, "secondary-issue": WIDE, "secondary-ready": WIDE, "secondary-write-review": WIDE,
    "secondary-written": WIDE, "secondary-removal-review": WIDE, "compact-secondary": COMPACT,
    "legacy-structure-review": WIDE, "legacy-staged": WIDE, "legacy-write-review": WIDE, "legacy-written": WIDE,
    "compact-legacy-review": COMPACT, "mp4-values": WIDE, "mp4-custom": WIDE, "mp4-raw": WIDE,
    "mp4-write-review": WIDE, "compact-mp4-custom": COMPACT, "mp4-localized-readonly": WIDE,
    "mp4-localized-copy": WIDE, "asf-values": WIDE, "asf-custom": WIDE, "asf-raw": WIDE,
    "asf-write-review": WIDE, "asf-write-complete": WIDE, "caf-values": WIDE, "caf-custom": WIDE,
    "caf-artwork-limit": WIDE, "caf-write-review": WIDE, "caf-readonly": WIDE, "caf-exact-copy": WIDE,
    "dsf-values": WIDE, "dsf-custom": WIDE, "dsf-artwork": WIDE, "dsf-write-review": WIDE, "dsf-readonly": WIDE,
    "dsf-exact-copy": WIDE, "dff-native-before": WIDE, "dff-native-staged": WIDE, "dff-artwork": WIDE,
    "dff-write-review": WIDE, "dff-readonly": WIDE, "dff-exact-copy": WIDE, "final": WIDE,
    **{name: WIDE for name in STREAM_SCREENSHOTS}}
SECONDARY_FILE = "Secondary review.mp3"
OLDER_FILE = "Older ID3 review.mp3"
OLDER_COMPACT = "Older compact.mp3"
LAYOUT_KEYS = ("stackImplicit", "stackHeight", "stageBottom", "footerTop", "metaHeight", "metaImplicit",
               "secondaryHeight", "secondaryImplicit")
RICH_FILE = "Artist - Rich Metadata.mp3"
COPY_FILE = "Artist - Tagged Copy.mp3"
CONVERSION_FILE = "Conversion review.mp3"
MOOD_FRAME = b"TMOO\x00\x00\x00\x06\x00\x00\x03Happy"
ARCHIVE_OWNER = "org.lyro.tonewright.id3.original"
ARTISTS = ["First Artist", "Second Artist 日本語"]
TEXTS = {"TPE2": "Album Artist", "TCOM": "Composer Name", "TPOS": "2/9", "TBPM": "123", "TKEY": "Cm"}
CUSTOM = {"CATALOGNUMBER": "CAT-123", "SESSION-NOTE": "Reviewed custom value",
          "PROCESS-NOTE": "Second field edited"}


def frame_walk(data):
    """(id, body) of each frame of a leading unsynchronised ID3v2.3/2.4 tag
    without extended header, stopping at padding."""
    major, end, at, frames = data[3], tag_end(data), 10, []
    while at + 10 <= end and data[at:at + 4] != b"\0\0\0\0":
        size = synchsafe(data[at + 4:at + 8]) if major == 4 else int.from_bytes(data[at + 4:at + 8], "big")
        frames.append((data[at:at + 4].decode("latin-1"), data[at + 10:at + 10 + size]))
        at += 10 + size
    return frames


def conversion_fixture(copy):
    """The conversion fixture, rebuilt from the tagged copy: the mood frame
    appended to its tag, the audio after it unchanged."""
    end = tag_end(copy)
    body = copy[10:end] + MOOD_FRAME
    size = bytes((len(body) >> shift) & 0x7F for shift in (21, 14, 7, 0))
    return copy[:6] + size + body + copy[end:]


def id3v1(title=b"", year=b"", track=0, genre=0):
    """A 128-byte ID3v1 record; a track other than 0 takes the ID3v1.1 form."""
    record = bytearray(128)
    record[0:3] = b"TAG"
    record[3:3 + len(title[:30])] = title[:30]
    record[93:93 + len(year[:4])] = year[:4]
    record[126], record[127] = track, genre
    return bytes(record)


TRAILER = id3v1(b"Legacy title", b"1998", 7, 17)
OLDER_RECORD = id3v1(b"Older")


def unsynchronise(data):
    out = bytearray()
    for i, byte in enumerate(data):
        out.append(byte)
        if byte == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


def older_tag(front):
    """The unsynchronised ID3v2.2 tag the legacy review starts from."""
    def frame(ident, body):
        return ident + len(body).to_bytes(3, "big") + body
    frames = unsynchronise(frame(b"TT2", b"\0Legacy title") + frame(b"TP1", b"\0Legacy artist") +
                           frame(b"PIC", b"\0PNG\x03\0" + front) + frame(b"ZZZ", b"opaque\xff\xe0"))
    size = bytes((len(frames) >> shift) & 0x7F for shift in (21, 14, 7, 0))
    return b"ID3\x02\x00\x80" + size + frames


def rgb_pixels(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=30).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out) - 2, 3)]


def near(pixels, colour, tolerance):
    return bool(pixels) and all(all(abs(a - b) <= tolerance for a, b in zip(p, colour)) for p in pixels)


def tag_of(path, translate=True):
    from mutagen.id3 import ID3
    try:
        return ID3(str(path), translate=translate)
    except Exception:
        return None


def texts(tag, frame):
    found = tag.get(frame) if tag else None
    return [str(t) for t in found.text] if found is not None else None


def check_rich_tags(name, tag, check, back, front=None):
    check(f"{name}: ID3v2.4", tag is not None and tag.version[:2] == (2, 4), repr(tag.version if tag else None))
    check(f"{name}: TPE1 holds both artists", texts(tag, "TPE1") == ARTISTS, repr(texts(tag, "TPE1")))
    for frame, value in TEXTS.items():
        check(f"{name}: {frame} {value!r}", texts(tag, frame) == [value], repr(texts(tag, frame)))
    for field, value in CUSTOM.items():
        check(f"{name}: TXXX {field}", texts(tag, f"TXXX:{field}") == [value], repr(texts(tag, f"TXXX:{field}")))
    check(f"{name}: the fixture's album kept", texts(tag, "TALB") == ["Smoke"], repr(texts(tag, "TALB")))
    pictures = sorted(tag.getall("APIC") if tag else [], key=lambda p: p.type)
    wanted = ([(3, "", "image/png", front)] if front is not None else []) + [
        (4, "Back cover reviewed", "image/jpeg", back)]
    got = [(int(p.type), p.desc, p.mime, p.data) for p in pictures]
    check(f"{name}: pictures {[w[:3] for w in wanted]}", got == wanted, repr([g[:3] for g in got]))


def judge_rich(run, check):
    rj.common(run, check, phase=RICH_PHASE, checks=RICH_CHECKS)
    index = run.report.get("conversionIssueIndex")
    check("conversionIssueIndex is an integer", type(index) is int, repr(index))
    stem = run.evidence.name
    pngs = sorted(p.name for p in run.artifacts.glob(f"{stem}.*.png"))
    # ffprobe reads each screenshot once: sixty runs of it take a while.
    sizes = {p: rj.png_size(run.artifacts / p) for p in pngs}
    check(f"the {len(RICH_SCREENSHOTS) + len(REVIEW_SCREENSHOTS)} screenshots, each a PNG",
          pngs == sorted(f"{stem}.{n}.png" for n in RICH_SCREENSHOTS + tuple(REVIEW_SCREENSHOTS)) and
          None not in sizes.values(), " ".join(pngs))
    for name, size in REVIEW_SCREENSHOTS.items():
        got = sizes.get(f"{stem}.{name}.png")
        check(f"screenshot {name} is {size[0]} x {size[1]}", got == size, repr(got))
    layout = run.report.get("secondaryLayout")
    check("secondaryLayout holds its eight numbers",
          isinstance(layout, dict) and sorted(layout) == sorted(LAYOUT_KEYS) and
          all(type(v) in (int, float) for v in layout.values()), repr(layout))
    check("legacyIssueIndex is 3", run.report.get("legacyIssueIndex") == 3, repr(run.report.get("legacyIssueIndex")))

    kept = run.artifacts / "kept"
    files = {p.name: p for p in kept.iterdir()} if kept.is_dir() else {}
    read = {name: path.read_bytes() for name, path in files.items()}
    front, back = read.get("front.png", b""), read.get("back.jpg", b"")
    check("front.png is a 128 x 128 PNG of #6FE7BC", front.startswith(b"\x89PNG") and
          rj.png_size(files["front.png"]) == (128, 128) and near(rgb_pixels(files["front.png"]), (0x6F, 0xE7, 0xBC), 0))
    check("back.jpg is a 128 x 128 JPEG close to #477CE8", back.startswith(b"\xff\xd8") and
          rj.png_size(files["back.jpg"]) == (128, 128) and near(rgb_pixels(files["back.jpg"]), (0x47, 0x7C, 0xE8), 8))
    check("extracted.jpg is back.jpg byte for byte", bool(back) and read.get("extracted.jpg") == back)

    fixture = run.fixture.read_bytes()

    def backup_of(name):
        found = [n for n in read if n.startswith(name) and rj.BACKUP.search(n)]
        return read[found[0]] if len(found) == 1 else None

    check_rich_tags(RICH_FILE, tag_of(files.get(RICH_FILE, kept / RICH_FILE)), check, back)
    check(f"{RICH_FILE}: its backup is the smoke MP3", backup_of(RICH_FILE) == fixture)
    check_rich_tags(COPY_FILE, tag_of(files.get(COPY_FILE, kept / COPY_FILE)), check, back, front)

    converted = read.get(CONVERSION_FILE, b"")
    tag = tag_of(kept / CONVERSION_FILE, translate=False) if converted else None
    check("conversion: ID3v2.3", tag is not None and tag.version[:2] == (2, 3), repr(tag.version if tag else None))
    check("conversion: TPE1 joined with a slash", texts(tag, "TPE1") == ["/".join(ARTISTS)], repr(texts(tag, "TPE1")))
    frames = frame_walk(converted) if converted else []
    text_frames = [(i, b[:1]) for i, b in frames if i.startswith("T")]
    check("conversion: every text frame UTF-16", text_frames and all(e == b"\x01" for _, e in text_frames),
          repr(text_frames))
    ids = [i for i, _ in frames]
    check("conversion: two APICs, TXXX SESSION-NOTE, no TMOO",
          ids.count("APIC") == 2 and "TMOO" not in ids and
          texts(tag, "TXXX:SESSION-NOTE") == ["Reviewed custom value"], " ".join(ids))
    archives = [b for i, b in frames if i == "PRIV" and b.startswith(ARCHIVE_OWNER.encode() + b"\0")]
    check("conversion: the mood frame archived in one PRIV",
          archives == [ARCHIVE_OWNER.encode() + b"\0" + b"LYT1\x04" + MOOD_FRAME], repr(archives))
    copy = read.get(COPY_FILE, b"")
    rebuilt = conversion_fixture(copy) if copy else None
    check("conversion: its backup is the fixture rebuilt from the tagged copy",
          rebuilt is not None and backup_of(CONVERSION_FILE) == rebuilt)
    mood = [n for n, (i, _) in enumerate(frame_walk(rebuilt)) if i == "TMOO"] if rebuilt else []
    check("conversion: TMOO's frame position is conversionIssueIndex", mood == [index],
          f"{mood} against {index!r}")
    md5 = rj.audio_md5(run.fixture)
    written = [RICH_FILE, COPY_FILE, CONVERSION_FILE] + [n for n in read if n.startswith(CONVERSION_FILE) and
                                                          rj.BACKUP.search(n)]
    for name in written:
        check(f"{name}: the audio is the smoke MP3's", name in files and rj.audio_md5(files[name]) == md5)
    judge_trailer(read, files, check, converted, md5)
    judge_legacy(read, files, check, front)
    judge_mp4(read, files, check, front)
    judge_asf(read, files, check, front)
    judge_caf(read, files, check)
    judge_dsf(read, files, check, front)
    judge_dff(read, files, check, front, run.fixture)
    judge_streams(run, read, files, check)


def backups(read, name):
    """The backups of one kept file, oldest first: their names carry the time."""
    return [read[n] for n in sorted(n for n in read if n.startswith(name) and rj.BACKUP.search(n))]


def judge_trailer(read, files, check, converted, md5):
    secondary = read.get(SECONDARY_FILE, b"")
    saved = backups(read, SECONDARY_FILE)
    check("trailer: two backups", len(saved) == 2, repr(len(saved)))
    check("trailer: the first backup is the converted file and its 128-byte trailer",
          bool(converted) and saved[:1] == [converted + TRAILER])
    from mutagen.id3 import ParseID3v1
    synced = ParseID3v1(saved[1][-128:]) if len(saved) == 2 and saved[1][-128:-125] == b"TAG" else None
    check("trailer: the second backup's ID3v1.1 reads Legacy title and Legacy Artist",
          synced is not None and texts(synced, "TIT2") == ["Legacy title"] and
          texts(synced, "TPE1") == ["Legacy Artist"] and texts(synced, "TRCK") == ["7"] and
          saved[1][-3] == 0, repr(synced))
    check("trailer: the written file ends without a trailer",
          bool(secondary) and secondary[-128:-125] != b"TAG")
    check("trailer: the audio after the tag is the converted file's",
          bool(secondary) and bool(converted) and secondary[tag_end(secondary):] == converted[tag_end(converted):])
    check(f"{SECONDARY_FILE}: the audio is the smoke MP3's",
          SECONDARY_FILE in files and rj.audio_md5(files[SECONDARY_FILE]) == md5)
    tag = tag_of(files[SECONDARY_FILE], translate=False) if SECONDARY_FILE in files else None
    check("trailer: ID3v2.3", tag is not None and tag.version[:2] == (2, 3), repr(tag.version if tag else None))
    check("trailer: TIT2 Legacy title", texts(tag, "TIT2") == ["Legacy title"], repr(texts(tag, "TIT2")))
    check("trailer: TPE1 holds the Unicode artist", any("日本語" in t for t in texts(tag, "TPE1") or []),
          repr(texts(tag, "TPE1")))
    check("trailer: two APICs and TXXX SESSION-NOTE",
          tag is not None and len(tag.getall("APIC")) == 2 and
          texts(tag, "TXXX:SESSION-NOTE") == ["Reviewed custom value"])


def judge_legacy(read, files, check, front):
    secondary = read.get(SECONDARY_FILE, b"")
    tag = older_tag(front) if front else None
    audio = secondary[tag_end(secondary):] + OLDER_RECORD if secondary else None
    fixture = tag + audio if tag and audio else None
    check("legacy: the compact copy is the rebuilt ID3v2.2 file",
          fixture is not None and read.get(OLDER_COMPACT) == fixture)
    saved = backups(read, OLDER_FILE)
    check("legacy: the one backup is the rebuilt ID3v2.2 file", fixture is not None and saved == [fixture],
          repr(len(saved)))
    written = read.get(OLDER_FILE, b"")
    end = tag_end(written) if written else 0
    check("legacy: written as ID3v2.4", written[:4] == b"ID3\x04", repr(written[:5]))
    check("legacy: the source tag archived whole inside the new tag",
          tag is not None and end > 0 and written[:end].count(tag) == 1)
    check("legacy: the audio and the ID3v1 record follow unchanged", audio is not None and written[end:] == audio)
    converted = tag_of(files[OLDER_FILE]) if OLDER_FILE in files else None
    check("legacy: TIT2 Legacy title, TPE1 Legacy artist",
          texts(converted, "TIT2") == ["Legacy title"] and texts(converted, "TPE1") == ["Legacy artist"],
          f"{texts(converted, 'TIT2')!r} {texts(converted, 'TPE1')!r}")
    pictures = converted.getall("APIC") if converted else []
    check("legacy: one APIC holding front.png", bool(front) and [p.data for p in pictures] == [front],
          repr(len(pictures)))


MP4_REVIEW, MP4_EDITED = "MP4 review.m4a", "MP4 edited.m4a"
MP4_LOCALIZED, MP4_EXACT = "MP4 localized.m4a", "MP4 exact copy.m4a"
ITUNES = "----:com.apple.iTunes:"
FOREIGN_NOTE = "----:org.lyro.review:SESSION-NOTE"


def mp4_tags(path):
    from mutagen.mp4 import MP4
    try:
        return MP4(str(path)).tags or {}
    except Exception:
        return None


def freeform(tags, key):
    return [bytes(v).decode("utf-8") for v in tags[key]] if tags and key in tags else None


def judge_mp4(read, files, check, front):
    review = mp4_tags(files[MP4_REVIEW]) if MP4_REVIEW in files else None
    check("mp4: the review keeps only ffmpeg's encoder item", review is not None and sorted(review) == ["\xa9too"],
          repr(sorted(review) if review is not None else None))
    edited = mp4_tags(files[MP4_EDITED]) if MP4_EDITED in files else None
    check("mp4: ©ART holds both artists, ©nam the new title",
          edited is not None and edited.get("\xa9ART") == ["First MP4 Artist", "Second Artist 日本語"] and
          edited.get("\xa9nam") == ["Unrelated title"],
          repr((edited or {}).get("\xa9ART")) + repr((edited or {}).get("\xa9nam")))
    notes = sorted(k for k in edited or {} if k.lower().endswith(":session-note"))
    check("mp4: the three custom fields stay apart",
          notes == sorted([ITUNES + "SESSION-NOTE", ITUNES + "session-note", FOREIGN_NOTE]) and
          freeform(edited, ITUNES + "SESSION-NOTE") == ["Updated", "Second"] and
          freeform(edited, ITUNES + "session-note") == ["Case distinct"] and
          freeform(edited, FOREIGN_NOTE) == ["Foreign value"],
          repr({k: freeform(edited, k) for k in notes}))
    covers = (edited or {}).get("covr", [])
    check("mp4: one cover holding front.png", bool(front) and [bytes(c) for c in covers] == [front], repr(len(covers)))
    check("mp4: the edited file's audio is the review's",
          MP4_EDITED in files and MP4_REVIEW in files and
          rj.audio_md5(files[MP4_EDITED]) == rj.audio_md5(files[MP4_REVIEW]))
    saved = [n for n in sorted(files) if n.startswith(MP4_EDITED) and rj.BACKUP.search(n)]
    backup = mp4_tags(files[saved[0]]) if len(saved) == 1 else None
    check("mp4: the one backup holds the first custom value and no title",
          backup is not None and freeform(backup, ITUNES + "SESSION-NOTE") == ["Upper value"] and
          "\xa9nam" not in backup, repr(saved))
    written, localized = read.get(MP4_EDITED, b""), read.get(MP4_LOCALIZED, b"")
    items = written.find(b"ilst")
    language = written.find(b"data", items + 4) + 11 if items >= 0 else -1
    changed = [i for i, (a, b) in enumerate(zip(written, localized)) if a != b]
    check("mp4: the localized file differs in the first item value's language byte only, now 1",
          len(written) == len(localized) and language > 11 and changed == [language] and localized[language] == 1,
          repr(changed))
    check("mp4: the exact copy is the localized file", bool(localized) and read.get(MP4_EXACT) == localized)


WMA_REVIEW, WMA_EDITED = "WMA review.wma", "WMA edited.wma"
WMA_NOTE = "SESSION-NOTE 日本語"


def asf_tags(path):
    from mutagen.asf import ASF
    try:
        return ASF(str(path)).tags
    except Exception:
        return None


def asf_texts(tags, name):
    return [str(v) for v in tags[name]] if tags is not None and name in tags else None


def asf_picture(value):
    """(type, description, data) of a WM/Picture value."""
    data = bytes(value.value)
    kind, at = data[0], 5
    strings = []
    for _ in range(2):
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        strings.append(data[at:end].decode("utf-16-le"))
        at = end + 2
    return kind, strings[1], data[at:]


def judge_asf(read, files, check, front):
    tags = asf_tags(files[WMA_EDITED]) if WMA_EDITED in files else None
    check("wma: title, composer, part of set and both authors",
          asf_texts(tags, "Title") == ["Unrelated title"] and
          asf_texts(tags, "WM/Composer") == ["Composer 日本語"] and
          asf_texts(tags, "WM/PartOfSet") == ["2/9"] and
          asf_texts(tags, "Author") == ["First WMA Artist", "Second Artist 日本語"],
          repr({k: asf_texts(tags, k) for k in ("Title", "WM/Composer", "WM/PartOfSet", "Author")}))
    notes = [k for k in (tags.keys() if tags is not None else []) if k.lower() == WMA_NOTE.lower()]
    check("wma: one custom attribute, spelled as first entered, with both values",
          notes == [WMA_NOTE] and asf_texts(tags, WMA_NOTE) == ["Updated", "Second"],
          repr({k: asf_texts(tags, k) for k in notes}))
    pictures = [asf_picture(v) for v in (tags.get("WM/Picture", []) if tags is not None else [])]
    check("wma: one front cover described in Unicode holding front.png",
          bool(front) and pictures == [(3, "Front 日本語", front)], repr([p[:2] for p in pictures]))
    review = asf_tags(files[WMA_REVIEW]) if WMA_REVIEW in files else None
    check("wma: the review holds none of the edits", review is not None and not any(
        k in review for k in ("Title", "WM/Composer", "WM/PartOfSet", "Author", "WM/Picture", WMA_NOTE)),
          repr(sorted(review or {})))
    check("wma: the edited file's audio is the review's",
          WMA_EDITED in files and WMA_REVIEW in files and
          rj.audio_md5(files[WMA_EDITED]) == rj.audio_md5(files[WMA_REVIEW]))


CAF_REVIEW, CAF_EDITED = "CAF review.caf", "CAF edited.caf"
CAF_FLAGS, CAF_EXACT = "CAF flags.caf", "CAF exact copy.caf"


def caf_info(data):
    """The key and value pairs of a CAF file's "info" chunk, in order."""
    at = 8
    while at + 12 <= len(data):
        kind, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 12], "big")
        body = data[at + 12:at + 12 + size]
        if kind == b"info":
            words = body[4:].split(b"\0")
            count = int.from_bytes(body[:4], "big")
            return [(words[2 * i].decode(), words[2 * i + 1].decode()) for i in range(count)]
        at += 12 + size
    return []


def judge_caf(read, files, check):
    edited = read.get(CAF_EDITED, b"")
    info = caf_info(edited)
    entries = dict(info)
    check("caf: artist, composer, disc and title",
          entries.get("artist") == "First CAF Artist,Second Artist 日本語" and
          entries.get("composer") == "CAF Composer 日本語" and entries.get("DISCNUMBER") == "2/9" and
          entries.get("title") == "CAF edited title", repr(info))
    notes = [(k, v) for k, v in info if k.lower() == "session-note"]
    check("caf: the two custom keys stay apart",
          sorted(notes) == [("SESSION-NOTE", "Updated,Second"), ("Session-Note", "Case distinct")], repr(notes))
    saved = [n for n in sorted(files) if n.startswith(CAF_EDITED) and rj.BACKUP.search(n)]
    backup = dict(caf_info(read[saved[0]])) if len(saved) == 1 else {}
    check("caf: the one backup holds the first custom value", backup.get("SESSION-NOTE") == "Upper", repr(saved))
    check("caf: the edited file's audio is the review's",
          CAF_EDITED in files and CAF_REVIEW in files and
          rj.audio_md5(files[CAF_EDITED]) == rj.audio_md5(files[CAF_REVIEW]))
    flags = read.get(CAF_FLAGS, b"")
    check("caf: the flags file is the edited file with byte 7 set to 1",
          bool(edited) and flags == edited[:7] + b"\x01" + edited[8:])
    check("caf: the exact copy is the flags file", bool(flags) and read.get(CAF_EXACT) == flags)


DSF_REVIEW, DSF_EDITED = "DSF review.dsf", "DSF edited.dsf"
DSF_RESERVED, DSF_EXACT = "DSF reserved.dsf", "DSF exact copy.dsf"
DSF_LENGTH = 286812


def dsf_fixture():
    """The DSF file the report writes: mono, 2,822,400 Hz, 0x46000 bytes of
    the DSD idle pattern, no tag."""
    def u32(v):
        return v.to_bytes(4, "little")

    def u64(v):
        return v.to_bytes(8, "little")
    head = b"DSD " + u64(28) + u64(DSF_LENGTH) + u64(0)
    fmt = (b"fmt " + u64(52) + u32(1) + u32(0) + u32(1) + u32(1) + u32(2822400) + u32(1) + u64(0x230000) +
           u32(4096) + u32(0))
    data = b"data" + u64(12 + 0x46000) + b"\x69" * 0x46000
    return head + fmt + data


def judge_dsf(read, files, check, front):
    fixture = dsf_fixture()
    check("dsf: the review file is the table", len(fixture) == DSF_LENGTH and read.get(DSF_REVIEW) == fixture)
    edited = read.get(DSF_EDITED, b"")
    check("dsf: the edited file keeps bytes 28 to 286,811", edited[28:DSF_LENGTH] == fixture[28:])
    size, pointer = int.from_bytes(edited[12:20], "little"), int.from_bytes(edited[20:28], "little")
    check("dsf: size field is the length, the pointer leads to ID3",
          size == len(edited) and pointer == DSF_LENGTH and edited[pointer:pointer + 3] == b"ID3",
          f"{size} {pointer} {len(edited)}")
    from mutagen.dsf import DSF
    try:
        tag = DSF(str(files[DSF_EDITED])).tags
    except Exception:
        tag = None
    wanted = {"TIT2": ["DSF edited title"], "TCOM": ["DSF Composer 日本語"],
              "TPE1": ["First DSD Artist", "Second Artist 日本語"], "TPOS": ["2/9"],
              "TXXX:SESSION-NOTE": ["DSD Unicode 日本語"]}
    for frame, value in wanted.items():
        check(f"dsf: {frame} {value!r}", texts(tag, frame) == value, repr(texts(tag, frame)))
    pictures = [(int(p.type), p.desc, p.data) for p in (tag.getall("APIC") if tag else [])]
    check("dsf: one front cover, front.png", pictures == [(3, "DSD Front 日本語", front)],
          repr([p[:2] for p in pictures]))
    saved = backups(read, DSF_EDITED)
    before = DSF(str(kept_backup(files, DSF_EDITED))).tags if len(saved) == 1 else None
    check("dsf: the one backup is the copy before the write",
          len(saved) == 1 and saved[0][28:DSF_LENGTH] == fixture[28:] and texts(before, "TIT2") != ["DSF edited title"] and
          texts(before, "TCOM") == ["DSF Composer 日本語"] and len(before.getall("APIC")) == 1)
    md5s = {rj.audio_md5(files[n]) for n in (DSF_REVIEW, DSF_EDITED) if n in files}
    check("dsf: the DSD md5 is the review's", len(md5s) == 1 and "" not in md5s and DSF_EDITED in files, repr(md5s))
    reserved = read.get(DSF_RESERVED, b"")
    check("dsf: the reserved file is the edited file with byte 76 set to 1",
          bool(edited) and reserved == edited[:76] + b"\x01" + edited[77:])
    check("dsf: the exact copy is the reserved file", bool(reserved) and read.get(DSF_EXACT) == reserved)


DFF_REVIEW, DFF_EDITED, DFF_FUTURE, DFF_EXACT = "DFF review.dff", "DFF edited.dff", "DFF future.dff", "DFF exact.dff"
DFF_FIXTURE = "Tonewright Test - DFF Native.dff"


def dff_chunks(data, start, end):
    """The chunks between start and end of a DSDIFF file: (id, body), each
    body padded to an even length after its 12-byte header."""
    chunks = []
    while start + 12 <= end:
        size = int.from_bytes(data[start + 4:start + 12], "big")
        chunks.append((data[start:start + 4], data[start + 12:start + 12 + size]))
        start += 12 + size + (size & 1)
    return chunks


def dff_native(data):
    """The native title and artist of a DSDIFF file, read from its DIIN
    chunk: DITI and DIAR each hold a 32-bit length and the text."""
    if data[:4] != b"FRM8" or data[12:16] != b"DSD ":
        return None
    native = {}
    for chunk, body in dff_chunks(data, 16, len(data)):
        if chunk != b"DIIN":
            continue
        for sub, text in dff_chunks(body, 0, len(body)):
            key = {b"DITI": "title", b"DIAR": "artist"}.get(sub)
            if key:
                native[key] = text[4:4 + int.from_bytes(text[:4], "big")].decode("latin-1")
    return native


def dff_tags(path):
    from mutagen.dsdiff import DSDIFF
    try:
        return DSDIFF(str(path)).tags
    except Exception:
        return None


def ffprobe_tags(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist", "-of", "json",
                            str(path)], capture_output=True, text=True, timeout=30)
    try:
        return json.loads(probe.stdout).get("format", {}).get("tags", {})
    except ValueError:
        return None


def judge_dff(read, files, check, front, smoke_fixture):
    fixture_path = smoke_fixture.resolve().parent.parent / "formats" / DFF_FIXTURE
    fixture = fixture_path.read_bytes() if fixture_path.is_file() else b""
    check("dff: the review file is the formats folder's fixture", bool(fixture) and read.get(DFF_REVIEW) == fixture)
    check("dff: the fixture's native title and artist", dff_native(fixture) == {"title": "Tonewright Test",
                                                                                "artist": "Tonewright"})
    edited = read.get(DFF_EDITED, b"")
    check("dff: the edited file holds no native title or artist", dff_native(edited) == {}, repr(dff_native(edited)))
    probed = ffprobe_tags(files[DFF_EDITED]) if DFF_EDITED in files else None
    check("dff: ffprobe finds no native title or artist in the edited file",
          probed is not None and "title" not in probed and "artist" not in probed, repr(probed))
    tag = dff_tags(files[DFF_EDITED]) if DFF_EDITED in files else None
    check("dff: the ID3 chunk reads TIT2 DFF ASCII title, TPE1 DFF ASCII artist",
          texts(tag, "TIT2") == ["DFF ASCII title"] and texts(tag, "TPE1") == ["DFF ASCII artist"],
          f"{texts(tag, 'TIT2')!r} {texts(tag, 'TPE1')!r}")
    pictures = [p.data for p in tag.getall("APIC")] if tag else []
    check("dff: one APIC holding front.png", bool(front) and pictures == [front], repr(len(pictures)))
    md5s = [rj.audio_md5(files[n]) if n in files else "" for n in (DFF_REVIEW, DFF_EDITED)]
    check("dff: the DSD md5 is the review's", md5s[0] != "" and md5s[0] == md5s[1], repr(md5s))
    saved = backups(read, DFF_EDITED)
    check("dff: two backups", len(saved) == 2, repr(len(saved)))
    # Native text read twice: by ffprobe, which ignores the ID3 chunk, and by
    # a chunk walk of our own.
    paths = kept_backups(files, DFF_EDITED)
    natives = [(ffprobe_tags(p), dff_native(b)) for p, b in zip(paths, saved)]
    wanted = [{"title": "Tonewright Test", "artist": "Tonewright"},
              {"title": "DFF ASCII title", "artist": "DFF ASCII artist"}]
    first_tag = dff_tags(paths[0]) if paths else None
    check("dff: the first backup holds native Tonewright Test and ID3 DFF Unicode 日本語",
          natives[:1] == [(wanted[0], wanted[0])] and texts(first_tag, "TIT2") == ["DFF Unicode 日本語"],
          f"{natives[:1]!r} {texts(first_tag, 'TIT2')!r}")
    check("dff: the second backup holds native DFF ASCII title and DFF ASCII artist",
          natives[1:] == [(wanted[1], wanted[1])], repr(natives[1:]))
    future = read.get(DFF_FUTURE, b"")
    check("dff: the future file is the edited file with byte 29 set to 6",
          len(edited) > 29 and future == edited[:29] + b"\x06" + edited[30:])
    check("dff: the exact copy is the future file", bool(future) and read.get(DFF_EXACT) == future)


def kept_backups(files, name):
    return [files[n] for n in sorted(files) if n.startswith(name) and rj.BACKUP.search(n)]


def kept_backup(files, name):
    return next(files[n] for n in sorted(files) if n.startswith(name) and rj.BACKUP.search(n))


def judge_rich_refused_fixture(run, check):
    """A run whose ffmpeg refuses the MP4 fixture: it stops at the MP4
    review with every check before it true and no MP4 file kept."""
    rj.common(run, check, phase=36, checks=52)
    check("ok false", run.report.get("ok") is False)
    kept = run.artifacts / "kept"
    check("no MP4 file kept", kept.is_dir() and not list(kept.glob("MP4*")),
          " ".join(p.name for p in kept.glob("MP4*")))


def judge_rich_refusal(run, check):
    """A rich run refused before its first phase: a fixture that could not be
    copied, or one whose open failed. Evidence, and no check."""
    report = run.report
    check("phase 0", report.get("phase") == 0, repr(report.get("phase")))
    check("ok false", report.get("ok") is False)
    check("no check recorded", not [k for k, v in report.items() if isinstance(v, bool) and k != "ok"])
