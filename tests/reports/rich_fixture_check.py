#!/usr/bin/python3
"""Judges make_rich_fixtures.py with ffprobe, ffmpeg and mutagen: the same
bytes on two runs; the DSDIFF file's size, version, stream and native text;
each elementary stream's codec, rate, channels and length, tag-free and
decoding strictly; both TAK files decoding bit-exactly to the builder's PCM
under CRC checks, refusing a damaged frame, and decoding the same with an
APEv2 tag and picture appended."""
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from mutagen.apev2 import APEv2, APEValue, BINARY

sys.path.insert(0, str(Path(__file__).parent))
import make_rich_fixtures as maker  # noqa: E402

MAKER = Path(__file__).with_name("make_rich_fixtures.py")

# file name: codec, sample rate, channels, bits ffprobe reports (None: not checked)
EXPECTED_ELEMENTARY = {
    "Tonewright Test - MP2.mp2": ("mp2", 44100, 2, None),
    "Tonewright Test - MP2 MPEG2.mp2": ("mp2", 24000, 1, None),
    "Tonewright Test - AC3.ac3": ("ac3", 44100, 1, None),
    "Tonewright Test - AC3 48k.ac3": ("ac3", 48000, 1, None),
    "Tonewright Test - EAC3.eac3": ("eac3", 48000, 1, None),
    "Tonewright Test - TTA PCM16.tta": ("tta", 44100, 1, "16"),
    "Tonewright Test - TTA PCM24.tta": ("tta", 44100, 1, "24"),
}


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    data = json.loads(out)
    return data["streams"][0], data["format"]


def strict_decode(path):
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect", "explode", "-i", str(path),
                          "-map", "0:a:0", "-f", "null", "-"], capture_output=True)
    return run.returncode == 0 and not run.stderr


def tak_pcm(path, depth):
    """The PCM ffmpeg decodes with every CRC checked, or None on any error."""
    codec = "pcm_s16le" if depth == 16 else "pcm_s24le"
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck+explode", "-i", str(path),
                          "-map", "0:a:0", "-c:a", codec, "-f", codec[4:], "-"], capture_output=True)
    return run.stdout if run.returncode == 0 and not run.stderr else None


def seconds(value):
    return round(float(value), 3)


def main():
    failures = []

    def check(what, held, detail=""):
        print(("ok   " if held else "FAIL ") + what + (f" ({detail})" if detail and not held else ""))
        if not held:
            failures.append(what)

    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch)
        first, second = root / "formats", root / "again"
        for folder in (first, second):
            subprocess.run([sys.executable, str(MAKER), str(folder)], check=True)
        names = sorted(p.name for p in first.iterdir())
        check("ten files", len(names) == 10, " ".join(names))
        check("two runs give the same bytes",
              all((first / n).read_bytes() == (second / n).read_bytes() for n in names))

        dff = first / maker.DFF_NAME
        data = dff.read_bytes()
        check("the DSDIFF file is 705,800 bytes", len(data) == 705800, str(len(data)))
        check("FVER 1.5.0.0 comes first", data[12:32] == b"DSD FVER" + bytes(7) + b"\x04\x01\x05\x00\x00")
        check("no ID3 chunk", b"ID3 " not in data)
        stream, form = probe(dff)
        check("ffprobe reads dsd_msbf at 352,800 Hz in 2 channels",
              (stream["codec_name"], stream["sample_rate"], stream["channels"]) == ("dsd_msbf", "352800", 2),
              str(stream))
        check("ffprobe reads 1.000 s", seconds(form["duration"]) == 1.0, form["duration"])
        tags = form.get("tags", {})
        check('ffprobe reads the native title "Tonewright Test" and artist "Tonewright"',
              (tags.get("title"), tags.get("artist")) == ("Tonewright Test", "Tonewright"), str(tags))
        check("the DSDIFF file decodes strictly", strict_decode(dff))

        for name, (codec, rate, channels, bits) in EXPECTED_ELEMENTARY.items():
            path = first / name
            stream, form = probe(path)
            check(f"{name}: {codec} at {rate} Hz in {channels} channel(s)",
                  (stream["codec_name"], int(stream["sample_rate"]), stream["channels"]) == (codec, rate, channels),
                  str(stream))
            if bits:
                check(f"{name}: {bits} bits", stream.get("bits_per_raw_sample") == bits, str(stream))
            check(f"{name}: about 3 s", abs(float(form["duration"]) - 3.0) < 0.05, form["duration"])
            raw = path.read_bytes()
            check(f"{name}: no tag", not form.get("tags") and not raw.startswith(b"ID3") and b"APETAGEX" not in raw
                  and raw[-128:-125] != b"TAG", str(form.get("tags")))
            check(f"{name}: decodes strictly", strict_decode(path))

        png = root / "front.png"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1",
                        str(png)], check=True)
        picture = b"front.png\0" + png.read_bytes()
        for name, length, rate, depth, channels, last in maker.TAK:
            path = first / name
            data = path.read_bytes()
            _, pcm = maker.build_tak(length, rate, depth, channels, last)
            check(f"{name}: decodes bit-exactly under CRC checks", tak_pcm(path, depth) == pcm)
            stream, form = probe(path)
            check(f"{name}: ffprobe reads {length}.000 s, {rate} Hz, {channels} channel(s), {depth} bits",
                  (seconds(form["duration"]), int(stream["sample_rate"]), stream["channels"],
                   stream.get("bits_per_raw_sample")) == (float(length), rate, channels, str(depth)),
                  f"{form['duration']} {stream}")
            # A last-frame block is type 7 with 11 bytes, among the blocks before the end block.
            check(f"{name}: {'a' if last else 'no'} last-frame block",
                  (b"\x07\x0b\x00\x00" in data[:data.index(b"\x00\x00\x00\x00", 4)]) == last)
            damaged = root / f"damaged {name}"
            middle = len(data) // 2
            damaged.write_bytes(data[:middle] + bytes([data[middle] ^ 0x10]) + data[middle + 1:])
            check(f"{name}: a flipped bit fails the CRC check", tak_pcm(damaged, depth) is None)
            tagged = root / f"tagged {name}"
            shutil.copyfile(path, tagged)
            tag = APEv2()
            tag["Title"] = "Tagged"
            tag["Cover Art (Front)"] = APEValue(picture, BINARY)
            tag.save(str(tagged))
            check(f"{name}: the tag is appended", tagged.read_bytes().startswith(data)
                  and len(tagged.read_bytes()) > len(data))
            check(f"{name}: with an APEv2 tag and picture it decodes the same", tak_pcm(tagged, depth) == pcm)
            check(f"{name}: ffprobe reads the appended title",
                  probe(tagged)[1].get("tags", {}).get("Title") == "Tagged")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
