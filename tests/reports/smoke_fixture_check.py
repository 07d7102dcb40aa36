#!/usr/bin/python3
"""Judges make_smoke_fixture with ffmpeg, ffprobe and mutagen: the decoded
sample count for 8 and 5 seconds, the peak level, an ID3v2.4 tag holding the
album "Smoke" alone, and the same bytes on two runs."""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import mutagen.id3

MAKER = Path(__file__).with_name("make_smoke_fixture")


def decoded_samples(path):
    channels = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels",
         "-of", "default=nw=1:nk=1", str(path)], check=True, capture_output=True, text=True).stdout
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "s16le", "-"],
                         check=True, capture_output=True).stdout
    return len(pcm) // (2 * int(channels))


def peak_db(path):
    err = subprocess.run(["ffmpeg", "-nostdin", "-i", str(path), "-af", "volumedetect", "-f", "null", "-"],
                         check=True, capture_output=True, text=True).stderr
    return float(re.search(r"max_volume: (-?[0-9.]+) dB", err).group(1))


def main():
    failures = []

    def check(what, held):
        print(("ok   " if held else "FAIL ") + what)
        if not held:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        first, second, short = (Path(folder) / n for n in ("a.mp3", "b.mp3", "short.mp3"))
        subprocess.run([str(MAKER), str(first)], check=True)
        subprocess.run([str(MAKER), str(second), "8"], check=True)
        subprocess.run([str(MAKER), str(short), "5"], check=True)
        check("two runs give the same bytes", first.read_bytes() == second.read_bytes())
        check("352,800 samples decoded", decoded_samples(first) == 352800)
        check("220,500 samples decoded with SECONDS 5", decoded_samples(short) == 220500)
        check("peak at -18.5 dBFS", peak_db(first) == -18.5)
        tag = mutagen.id3.ID3(str(first))
        check("an ID3v2.4 tag", tag.version == (2, 4, 0))
        check("TALB alone", sorted(tag.keys()) == ["TALB"])
        check('the album is "Smoke"', list(tag["TALB"].text) == ["Smoke"])
        refused = subprocess.run([str(MAKER), str(Path(folder) / "x.mp3"), "five"], capture_output=True)
        check("a SECONDS that is no number is refused", refused.returncode == 2)
    print(f"{8 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
