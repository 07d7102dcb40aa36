"""The rich report's last reviews, judged from the kept files: the seven
elementary streams (an ID3v2.3 tag in front of the fixture's own bytes, three
backups of the writes before it) and the two TAK files (a copy that only grew
at its end and still decodes to the builder's PCM), read with mutagen,
ffprobe and ffmpeg; and the playback rows the run recorded."""
import json
import subprocess

import report_judges as rj
from make_rich_fixtures import ELEMENTARY, TAK, decode, tak_decoded

ELEMENTARY_NAMES = [e[0] for e in ELEMENTARY]
TAK_NAMES = [t[0] for t in TAK]
STREAM_SCREENSHOTS = tuple(f"elementary-{kind}-{n}" for n in range(len(ELEMENTARY_NAMES))
                           for kind in ("artwork", "conversion", "id3v1")) + tuple(
    f"tak-{kind}-{n}" for n in range(len(TAK_NAMES)) for kind in ("artwork", "write"))
ELEMENTARY_KEYS = ("richCapabilities", "copyOriginalAndRichReadback", "loadedArtwork", "conversionDraftFrozen",
                   "conversionForcedReview", "conversionBackupAndRichReadback", "secondaryForcedReview",
                   "secondarySyncReadbackAndBackup", "secondaryRemovalAndOriginal")
TAK_KEYS = ("richCapabilities", "copyAndNativeBytes", "writeReview", "writeBackupAndRich", "removeArtworkBackup")
RAW_TEXTS = {"TIT2": ["Raw title"], "TPE1": ["Raw artist"], "TCOM": ["Raw Composer 日本語"],
             "TXXX:RAW-NOTE": ["Raw Unicode 日本語"]}
TAK_TAGS = {"title": "TAK edited title", "composer": "TAK Composer 日本語", "tak-note": "TAK Unicode 日本語"}
ROCK = 17


def synchsafe(data):
    return (data[0] << 21) | (data[1] << 14) | (data[2] << 7) | data[3]


def tag_end(data):
    """Where the audio starts behind a leading ID3v2 tag (its footer too)."""
    if data[:3] != b"ID3" or len(data) < 10:
        return 0
    return 10 + synchsafe(data[6:10]) + (10 if data[5] & 0x10 else 0)


def backups(read, name):
    """The backups of one kept file, oldest first: their names carry the time."""
    return [read[n] for n in sorted(n for n in read if n.startswith(name) and rj.BACKUP.search(n))]


def trailer(data):
    """(title, artist, genre) of an ID3v1 record at the end, else None."""
    record = data[-128:]
    if len(record) < 128 or record[:3] != b"TAG":
        return None
    return record[3:33].rstrip(b"\0 "), record[33:63].rstrip(b"\0 "), record[127]


def probe_ms(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, timeout=60).stdout.strip()
    try:
        return float(out) * 1000
    except ValueError:
        return None


def probe_tags(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", str(path)],
                         capture_output=True, text=True, timeout=60).stdout
    try:
        tags = json.loads(out).get("format", {}).get("tags", {})
    except ValueError:
        return {}
    return {k.lower(): v for k, v in tags.items()}


def check_rows(report, key, names, formats_dir, with_format, check):
    rows = report.get(key)
    check(f"{key}: {len(names)} rows in fixture order",
          isinstance(rows, list) and [r.get("file") for r in rows if isinstance(r, dict)] == names, repr(rows))
    for row in rows if isinstance(rows, list) else []:
        if not isinstance(row, dict):
            continue
        name = row.get("file", "?")
        wanted = {"file", "decodedBuffers", "duration"} | ({"format"} if with_format else set())
        check(f"{key} {name}: keys {sorted(wanted)}", set(row) == wanted, repr(sorted(row)))
        buffers, duration = row.get("decodedBuffers"), row.get("duration")
        check(f"{key} {name}: decodedBuffers an integer of at least 1", type(buffers) is int and buffers >= 1,
              repr(buffers))
        probed = probe_ms(formats_dir / name)
        check(f"{key} {name}: duration an integer within 10 % of ffprobe's",
              type(duration) is int and probed is not None and abs(duration - probed) <= probed / 10,
              f"{duration!r} against {probed!r}")


