#!/usr/bin/python3
"""Makes the rich report's "formats" folder in FOLDER (the folder beside the
smoke MP3's folder): a DSDIFF file with native text, seven elementary streams
and two TAK files, none carrying a tag. Every file is then decoded by ffmpeg
(the TAK files under CRC checks, to the builder's own PCM); a file that fails
ends the maker with 1, so no run starts on it.

ffmpeg encodes the elementary streams bit-exactly and without metadata (its
TTA muxer otherwise ends in an APEv2 encoder tag). Nothing in Debian encodes
DSDIFF or TAK: the DSDIFF file comes from the format kit's writer, and the
TAK files from the builder below, which writes real frames in the simplest
form a TAK decoder reads: every residual stored verbatim under one code
width, so no prediction and no escape is needed.

Usage: make_rich_fixtures.py FOLDER
"""
import hashlib
import math
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from make_format_fixtures import DSD_RATE, PREFIX, ffmpeg, write_dsdiff  # noqa: E402

DFF_NAME = f"{PREFIX}DFF Native.dff"
DFF_TITLE = "Tonewright Test"
DFF_ARTIST = "Tonewright"
DSD_IDLE = 0x69

# file name, sample rate, ffmpeg output options
ELEMENTARY = [
    (f"{PREFIX}MP2.mp2", 44100, ["-ac", "2", "-c:a", "mp2", "-b:a", "192k", "-f", "mp2"]),
    (f"{PREFIX}MP2 MPEG2.mp2", 24000, ["-ac", "1", "-c:a", "mp2", "-b:a", "64k", "-f", "mp2"]),
    (f"{PREFIX}AC3.ac3", 44100, ["-c:a", "ac3", "-f", "ac3"]),
    (f"{PREFIX}AC3 48k.ac3", 48000, ["-c:a", "ac3", "-f", "ac3"]),
    (f"{PREFIX}EAC3.eac3", 48000, ["-c:a", "eac3", "-f", "eac3"]),
    (f"{PREFIX}TTA PCM16.tta", 44100, ["-c:a", "tta", "-sample_fmt", "s16", "-f", "tta"]),
    (f"{PREFIX}TTA PCM24.tta", 44100, ["-c:a", "tta", "-sample_fmt", "s32", "-f", "tta"]),
]

# file name, seconds, sample rate, bits, channels, whether a last-frame block is written
TAK = [
    (f"{PREFIX}TAK 2_2_0.tak", 3, 44100, 16, 2, True),
    (f"{PREFIX}TAK No Last Frame.tak", 2, 48000, 24, 1, False),
]

TAK_FRAME = 4096
TAK_FRAME_TYPE_4096 = 4
TAK_CODEC_MONO_STEREO = 2
TAK_ENCODER_VERSION = 0x020200  # 2.2.0
# The residual code whose plain width holds every sample without escaping:
# 17 bits for 16-bit audio, 25 bits for 24-bit.
TAK_RESIDUAL_MODE = {16: 31, 24: 47}


