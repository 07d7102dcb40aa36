"""The bundle report's judge: the evidence, the six screenshots, the fixture
bundle the run built and the copy it saved, read with ffprobe, ffmpeg and
plain JSON from the folder LYRO_REPORT_KEEP received (the run removes its own).
"""
import array
import json
import subprocess
from pathlib import Path

import report_judges

CHECKS = (
    "bundleLaneMetrics", "bundleScopeInvalidates", "bundleMixMetrics", "bundleDurationCreatesSelection",
    "bundleDurationCapsToTimeline", "bundleDurationLeftAnchor", "bundleDurationRightAnchor", "bundleSelectionMove",
    "bundleRailPreservesSelectionAndTrack", "bundleTrackOnlySelects", "threeRealTracks", "cdgLoaded",
    "cdgUpperRight", "eqDialogVisible", "factoryCurveExact", "lockSetsAllBands", "compareRestoresA", "eqPointDraft",
    "synchronizedTrim", "mixVerified", "mixPlaybackAdvanced", "bundleCopySaved", "eqRoundTrip",
    "originalMediaExact", "compactSaveReachable", "bundleNavigationGuard", "cancelKeepsDraft")
WIDE, COMPACT = (1440, 1000), (800, 640)
SCREENSHOTS = {"analysis": WIDE, "tracks-cdg": WIDE, "eq": WIDE, "trim": WIDE, "compact": COMPACT,
               "unsaved": COMPACT}
CDG_AREA = (340, 260)
MEDIA = ("original-media/backing.mp3", "original-media/backing.cdg", "capture/multitrack-dry.flac")
REFUSAL = "Cannot make isolated bundle fixture"

MANIFEST = {
    "schema": "com.quelmor.lyro.recording-bundle", "schemaVersion": 1, "status": "saved",
    "originalAssets": [
        {"id": "backing", "role": "karaoke-audio", "bundlePath": "original-media/backing.mp3",
         "fileName": "Backing track"},
        {"id": "lyrics", "role": "karaoke-cdg", "bundlePath": "original-media/backing.cdg", "fileName": "backing.cdg"}],
    "tracks": [
        {"ordinal": 0, "id": "microphone-dry", "name": "Vocal A", "captured": True, "deviceInput": True},
        {"ordinal": 1, "id": "vocal-b", "name": "Vocal B", "captured": True, "deviceInput": True},
        {"ordinal": 2, "id": "karaoke-original", "name": "Original karaoke", "captured": False}],
    "capture": {"path": "capture/multitrack-dry.flac", "channelCount": 2},
    "automation": {"effectsPath": "automation/effects.json"},
    "futureField": "retain me",
}
AUTOMATION = {
    "schema": "com.quelmor.lyro.recording-automation", "schemaVersion": 1,
    "tracks": [{"targetTrackId": "microphone-dry",
                "effects": [{"type": "equalizer", "mode": "automation", "events": []}]}],
    "futureField": "retain me too",
}


def expected_cdg():
    data = bytearray(1200 * 24)
    for packet, instruction, payload in ((0, 30, b"\0\0\x3c\x00\x03\x30"), (1, 1, b"\x01"), (300, 1, b"\x02"),
                                         (600, 1, b"\x01")):
        at = packet * 24
        data[at], data[at + 1] = 0x09, instruction
        data[at + 4:at + 4 + len(payload)] = payload
    return bytes(data)


