#!/usr/bin/python3
"""Makes the format report's fixture kit in FOLDER: 36 files named
"Tonewright Test - NAME.EXT", each titled "Format NAME" and holding 3 s of a
440 Hz sine (the DSD files 2 s), plus decoys the report must skip: a wrong
prefix, an upper-case extension, a text file, a hidden file and a folder.

ffmpeg encodes; mutagen gives the elementary streams and the ADTS file a
leading ID3v2.4 title; mpcenc makes the Musepack file; the DSF and DSDIFF
files come from the small writer below.

Usage: make_format_fixtures.py FOLDER
"""
import math
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from mutagen.dsf import DSF
from mutagen.id3 import ID3, TIT2

PREFIX = "Tonewright Test - "
SINE = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"]

# name, extension, ffmpeg output options, whether mutagen adds a leading ID3v2.4 title
FFMPEG_FILES = [
    ("MP3", "mp3", ["-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "4", "-f", "mp3"], False),
    ("MP3 VBR", "mp3", ["-c:a", "libmp3lame", "-q:a", "4", "-id3v2_version", "3", "-f", "mp3"], False),
    ("FLAC 16", "flac", ["-c:a", "flac", "-sample_fmt", "s16"], False),
    ("FLAC 24", "flac", ["-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"], False),
    ("M4A AAC", "m4a", ["-c:a", "aac", "-f", "mp4"], False),
    ("M4A ALAC", "m4a", ["-c:a", "alac", "-f", "mp4"], False),
    ("M4B", "m4b", ["-c:a", "aac", "-f", "mp4"], False),
    ("MP4", "mp4", ["-c:a", "aac", "-f", "mp4"], False),
    ("AAC", "aac", ["-c:a", "aac", "-f", "adts"], True),
    ("WAV 16", "wav", ["-c:a", "pcm_s16le", "-f", "wav"], False),
    ("WAV 24", "wav", ["-c:a", "pcm_s24le", "-f", "wav"], False),
    ("WAVE", "wave", ["-c:a", "pcm_s16le", "-f", "wav"], False),
    ("AIF", "aif", ["-c:a", "pcm_s16be", "-f", "aiff", "-write_id3v2", "1"], False),
    ("AIFF", "aiff", ["-c:a", "pcm_s16be", "-f", "aiff", "-write_id3v2", "1"], False),
    # pcm_s16le makes ffmpeg write AIFC with the 'sowt' type; float AIFC does not play.
    ("AIFC", "aifc", ["-c:a", "pcm_s16le", "-f", "aiff", "-write_id3v2", "1"], False),
    ("OGG", "ogg", ["-c:a", "libvorbis", "-f", "ogg"], False),
    # Vorbis: the tag library cannot parse FLAC inside Ogg, so a FLAC .oga would not open.
    ("OGA", "oga", ["-c:a", "libvorbis", "-f", "ogg"], False),
    ("OPUS", "opus", ["-c:a", "libopus", "-f", "ogg"], False),
    ("SPX", "spx", ["-c:a", "libspeex", "-ar", "16000", "-f", "ogg"], False),
    ("WV", "wv", ["-c:a", "wavpack", "-f", "wv"], False),
    ("WMA", "wma", ["-c:a", "wmav2", "-f", "asf"], False),
    ("ASF", "asf", ["-c:a", "wmav2", "-f", "asf"], False),
    ("CAF PCM", "caf", ["-c:a", "pcm_s16le", "-f", "caf"], False),
    ("CAF ALAC", "caf", ["-c:a", "alac", "-f", "caf"], False),
    ("MP2 44100", "mp2", ["-c:a", "mp2", "-ar", "44100", "-f", "mp2"], True),
    ("MP2 24000", "mp2", ["-c:a", "mp2", "-ar", "24000", "-f", "mp2"], True),
    ("AC3 44100", "ac3", ["-c:a", "ac3", "-ar", "44100", "-f", "ac3"], True),
    ("AC3 48000", "ac3", ["-c:a", "ac3", "-ar", "48000", "-f", "ac3"], True),
    ("EAC3", "eac3", ["-c:a", "eac3", "-ar", "48000", "-f", "eac3"], True),
    ("EC3", "ec3", ["-c:a", "eac3", "-ar", "48000", "-f", "eac3"], True),
    ("TTA 16", "tta", ["-c:a", "tta", "-sample_fmt", "s16", "-f", "tta"], True),
    ("TTA 24", "tta", ["-c:a", "tta", "-sample_fmt", "s32", "-bits_per_raw_sample", "24", "-f", "tta"], True),
]

DSD_RATE = 2822400
DSD_SECONDS = 2
DSD_BLOCK = 4096


def fixture(folder, name, extension):
    return folder / f"{PREFIX}{name}.{extension}"


def title(name):
    return f"Format {name}"


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *arguments], check=True)


def leading_id3_title(path, text):
    tags = ID3()
    tags.add(TIT2(encoding=3, text=[text]))
    tags.save(str(path), v2_version=4)


def make_ffmpeg_file(folder, name, extension, options, id3):
    path = fixture(folder, name, extension)
    metadata = [] if id3 else ["-metadata", f"title={title(name)}"]
    ffmpeg(*SINE, "-map_metadata", "-1", *metadata, *options, str(path))
    if id3:
        leading_id3_title(path, title(name))
    return path