def judge_elementary(run, read, files, formats_dir, check, count=len(ELEMENTARY_NAMES)):
    from mutagen.id3 import ID3
    for n, name in enumerate(ELEMENTARY_NAMES[:count]):
        suffix = name.rsplit(".", 1)[1]
        source, edited = f"raw-source-{n}.{suffix}", f"raw-edited-{n}.{suffix}"
        fixture = (formats_dir / name).read_bytes() if (formats_dir / name).is_file() else None
        check(f"{source} is its fixture", fixture is not None and read.get(source) == fixture)
        data = read.get(edited, b"")
        end = tag_end(data)
        check(f"{edited}: an ID3v2.3 tag, then the fixture's bytes, no ID3v1",
              end > 0 and data[3] == 3 and data[end:] == fixture and trailer(data) is None)
        try:
            tag = ID3(str(files[edited]))
        except Exception:
            tag = None
        for frame, value in RAW_TEXTS.items():
            found = tag.get(frame) if tag else None
            got = [str(t) for t in found.text] if found is not None else None
            check(f"{edited}: {frame} {value!r}", got == value, repr(got))
        genres = tag.get("TCON").genres if tag and tag.get("TCON") else None
        check(f"{edited}: TCON Rock", genres == ["Rock"], repr(genres))
        check(f"{edited}: one APIC", tag is not None and len(tag.getall("APIC")) == 1)
        saved = backups(read, edited)
        check(f"{edited}: three backups", len(saved) == 3, repr(len(saved)))
        if len(saved) != 3:
            continue
        check(f"{edited}: the first backup is ID3v2.4", saved[0][:4] == b"ID3\x04")
        check(f"{edited}: the second is ID3v2.3 without a trailer",
              saved[1][:4] == b"ID3\x03" and trailer(saved[1]) is None)
        check(f"{edited}: the third's ID3v1 reads Raw title, Raw artist, genre 17",
              trailer(saved[2]) == (b"Raw title", b"Raw artist", ROCK), repr(trailer(saved[2])))


def judge_tak(run, read, files, formats_dir, check, count=len(TAK_NAMES)):
    from mutagen.apev2 import APEv2, BINARY
    front = read.get("front.png", b"")
    for n, name in enumerate(TAK_NAMES[:count]):
        source, copy = f"tak-source-{n}.tak", f"tak-copy-{n}.tak"
        fixture = (formats_dir / name).read_bytes() if (formats_dir / name).is_file() else None
        check(f"{source} is its fixture", fixture is not None and read.get(source) == fixture)
        data = read.get(copy, b"")
        check(f"{copy} begins with all of the fixture", bool(fixture) and len(data) > len(fixture) and
              data.startswith(fixture))
        check(f"{copy} decodes to the builder's PCM under crccheck+explode",
              copy in files and decode(files[copy], "-err_detect", "crccheck+explode") == tak_decoded(name))
        tags = probe_tags(files[copy]) if copy in files else {}
        for key, value in TAK_TAGS.items():
            check(f"{copy}: ffprobe reads {key} {value!r}", tags.get(key) == value, repr(tags.get(key)))
        try:
            items = APEv2(str(files[copy]))
        except Exception:
            items = None
        check(f"{copy}: APEv2 holds no binary item",
              items is not None and not [k for k, v in items.items() if v.kind == BINARY])
        saved = [n2 for n2 in sorted(files) if n2.startswith(copy) and rj.BACKUP.search(n2)]
        tags_of = []
        for path in saved:
            try:
                tags_of.append(APEv2(str(files[path])))
            except Exception:
                tags_of.append(None)
        check(f"{copy}: two backups", len(tags_of) == 2, repr(len(tags_of)))
        if len(tags_of) != 2:
            continue
        pictures = [[v.value for v in t.values() if v.kind == BINARY] if t else [] for t in tags_of]
        check(f"{copy}: both backups hold the picture ending in front.png",
              all(len(p) == 1 and bool(front) and p[0].endswith(front) for p in pictures))
        titles = [str(t.get("Title")) if t and t.get("Title") else None for t in tags_of]
        check(f"{copy}: only the second backup has the new title",
              titles[0] != TAK_TAGS["title"] and titles[1] == TAK_TAGS["title"], repr(titles))


def judge_streams(run, read, files, check):
    formats_dir = run.fixture.parent.parent / "formats"
    judge_elementary(run, read, files, formats_dir, check)
    check_rows(run.report, "elementaryNativePlayback", ELEMENTARY_NAMES, formats_dir, True, check)
    judge_tak(run, read, files, formats_dir, check)
    check_rows(run.report, "takNativePlayback", TAK_NAMES, formats_dir, False, check)


def judge_rich_missing_tak(run, check):
    """A formats folder without the second TAK file: the run ends at phase 86
    of the first TAK variant with every elementary and first-TAK check true."""
    report = run.report
    check("phase 86", report.get("phase") == 86, repr(report.get("phase")))
    check("ok false", report.get("ok") is False)
    wanted = [f"elementary_{n}_{k}" for n in range(len(ELEMENTARY_NAMES)) for k in ELEMENTARY_KEYS] + [
        f"tak_0_{k}" for k in TAK_KEYS] + ["allElementaryVariantsVerified"]
    check(f"the {len(wanted)} elementary and tak_0_ checks true", all(report.get(k) is True for k in wanted),
          " ".join(k for k in wanted if report.get(k) is not True))
    check("no tak_1_ check", not [k for k in report if k.startswith("tak_1_")])
    check("TMPDIR is empty after the run", not run.leftover, " ".join(run.leftover))
    kept = run.artifacts / "kept"
    files = {p.name: p for p in kept.iterdir()} if kept.is_dir() else {}
    read = {name: path.read_bytes() for name, path in files.items()}
    formats_dir = run.fixture.parent.parent / "formats"
    judge_tak(run, {k: v for k, v in read.items()}, files, formats_dir, check, count=1)
