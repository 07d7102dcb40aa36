#!/usr/bin/python3
"""Judges make_chapter_fixture.py with ffprobe, ffmpeg and mutagen: the same
bytes on two runs, both chapter representations with the titles asked for,
a strict decode, and a layout check that refuses what the report's variants
could not be seeded from."""
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import mutagen.mp4

sys.path.insert(0, str(Path(__file__).parent))
from make_chapter_fixture import contract_faults  # noqa: E402

MAKER = Path(__file__).with_name("make_chapter_fixture.py")


def probed_chapters(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return [(c["tags"]["title"], round(float(c["start_time"]), 3), round(float(c["end_time"]), 3))
            for c in json.loads(out)["chapters"]]


def main():
    failures = []

    def check(what, held):
        print(("ok   " if held else "FAIL ") + what)
        if not held:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        first, second, other = (Path(folder) / n for n in ("a.m4a", "b.m4a", "other.m4a"))
        subprocess.run([sys.executable, str(MAKER), str(first)], check=True)
        subprocess.run([sys.executable, str(MAKER), str(second)], check=True)
        subprocess.run([sys.executable, str(MAKER), str(other), "Intro", "Verse"], check=True)
        data = first.read_bytes()
        check("two runs give the same bytes", data == second.read_bytes())
        check("ffprobe reads Opening 0-3 s and Middle 3-6 s",
              probed_chapters(first) == [("Opening", 0.0, 3.0), ("Middle", 3.0, 6.0)])
        check("ffprobe reads Intro and Verse from the other fixture",
              [c[0] for c in probed_chapters(other)] == ["Intro", "Verse"])
        chapters = mutagen.mp4.MP4(str(first)).chapters
        check("mutagen reads the chapter list Opening 0 s and Middle 3 s",
              [(c.title, round(c.start, 3)) for c in chapters] == [("Opening", 0.0), ("Middle", 3.0)])
        strict = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect", "explode",
                                 "-i", str(first), "-map", "0:a:0", "-f", "null", "-"], capture_output=True)
        check("a strict decode passes", strict.returncode == 0 and not strict.stderr)
        check("the layout check holds for the fixture", contract_faults(data, b"Opening", b"Middle") == [])
        check("the other fixture holds no Opening", b"Opening" not in other.read_bytes())

        # What the layout check must refuse.
        title = data.rfind(b"Opening")
        broken = {
            "a list title renamed": data[:title] + b"Changed" + data[title + 7:],
            "a moved text sample": data[:44] + b"\x00\x00" + data[46:],
            "a cut-off movie atom": data[:-10],
            "other titles asked for": None,
        }
        for what, bytes_ in broken.items():
            faults = (contract_faults(data, b"Intro", b"Verse") if bytes_ is None
                      else contract_faults(bytes_, b"Opening", b"Middle"))
            check(f"the layout check refuses {what}", faults != [])
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
