"""The MP4 half of the chapter run, judged from outside: the fixture beside
the evidence, the seeded variants and the three copies the run kept, read
with mutagen, ffprobe, ffmpeg and a box walk of our own that follows the
chapter text track through its stsz, stsc, stco and stts."""
import json
import struct
import subprocess

import report_judges as rj
from make_chapter_fixture import atoms, child

CHAPTER_CHECKS = 49
MP4_SCREENSHOTS = (
    "mp4-hierarchy", "mp4-text-samples", "mp4-timeline", "mp4-disagreement", "mp4-disagreement-list",
    "mp4-rebuild-review", "mp4-rebuilt-copy", "mp4-malformed-review", "mp4-malformed-recovered",
    "mp4-damaged-text-samples", "mp4-track-rebuild-review", "mp4-rebuilt-text-track", "mp4-title-edit-review",
    "mp4-edited-titles-copy")
# Where the fixture's layout puts the seeded bytes: the list's first title
# and its length byte, and the first text sample's text.
LIST_TITLE_AT = 74964
MOVIE_AT = 72588
TEXT_BYTE_AT = 44
FIXTURE_SIZE = 74986
REVIEWED = "Opening \u2014 Reviewed"
TWO_CHAPTERS = [("Opening", 0.0, 3.0), ("Middle", 3.0, 6.0)]
EDITED = [(REVIEWED, 0.0, 2.0), ("Inserted", 2.0, 4.0), ("Mid", 4.0, 6.0)]


def box(data, parent, *path):
    for kind in path:
        parent = child(data, parent, kind) if parent else None
    return parent


def body(data, found):
    _, at, size = found
    return data[at + 8:at + size]


def text_track(data):
    """The text samples of the one text track as (title, start, end) in
    seconds, read through the track's own sample tables; None without one."""
    moov = [a for a in atoms(data, 0, len(data)) if a[0] == "moov"]
    tracks = []
    for trak in (a for a in atoms(data, moov[0][1] + 8, moov[0][1] + moov[0][2]) if a[0] == "trak") if moov else []:
        hdlr = box(data, trak, "mdia", "hdlr")
        if hdlr and body(data, hdlr)[8:12] == b"text":
            tracks.append(trak)
    if len(tracks) != 1:
        return None
    mdhd = body(data, box(data, tracks[0], "mdia", "mdhd"))
    scale = struct.unpack(">I", mdhd[20:24] if mdhd[0] == 1 else mdhd[12:16])[0]
    stbl = box(data, tracks[0], "mdia", "minf", "stbl")
    stsz, stsc, stts = (body(data, box(data, stbl, k)) for k in ("stsz", "stsc", "stts"))
    fixed, count = struct.unpack(">II", stsz[4:12])
    sizes = [fixed] * count if fixed else list(struct.unpack(f">{count}I", stsz[12:12 + 4 * count]))
    co = box(data, stbl, "stco") or box(data, stbl, "co64")
    chunks = body(data, co)
    wide = co[0] == "co64"
    n = struct.unpack(">I", chunks[4:8])[0]
    offsets = list(struct.unpack(f">{n}{'Q' if wide else 'I'}", chunks[8:8 + n * (8 if wide else 4)]))
    runs = [struct.unpack(">III", stsc[8 + 12 * i:20 + 12 * i]) for i in range(struct.unpack(">I", stsc[4:8])[0])]
    places = []
    for index, offset in enumerate(offsets, start=1):
        per_chunk = [r[1] for r in runs if r[0] <= index][-1]
        for _ in range(per_chunk):
            if len(places) < len(sizes):
                places.append((offset, sizes[len(places)]))
                offset += places[-1][1]
    durations = []
    for i in range(struct.unpack(">I", stts[4:8])[0]):
        repeat, delta = struct.unpack(">II", stts[8 + 8 * i:16 + 8 * i])
        durations += [delta] * repeat
    samples, start = [], 0
    for (offset, size), duration in zip(places, durations):
        sample = data[offset:offset + size]
        length = struct.unpack(">H", sample[:2])[0] if size >= 2 else 0
        try:
            title = sample[2:2 + length].decode("utf-8")
        except UnicodeDecodeError:
            title = None
        samples.append((title, round(start / scale, 3), round((start + duration) / scale, 3)))
        start += duration
    return samples


