#!/usr/bin/python3
"""make_chapter_fixture.py OUT [FIRST SECOND]: the chaptered M4A that the
chapter report checks, 6 s of a 440 Hz tone in AAC with two chapters, FIRST
0-3 s and SECOND 3-6 s ("Opening" and "Middle" unless given), written by
ffmpeg both as a Nero chapter list and as a chapter text track.

Before it leaves the file it checks the layout the report's variants rely on
and exits 1 naming what does not hold: the text samples open the media data
at byte 44 as a 16-bit length and the title, the movie atom is last and ends
with the chapter list, whose first entry's title is the last copy of FIRST in
the file, right after its length byte."""
import hashlib
import struct
import subprocess
import sys
import tempfile
from pathlib import Path


def atoms(data, start, end):
    """(type, offset, size) of the atoms between start and end."""
    found = []
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        elif size == 0:
            size = end - at
        if size < 8 or at + size > end:
            raise ValueError(f"atom {kind!r} at {at} runs past its parent")
        found.append((kind.decode("latin-1"), at, size))
        at += size
    return found


def child(data, parent, kind):
    _, at, size = parent
    inside = [a for a in atoms(data, at + 8, at + size) if a[0] == kind]
    return inside[-1] if inside else None


def contract_faults(data, first, second):
    faults = []
    try:
        top = atoms(data, 0, len(data))
    except ValueError as error:
        return [str(error)]
    kinds = [a[0] for a in top]
    if kinds[:3] != ["ftyp", "free", "mdat"] or top[2][1] != 36:
        faults.append(f"top-level atoms are {kinds}, not ftyp, free, mdat at 36")
    if kinds[-1:] != ["moov"]:
        faults.append("the movie atom is not last")
        return faults
    moov = top[-1]
    udta = child(data, moov, "udta")
    chpl = child(data, udta, "chpl") if udta else None
    if chpl is None or chpl[1] + chpl[2] != len(data):
        faults.append("the chapter list is not the last atom of the file")
        return faults
    body = data[chpl[1] + 8:chpl[1] + chpl[2]]
    # version 1: 4 bytes version and flags, 4 reserved, an 8-bit count.
    count, at, entries = body[8], 9, []
    for _ in range(count):
        length = body[at + 8]
        entries.append((chpl[1] + 8 + at + 9, body[at + 9:at + 9 + length]))
        at += 9 + length
    titles = [t for _, t in entries]
    if titles != [first, second]:
        faults.append(f"the chapter list holds {titles}")
    elif data.rfind(first) != entries[0][0] or data[entries[0][0] - 1] != len(first):
        faults.append("the last copy of the first title is not the list's first title")
    sample = data[44:46 + len(first)]
    if sample != struct.pack(">H", len(first)) + first:
        faults.append(f"byte 44 does not open the first text sample: {sample!r}")
    return faults


def main():
    if len(sys.argv) not in (2, 4):
        print(f"usage: {sys.argv[0]} OUT [FIRST SECOND]", file=sys.stderr)
        return 2
    out = Path(sys.argv[1])
    first, second = sys.argv[2:4] if len(sys.argv) == 4 else ("Opening", "Middle")
    with tempfile.TemporaryDirectory() as folder:
        meta = Path(folder) / "chapters.txt"
        meta.write_text(";FFMETADATA1\n"
                        f"[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle={first}\n"
                        f"[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle={second}\n", encoding="utf-8")
        made = Path(folder) / "chapters.m4a"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
                        "-i", str(meta), "-map", "0:a", "-map_chapters", "1", "-c:a", "aac", "-b:a", "96k", str(made)],
                       check=True)
        data = made.read_bytes()
    faults = contract_faults(data, first.encode(), second.encode())
    for fault in faults:
        print(f"{out}: {fault}", file=sys.stderr)
    if faults:
        return 1
    out.write_bytes(data)
    print(f"{out}: {len(data)} bytes, sha256 {hashlib.sha256(data).hexdigest()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