def same_json(a, b):
    """Equal values of equal JSON types: 1 and 1.0 differ, True and 1 differ."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same_json(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same_json(x, y) for x, y in zip(a, b))
    return a == b


def load_json(path):
    try:
        return json.loads(path.read_bytes())
    except (OSError, ValueError):
        return None


def ffprobe_stream(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,sample_rate,channels", "-of", "json", str(path)],
                         capture_output=True, text=True, timeout=60).stdout
    streams = json.loads(out or "{}").get("streams", [])
    return streams[0] if streams else {}


def decoded_channels(path, channels):
    """Every decoded sample as float, one list per channel."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "f32le", "-acodec", "pcm_f32le",
                          "-"], capture_output=True, timeout=60).stdout
    samples = array.array("f", raw[:len(raw) // 4 * 4])
    return [samples[c::channels] for c in range(channels)]


def crossings_per_second(samples, rate):
    count = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return count * rate / len(samples) if samples else 0


def cdg_colour(path, seconds):
    """The centre pixel of the frame ffmpeg's CD+G decoder shows at `seconds`."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-ss", f"{seconds:.6f}", "-frames:v",
                          "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60).stdout
    width, height = 300, 216
    if len(raw) < width * height * 3:
        return None
    at = (height // 2 * width + width // 2) * 3
    return tuple(raw[at:at + 3])


def area_pixels(png, x, y):
    """(pure green, pure red) pixels in the CD+G area of a screenshot."""
    w, h = CDG_AREA
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(png), "-vf", f"crop={w}:{h}:{x}:{y}", "-f",
                          "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60).stdout
    pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]
    return pixels.count((0, 255, 0)), pixels.count((255, 0, 0)), len(pixels)


def judge_refusal(run, check):
    report = run.report
    check("the evidence holds exactly appVersion, renderPlatform, ok and error",
          sorted(report) == ["appVersion", "error", "ok", "renderPlatform"], " ".join(sorted(report)))
    check("ok false", report.get("ok") is False)
    check(f"error {REFUSAL!r}", report.get("error") == REFUSAL, repr(report.get("error")))
    pngs = sorted(p.name for p in run.artifacts.glob(f"{run.evidence.name}*.png"))
    check("no screenshot", not pngs, " ".join(pngs))


def judge_evidence(run, check):
    report = run.report
    check("ok true, error empty, phase 8", report.get("ok") is True and report.get("error") == ""
          and report.get("phase") == 8, f"{report.get('ok')!r} {report.get('error')!r} {report.get('phase')!r}")
    check("a status text", isinstance(report.get("status"), str) and report.get("status") != "")
    failed = [k for k in CHECKS if report.get(k) is not True]
    check(f"the {len(CHECKS)} checks are true", not failed, " ".join(failed))
    x, y = report.get("cdgX", -1), report.get("cdgY", -1)
    check("the CD+G preview sits in the upper right", x > WIDE[0] / 2 and 0 <= y < 140, f"{x} {y}")
    check("no final screenshot", "screenshot_final" not in report)
    stem = run.evidence.name
    pngs = sorted(p.name for p in run.artifacts.glob(f"{stem}*.png"))
    check("exactly the six screenshots", pngs == sorted(f"{stem}.{n}.png" for n in SCREENSHOTS), " ".join(pngs))
    for name, size in SCREENSHOTS.items():
        path = run.artifacts / f"{stem}.{name}.png"
        got = report_judges.png_size(path) if path.exists() else None
        check(f"screenshot {name} is {size[0]} x {size[1]}",
              got == size and report.get(f"screenshot_{name}") == str(path), repr(got))
    shot = run.artifacts / f"{stem}.tracks-cdg.png"
    if shot.exists() and isinstance(x, (int, float)) and isinstance(y, (int, float)) and x >= 0 and y >= 0:
        green, red, total = area_pixels(shot, int(x), int(y))
        check("the CD+G area at 1.1 s is green, with no red", total == CDG_AREA[0] * CDG_AREA[1]
              and green >= 8000 and red == 0, f"green {green} red {red} of {total}")


def judge_fixture(studio, check):
    backing, capture, cdg = studio / MEDIA[0], studio / MEDIA[2], studio / MEDIA[1]
    stream = ffprobe_stream(backing)
    check("backing.mp3: mono mp3 at 44.1 kHz", stream.get("codec_name") == "mp3" and stream.get("channels") == 1
          and stream.get("sample_rate") == "44100", repr(stream))
    [mono] = decoded_channels(backing, 1) if backing.exists() else [[]]
    seconds = len(mono) / 44100
    crossings = crossings_per_second(mono, 44100)
    check("backing.mp3: 4.00 s decoded, 880 crossings a second", round(seconds, 2) == 4.0
          and abs(crossings - 880) <= 880 * 0.02, f"{seconds:.4f} s, {crossings:.1f}")
    stream = ffprobe_stream(capture)
    check("multitrack-dry.flac: stereo flac at 48 kHz", stream.get("codec_name") == "flac"
          and stream.get("channels") == 2 and stream.get("sample_rate") == "48000", repr(stream))
    left, right = decoded_channels(capture, 2) if capture.exists() else ([], [])
    rates = (crossings_per_second(left, 48000), crossings_per_second(right, 48000))
    check("multitrack-dry.flac: 192,000 frames, 2,000 and 4,000 crossings a second",
          len(left) == 192000 and len(right) == 192000 and abs(rates[0] - 2000) <= 40 and abs(rates[1] - 4000) <= 80,
          f"{len(left)} frames, {rates[0]:.1f} {rates[1]:.1f}")
    check("backing.cdg: the 28,800 bytes", cdg.exists() and cdg.read_bytes() == expected_cdg())
    black, red, green = (0, 0, 0), (255, 0, 0), (0, 255, 0)
    seen = [cdg_colour(cdg, t) for t in (0, 1 / 300, 1.0, 2.0)]
    check("ffmpeg reads backing.cdg black, red, green, red", seen == [black, red, green, red], repr(seen))
    check("manifest.json is the fixture's", same_json(load_json(studio / "manifest.json"), MANIFEST))
    check("automation/effects.json is the fixture's",
          same_json(load_json(studio / "automation" / "effects.json"), AUTOMATION))


def judge_saved(studio, saved, check):
    for name in MEDIA:
        check(f"the saved {name} is the fixture's, byte for byte", (saved / name).exists()
              and (saved / name).read_bytes() == (studio / name).read_bytes())
    manifest = load_json(saved / "manifest.json") or {}
    check("the manifest has the current schema and keeps futureField",
          manifest.get("schema") == "ca.vantelodigital.lyro.recording-bundle"
          and manifest.get("futureField") == "retain me", repr(manifest.get("schema")))
    tracks = manifest.get("tracks", [])
    check("the manifest keeps the tracks' deviceInput",
          [t.get("deviceInput") for t in tracks] == [True, True, None], repr(tracks))
    plan = manifest.get("tonewright", {})
    mix = plan.get("mix", [])
    check("the edit plan keeps the whole source, unmuted, unsoloed, at 0 dB",
          plan.get("schemaVersion") == 1 and plan.get("timeUnit") == "milliseconds"
          and plan.get("spans") == [[0, 4000]] and len(mix) == 3
          and all(m.get("mute") is False and m.get("solo") is False and m.get("gainDb") == 0 for m in mix),
          repr(plan))
    automation = load_json(saved / "automation" / "effects.json") or {}
    check("the automation has the current schema and keeps futureField",
          automation.get("schema") == "ca.vantelodigital.lyro.recording-automation"
          and automation.get("futureField") == "retain me too", repr(automation.get("schema")))

    def events(track_id):
        entries = [t for t in automation.get("tracks", []) if t.get("targetTrackId") == track_id]
        equalisers = [e for t in entries for e in t.get("effects", []) if e.get("type") == "equalizer"]
        return [e.get("events") for e in equalisers]

    # The opened bundle lists its asset track first, so the selected track,
    # index 1, is "microphone-dry": its equaliser takes the point, and no
    # other track gains an entry.
    wanted = [0.0] * 15
    wanted[8] = 3.0
    point = events("microphone-dry")
    held = (len(point) == 1 and len(point[0]) == 1 and point[0][0].get("timeSeconds") == 1.1
            and point[0][0].get("action") == "setParameters"
            and point[0][0].get("parameters", {}).get("gainsDb") == wanted)
    check("microphone-dry holds one EQ event: 1.1 s, +3 dB at band 8", held, repr(point))
    targets = [t.get("targetTrackId") for t in automation.get("tracks", [])]
    check("no other track gained automation", targets == ["microphone-dry"], repr(targets))


def judge_bundle(run, check):
    check("TMPDIR is empty after the run", not run.leftover, " ".join(run.leftover))
    if run.report.get("error") == REFUSAL:
        judge_refusal(run, check)
        return
    judge_evidence(run, check)
    kept = run.artifacts / "kept"
    studio, saved = kept / "Studio.lyro", kept / "Saved.lyro"
    check("the run's bundle and its saved copy were kept", studio.is_dir() and saved.is_dir())
    judge_fixture(studio, check)
    judge_saved(studio, saved, check)