def chapter_list(data):
    """The raw body of moov/udta/chpl, or None."""
    moov = [a for a in atoms(data, 0, len(data)) if a[0] == "moov"]
    found = box(data, moov[0], "udta", "chpl") if moov else None
    return body(data, found) if found else None


def mutagen_chapters(path):
    from mutagen.mp4 import MP4
    try:
        return [(c.title, round(c.start, 3)) for c in MP4(str(path)).chapters]
    except Exception as error:
        return repr(error)


def probed_chapters(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", str(path)],
                         capture_output=True, text=True, timeout=60)
    if out.returncode:
        return None
    return [(c.get("tags", {}).get("title"), round(float(c["start_time"]), 3), round(float(c["end_time"]), 3))
            for c in json.loads(out.stdout).get("chapters", [])]


def strict_decode(path):
    done = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect", "explode", "-i", str(path),
                           "-map", "0:a:0", "-f", "null", "-"], capture_output=True, timeout=60)
    return done.returncode == 0 and not done.stderr.strip()


def differing(a, b):
    return [i for i in range(min(len(a), len(b))) if a[i] != b[i]] if len(a) == len(b) else None


def read_walk(data):
    try:
        return text_track(data)
    except (struct.error, ValueError, IndexError) as error:
        return repr(error)


def judge_fixture(run, check):
    fixture = run.artifacts / "chapters.m4a"
    data = fixture.read_bytes() if fixture.exists() else b""
    check("chapters.m4a keeps its SHA-256", bool(data) and rj.sha256(fixture) == run.chapter_fixture_before)
    return data