def write_dff_native(path):
    """1 s of DSD silence (the idle pattern) in both channels, titled and
    attributed natively; 705,800 bytes."""
    write_dsdiff(path, bytes([DSD_IDLE]) * (DSD_RATE // 8), DFF_TITLE, DFF_ARTIST)


def make_elementary(folder):
    for name, rate, options in ELEMENTARY:
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:duration=3:sample_rate={rate}",
               "-fflags", "+bitexact", "-flags:a", "+bitexact", "-map_metadata", "-1", *options,
               str(folder / name))


class Bits:
    """An LSB-first bit writer, as the TAK bitstream reads."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, width, value):
        self.value |= (value & ((1 << width) - 1)) << self.count
        self.count += width

    def align(self):
        self.count = (self.count + 7) // 8 * 8

    def bytes(self):
        self.align()
        return self.value.to_bytes(self.count // 8, "little")


def crc24(data):
    """CRC-24 of OpenPGP, stored little-endian behind what it covers."""
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc.to_bytes(3, "little")


def checked(data):
    return data + crc24(data)


def stream_info(bits, total, rate, depth, channels):
    bits.put(6, TAK_CODEC_MONO_STEREO)
    bits.put(4, 0)  # profile
    bits.put(4, TAK_FRAME_TYPE_4096)
    bits.put(35, total)
    bits.put(3, 0)  # integer PCM
    bits.put(18, rate - 6000)
    bits.put(5, depth - 8)
    bits.put(4, channels - 1)
    bits.put(1, 0)  # no channel layout


def tak_pcm(seconds, rate, depth, channels):
    """A 440 Hz sine at half scale, the same in every channel, as a list of
    channels of integers."""
    amplitude = (1 << (depth - 1)) // 2
    samples = [round(amplitude * math.sin(2 * math.pi * 440 * n / rate)) for n in range(seconds * rate)]
    return [samples] * channels


def zigzag(value):
    return (value << 1) if value >= 0 else ((-value << 1) - 1)


def tak_frame(number, pcm, start, count, total, rate, depth, last):
    header = Bits()
    header.put(16, 0xA0FF)
    header.put(3, 2 | (1 if last else 0))  # stream information, last frame
    header.put(21, number)
    if last:
        header.put(14, count - 1)
        header.put(2, 0)
    stream_info(header, total, rate, depth, len(pcm))
    header.put(6, 0)
    body = Bits()
    for channel in pcm:
        samples = channel[start:start + count]
        body.put(1, 0)  # no sample shift
        body.put(depth, samples[0])
        body.put(2, 0)  # no LPC
        body.put(3, 0)  # one subframe
        body.put(1, 0)  # no prediction filter
        body.put(1, 0)  # one coding mode for the whole subframe
        body.put(6, TAK_RESIDUAL_MODE[depth])
        width = TAK_RESIDUAL_MODE[depth] // 2 + 2
        for sample in samples[1:]:
            body.put(width, zigzag(sample))
    if len(pcm) == 2:
        body.put(1, 0)  # one decorrelation part
        body.put(3, 0)  # no decorrelation
    return checked(header.bytes()) + checked(body.bytes())


def pcm_bytes(pcm, depth):
    """Interleaved little-endian PCM, as ffmpeg writes s16le or s24le."""
    width = depth // 8
    out = bytearray()
    for frame in zip(*pcm):
        for sample in frame:
            out += (sample & ((1 << depth) - 1)).to_bytes(width, "little")
    return bytes(out)


def metadata_block(kind, payload):
    return bytes([kind]) + len(payload).to_bytes(3, "little") + payload


def build_tak(seconds, rate, depth, channels, last_frame_block):
    """A whole TAK file and the PCM it decodes to (interleaved little-endian
    bytes)."""
    pcm = tak_pcm(seconds, rate, depth, channels)
    total = seconds * rate
    frames = []
    for number, start in enumerate(range(0, total, TAK_FRAME)):
        count = min(TAK_FRAME, total - start)
        frames.append(tak_frame(number, pcm, start, count, total, rate, depth, start + count == total))
    info = Bits()
    stream_info(info, total, rate, depth, channels)
    raw = pcm_bytes(pcm, depth)
    blocks = metadata_block(1, checked(info.bytes()))
    blocks += metadata_block(4, checked(TAK_ENCODER_VERSION.to_bytes(3, "little")))
    blocks += metadata_block(6, checked(hashlib.md5(raw).digest()))
    if last_frame_block:
        # Where the last frame starts, counted from the first frame, and its size.
        position = sum(len(f) for f in frames[:-1])
        blocks += metadata_block(7, checked(position.to_bytes(5, "little") + len(frames[-1]).to_bytes(3, "little")))
    blocks += metadata_block(0, b"")
    return b"tBaK" + blocks + b"".join(frames), raw


def make_tak(folder):
    """Writes the TAK files and returns the PCM each must decode to."""
    pcm = {}
    for name, seconds, rate, depth, channels, last in TAK:
        data, pcm[name] = build_tak(seconds, rate, depth, channels, last)
        (folder / name).write_bytes(data)
    return pcm


def decode(path, *options):
    """What ffmpeg decodes from the file's audio, or None on any error."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", *options, "-i", str(path), "-map", "0:a:0",
                          "-c:a", "pcm_s24le", "-f", "s24le", "-"], capture_output=True)
    return run.stdout if run.returncode == 0 and not run.stderr and run.stdout else None


def faults(folder, tak_pcm):
    found = []
    for name in [DFF_NAME] + [e[0] for e in ELEMENTARY]:
        if decode(folder / name, "-xerror", "-err_detect", "crccheck+explode") is None:
            found.append(f"{name} does not decode")
    for name, seconds, rate, depth, channels, last in TAK:
        if decode(folder / name, "-err_detect", "crccheck+explode") != as_s24(tak_pcm[name], depth):
            found.append(f"{name} does not decode to its PCM")
    return found


def as_s24(pcm, depth):
    """Interleaved PCM as the 24-bit samples `decode` gives: a 16-bit sample
    gains one zero byte below it."""
    if depth == 24:
        return pcm
    return b"".join(b"\0" + pcm[i:i + 2] for i in range(0, len(pcm), 2))


def tak_decoded(name):
    """What the TAK fixture `name` must decode to under `decode`."""
    for entry, seconds, rate, depth, channels, last in TAK:
        if entry == name:
            return as_s24(build_tak(seconds, rate, depth, channels, last)[1], depth)
    return None


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    folder = Path(argv[0])
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    write_dff_native(folder / DFF_NAME)
    make_elementary(folder)
    found = faults(folder, make_tak(folder))
    for fault in found:
        print(fault, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