def make_musepack(folder, scratch):
    wav = scratch / "musepack.wav"
    ffmpeg(*SINE, "-ac", "2", "-c:a", "pcm_s16le", str(wav))
    path = fixture(folder, "MPC", "mpc")
    subprocess.run(["mpcenc", "--silent", "--overwrite", "--tag", f"Title={title('MPC')}", str(wav), str(path)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The same stream under the old extension, with a title of its own.
    copy = fixture(folder, "MP+", "mp+")
    subprocess.run(["mpcenc", "--silent", "--overwrite", "--tag", f"Title={title('MP+')}", str(wav), str(copy)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [path, copy]


def dsd_bits():
    """One channel of 2 s of a 440 Hz sine at half scale, as DSD bits (1 is
    +1), by a first-order sigma-delta modulator. Two sine periods span
    nearly 12829 samples, and 8 of those end on a byte: that stretch is
    made once and repeated, and the small seam at each repeat is inaudible
    to any check here."""
    period = 12829
    bits = []
    error = 0.0
    for n in range(period * 8):
        wanted = 0.5 * math.sin(2 * math.pi * 440 * n / DSD_RATE)
        bit = 1 if wanted - error >= 0 else 0
        error += (1.0 if bit else -1.0) - wanted
        bits.append(bit)
    return bits


def dsd_channel(lsb_first):
    stretch = pack(dsd_bits(), lsb_first)
    size = DSD_RATE * DSD_SECONDS // 8
    return (stretch * (size // len(stretch) + 1))[:size]


def pack(bits, lsb_first):
    out = bytearray()
    for i in range(0, len(bits), 8):
        byte = 0
        for j, bit in enumerate(bits[i:i + 8]):
            byte |= bit << (j if lsb_first else 7 - j)
        out.append(byte)
    return bytes(out)


def write_dsf(path, text):
    """Stereo DSF, 1 bit at 2.8224 MHz, LSB first, 4096-byte blocks per
    channel; the title goes in as an ID3v2 tag through mutagen."""
    channel = dsd_channel(lsb_first=True)
    blocks = (len(channel) + DSD_BLOCK - 1) // DSD_BLOCK
    channel += bytes(blocks * DSD_BLOCK - len(channel))
    data = bytearray()
    for b in range(blocks):
        block = channel[b * DSD_BLOCK:(b + 1) * DSD_BLOCK]
        data += block + block
    fmt = struct.pack("<4sQIIIIIIQI4x", b"fmt ", 52, 1, 0, 2, 2, DSD_RATE, 1, DSD_RATE * DSD_SECONDS, DSD_BLOCK)
    data_chunk = struct.pack("<4sQ", b"data", 12 + len(data)) + data
    total = 28 + len(fmt) + len(data_chunk)
    header = struct.pack("<4sQQQ", b"DSD ", 28, total, 0)
    path.write_bytes(header + fmt + data_chunk)
    dsf = DSF(str(path))
    dsf.add_tags()
    dsf.tags.add(TIT2(encoding=3, text=[text]))
    dsf.save()


def chunk(ident, payload):
    """A DSDIFF chunk: big-endian size of the payload alone, a pad byte after
    an odd payload that the size does not count."""
    return struct.pack(">4sQ", ident, len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")


def write_dsdiff(path, channel, title, artist=None):
    """Stereo uncompressed DSDIFF, 1 bit at 2.8224 MHz, MSB first, with
    `channel` as both channels' bytes, interleaved; FVER 1.5.0.0 first and a
    DITI title (and a DIAR artist) inside DIIN. The CMPR payload is 19 bytes
    with its pad byte outside: a 20-byte payload is refused by the editor's
    reader."""
    sound = bytearray(len(channel) * 2)
    sound[0::2] = channel
    sound[1::2] = channel
    compression = b"DSD " + bytes([14]) + b"not compressed"
    assert len(compression) == 19
    prop = chunk(b"PROP", b"SND " + chunk(b"FS  ", struct.pack(">I", DSD_RATE))
                 + chunk(b"CHNL", struct.pack(">H", 2) + b"SLFTSRGT") + chunk(b"CMPR", compression))
    texts = chunk(b"DITI", counted(title))
    if artist is not None:
        texts += chunk(b"DIAR", counted(artist))
    body = (b"DSD " + chunk(b"FVER", struct.pack(">I", 0x01050000)) + prop + chunk(b"DSD ", bytes(sound))
            + chunk(b"DIIN", texts))
    path.write_bytes(struct.pack(">4sQ", b"FRM8", len(body)) + body)


def counted(text):
    """DSDIFF text: a 32-bit big-endian byte count, then the bytes."""
    data = text.encode("utf-8")
    return struct.pack(">I", len(data)) + data


def make_decoys(folder):
    ffmpeg(*SINE, "-c:a", "libmp3lame", "-f", "mp3", str(folder / "Other Prefix - Decoy.mp3"))
    ffmpeg(*SINE, "-c:a", "libmp3lame", "-f", "mp3", str(folder / f"{PREFIX}Upper Case.MP3"))
    (folder / f"{PREFIX}Notes.txt").write_text("not audio\n")
    ffmpeg(*SINE, "-c:a", "libmp3lame", "-f", "mp3", str(folder / f".{PREFIX}Hidden.mp3"))
    (folder / f"{PREFIX}Folder.mp3").mkdir()


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    folder = Path(argv[0])
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    with tempfile.TemporaryDirectory() as scratch:
        for name, extension, options, id3 in FFMPEG_FILES:
            make_ffmpeg_file(folder, name, extension, options, id3)
        make_musepack(folder, Path(scratch))
    write_dsf(fixture(folder, "DSF", "dsf"), title("DSF"))
    write_dsdiff(fixture(folder, "DFF", "dff"), dsd_channel(lsb_first=False), title("DFF"))
    make_decoys(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