def judge_mp4_chapters(run, check):
    rj.common(run, check, phase=25, checks=CHAPTER_CHECKS)
    rj.screenshots(run, check, {**rj.CHAPTER_ID3_SCREENSHOTS, **{n: rj.CHAPTER_WIDE for n in MP4_SCREENSHOTS},
                                "final": rj.CHAPTER_WIDE})
    rj.judge_chapter_id3_files(run, check)
    fixture = judge_fixture(run, check)
    check(f"the fixture is {FIXTURE_SIZE} bytes with its movie atom at {MOVIE_AT}",
          len(fixture) == FIXTURE_SIZE and fixture[MOVIE_AT + 4:MOVIE_AT + 8] == b"moov")
    walk = read_walk(fixture)
    check("box walk: the fixture's text track reads Opening 0-3 and Middle 3-6", walk == TWO_CHAPTERS, repr(walk))
    files = rj.kept_files(run)

    def kept(name):
        path = files.get(name)
        check(f"{name} was kept", path is not None, " ".join(sorted(files)))
        return path.read_bytes() if path else b""

    # Each variant differs from the fixture only where it was seeded.
    variants = {
        # "Changed" over "Opening": the fourth letter, "n", is shared.
        "MP4 chapter disagreement.m4a": ([LIST_TITLE_AT + i for i in (0, 1, 2, 4, 5, 6)],
                                         {LIST_TITLE_AT: b"Changed"}),
        "MP4 malformed list.m4a": ([LIST_TITLE_AT - 1], {LIST_TITLE_AT - 1: b"\xfa"}),
        "MP4 damaged text track.m4a": ([TEXT_BYTE_AT], {TEXT_BYTE_AT: b"\x7f"}),
    }
    sources = {}
    for name, (where, seeded) in variants.items():
        data = sources[name] = kept(name)
        got = differing(data, fixture)
        check(f"{name} differs from the fixture at {where} only", got == where, repr(got))
        check(f"{name} holds the seeded bytes",
              all(data[at:at + len(b)] == b for at, b in seeded.items()))
        check(f"ffmpeg: {name} decodes strictly", files.get(name) is not None and strict_decode(files[name]))
        got = probed_chapters(files[name]) if name in files else None
        check(f"ffprobe: {name} reads two chapters", got is not None and len(got) == 2, repr(got))
        # ffmpeg takes the titles from the text track where it can read it: the
        # disagreement still says "Opening", the damaged sample falls back to
        # the list's "Opening".
        if name != "MP4 malformed list.m4a":
            check(f"ffprobe: {name} names its first chapter Opening", bool(got) and got[0][0] == "Opening", repr(got))
    fixture_md5 = rj.audio_md5(run.artifacts / "chapters.m4a")
    # Each copy, its source and what it must read back.
    copies = {
        "MP4 rebuilt copy.m4a": ("MP4 chapter disagreement.m4a", TWO_CHAPTERS),
        "MP4 recovered list.m4a": ("MP4 malformed list.m4a", TWO_CHAPTERS),
        "MP4 rebuilt text track.m4a": ("MP4 damaged text track.m4a", TWO_CHAPTERS),
        "MP4 edited chapter titles.m4a": (None, EDITED),
    }
    for name, (source, chapters) in copies.items():
        data = kept(name)
        path = files.get(name)
        origin = sources[source] if source else fixture
        check(f"{name} keeps its source's bytes up to the movie atom",
              len(data) > MOVIE_AT and len(origin) > MOVIE_AT and data[:MOVIE_AT] == origin[:MOVIE_AT])
        check(f"ffmpeg: {name} decodes strictly", path is not None and strict_decode(path))
        check(f"ffmpeg: {name} keeps the fixture's audio", path is not None and rj.audio_md5(path) == fixture_md5)
        walk = read_walk(data)
        titles = [c[0] for c in chapters]
        if name == "MP4 rebuilt text track.m4a":
            check("box walk: the rebuilt text track's first sample reads Opening again",
                  isinstance(walk, list) and walk[:1] and walk[0][0] == "Opening", repr(walk))
            check("the rebuilt text track keeps the chapter list unchanged",
                  chapter_list(data) is not None and chapter_list(data) == chapter_list(fixture))
            continue
        check(f"box walk: {name}'s text track reads {titles}",
              isinstance(walk, list) and [(t, s) for t, s, _ in walk] == [(t, s) for t, s, _ in chapters],
              repr(walk))
        got = mutagen_chapters(path) if path else None
        check(f"mutagen: {name} reads {titles}", got == [(t, s) for t, s, _ in chapters], repr(got))
        got = probed_chapters(path) if path else None
        check(f"ffprobe: {name} reads {chapters}", got == chapters, repr(got))


def judge_mp4_chapters_other(run, check):
    """A fixture with other titles: the first check records its six readings,
    then the disagreement cannot be seeded and nothing is written."""
    report = run.report
    check("phase 17", report.get("phase") == 17, repr(report.get("phase")))
    check("mp4ChapterModelsDistinguished true", report.get("mp4ChapterModelsDistinguished") is True)
    check("mp4TextSamplesReadFromMedia false", report.get("mp4TextSamplesReadFromMedia") is False)
    rj.screenshots(run, check, {**rj.CHAPTER_ID3_SCREENSHOTS, "mp4-hierarchy": rj.CHAPTER_WIDE,
                                "mp4-text-samples": rj.CHAPTER_WIDE, "mp4-timeline": rj.CHAPTER_WIDE,
                                "final": rj.CHAPTER_WIDE})
    fixture = judge_fixture(run, check)
    check("the fixture holds no Opening", bool(fixture) and b"Opening" not in fixture)
    files = rj.kept_files(run)
    check("no MP4 file was written in the report's folder", not any(n.endswith(".m4a") for n in files),
          " ".join(sorted(files)))
