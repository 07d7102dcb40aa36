"""The modes' own judges: what a run left, read from outside the program.

Each judge gets the run (the evidence, the artifacts with the runner's
copies of every file version under TMPDIR, the fixture) and the runner's
check(what, held, detail) and calls it once per claim.
"""
import hashlib
import math
import re
import struct
import subprocess
from collections import Counter
from dataclasses import dataclass
from pathlib import Path

CDG_BYTES = b"\x09" * 24
FIXTURE_COPIES = {"01_First.mp3", "02_Second.mp3", "03_Third.mp3", "01_First.cdg"}
RENAMED = {"Ready - First.mp3", "Ready - First.cdg", "02_Second.mp3", "Ready - Third.mp3"}


@dataclass
class Run:
    program: str
    artifacts: Path
    evidence: Path
    report: dict
    fixture: Path
    fixture_before: str
    leftover: list
    platform: str = "xcb"
    chapter_fixture_before: str = None


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def png_size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, timeout=30).stdout.strip()
    return tuple(int(n) for n in out.split(",")) if re.fullmatch(r"\d+,\d+", out) else None


def program_version(program):
    out = subprocess.run([str(Path(program).resolve()), "--version"], capture_output=True, text=True, timeout=30,
                         env={"QT_QPA_PLATFORM": "offscreen", "PATH": "/usr/bin:/bin"})
    numbers = re.findall(r"\d+(?:\.\d+)+", out.stdout)
    return numbers[-1] if numbers else None


def versions(run, suffix):
    """Every kept version of every file ending in `suffix`, as (name, bytes)."""
    files = run.artifacts / "tmp-copies" / "files"
    return [(p.name, p.read_bytes()) for p in sorted(files.rglob(f"*{suffix}.v*"))]


def listings(run):
    """Each listing of TMPDIR the runner saw, as the set of names inside the
    report's own folder, in the order seen; empty listings are left out."""
    seen = []
    for listing in sorted((run.artifacts / "tmp-copies").glob("listing-*.txt")):
        names = {Path(line).name for line in listing.read_text().splitlines() if "/" in line}
        if names and (not seen or seen[-1] != names):
            seen.append(names)
    return seen


def in_order(states, wanted):
    """True when every wanted condition holds for some listing, in order."""
    position = 0
    for condition in wanted:
        while position < len(states) and not condition(states[position]):
            position += 1
        if position == len(states):
            return False
        position += 1
    return True


def common(run, check, phase, checks, platform="xcb"):
    report = run.report
    keys = [k for k, v in report.items() if isinstance(v, bool) and k != "ok"]
    check(f"phase {phase}", report.get("phase") == phase, repr(report.get("phase")))
    check(f"{checks} checks, all true", len(keys) == checks and all(report[k] for k in keys),
          f"{len(keys)}: " + " ".join(k for k in keys if not report[k]))
    check(f"renderPlatform {platform}", report.get("renderPlatform") == platform, repr(report.get("renderPlatform")))
    version = program_version(run.program)
    check("appVersion is the number --version prints", version is not None and report.get("appVersion") == version,
          f"{report.get('appVersion')!r} against {version!r}")
    check("TMPDIR is empty after the run", not run.leftover, " ".join(run.leftover))
    check("the fixture is unchanged", run.fixture is not None and sha256(run.fixture) == run.fixture_before)


def screenshots(run, check, sizes):
    stem = run.evidence.name
    pngs = sorted(p.name for p in run.artifacts.glob(f"{stem}.*.png"))
    wanted = sorted(f"{stem}.{name}.png" for name in sizes)
    check(f"exactly {len(sizes)} screenshots", pngs == wanted, " ".join(pngs))
    for name, size in sizes.items():
        path = run.artifacts / f"{stem}.{name}.png"
        recorded = run.report.get(f"screenshot_{name}")
        got = png_size(path) if path.exists() else None
        check(f"screenshot {name} is {size[0]} x {size[1]}", got == size and recorded == str(path), repr(got))


def judge_rename(run, check):
    common(run, check, phase=13, checks=28)
    wide, compact = (1440, 900), (800, 640)
    screenshots(run, check, {"rules": wide, "preview": wide, "confirmation": wide, "results": wide,
                             "compact": compact, "files-drop": compact, "final": compact})
    stem = run.evidence.name
    preview, confirmation = (run.artifacts / f"{stem}.{n}.png" for n in ("preview", "confirmation"))
    check("the confirmation differs from the preview",
          preview.exists() and confirmation.exists() and preview.read_bytes() != confirmation.read_bytes())

    fixture = run.fixture.read_bytes()
    mp3s, cdgs = versions(run, ".mp3"), versions(run, ".cdg")
    check("every MP3 version holds the fixture's bytes", mp3s and all(b == fixture for _, b in mp3s),
          " ".join(n for n, b in mp3s if b != fixture))
    check("every CD+G version is 24 bytes of 0x09", cdgs and all(b == CDG_BYTES for _, b in cdgs),
          " ".join(n for n, b in cdgs if b != CDG_BYTES))

    def renamed_all(names):
        return (len(names) == 4 and "01_First.cdg" in names and
                sum(1 for n in names if n.startswith("All - ") and n.endswith(".mp3")) == 3)

    states = listings(run)
    # After the last rename the folder may only shrink: the run's clean-up
    # can be caught halfway by a listing.
    last = max((i for i, names in enumerate(states) if renamed_all(names)), default=None)
    check("the folder went copies, selected rename, undo, all-files rename",
          in_order(states, [FIXTURE_COPIES.__eq__, RENAMED.__eq__, FIXTURE_COPIES.__eq__, renamed_all])
          and last is not None and all(names <= states[last] for names in states[last + 1:]),
          repr([sorted(s) for s in states]))

    kept = run.artifacts / "kept"
    if kept.exists():
        files = {p.name: p.read_bytes() for p in kept.rglob("*") if p.is_file()}
        check("the kept folder holds the last four files with their bytes",
              renamed_all(set(files)) and all(b == (CDG_BYTES if n.endswith(".cdg") else fixture)
                                              for n, b in files.items()), " ".join(sorted(files)))


BACKUP = re.compile(r"\.tonewright-backup-\d{8}-\d{6}-\d{3}-[0-9a-f]{8}\.bak$")
BATCH_FILES = ("First song.mp3", "Second song.mp3", "Third song.mp3")
ALBUM, GENRE = "Shared album 日本語", "Batch genre"


def audio_md5(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:a", "-c", "copy", "-f", "md5", "-"],
                          capture_output=True, text=True, timeout=60).stdout.strip()


def decode_errors(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "null", "-"],
                          capture_output=True, text=True, timeout=60).stderr.strip()


def wav_duration_and_peak(path):
    """ffprobe's duration in seconds and ffmpeg's overall peak in dBFS."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                            str(path)], capture_output=True, text=True, timeout=30).stdout.strip()
    stats = subprocess.run(["ffmpeg", "-hide_banner", "-i", str(path), "-af",
                            "astats=measure_overall=Peak_level:measure_perchannel=none", "-f", "null", "-"],
                           capture_output=True, text=True, timeout=60).stderr
    found = re.search(r"Peak level dB: (-?[0-9.]+|-inf)", stats)
    try:
        return float(probe), float(found.group(1)) if found else None
    except ValueError:
        return None, None


def mono_samples(path):
    """The file's first channel at 44.1 kHz as floats, decoded by ffmpeg."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-af", "pan=mono|c0=c0", "-ar", "44100",
                          "-f", "s16le", "-"], capture_output=True, timeout=60).stdout
    return [v / 32768 for v in struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 2 * 2])]


def strongest_tone(samples, rate=44100):
    """The multiple of 100 Hz from 200 to 900 with the most power (Goertzel)."""
    def power(freq):
        coeff = 2 * math.cos(2 * math.pi * freq / rate)
        a = b = 0.0
        for x in samples:
            a, b = x + coeff * a - b, a
        return a * a + b * b - coeff * a * b
    return max(range(200, 1000, 100), key=power) if samples else None


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / len(samples)) if samples else 0.0


def id3_text(path, frame):
    from mutagen.id3 import ID3
    try:
        tag = ID3(str(path)).get(frame)
    except Exception:
        return None
    return str(tag.text[0]) if tag and tag.text else None


def judge_batch(run, check):
    common(run, check, phase=9, checks=15)
    wide, compact = (1440, 900), (800, 640)
    screenshots(run, check, {"rail-selection": wide, "selected-review": wide, "confirmation": wide,
                             "results": wide, "settings": wide, "all-review": wide, "compact": compact,
                             "final": compact})
    files = run.artifacts / "tmp-copies" / "files"
    fixture_md5 = audio_md5(run.fixture)
    all_versions = sorted(files.rglob("*.v*"))
    for name in BATCH_FILES:
        kept = sorted((p for p in all_versions if p.name.rsplit(".v", 1)[0] == name),
                      key=lambda p: int(p.name.rsplit(".v", 1)[1]))
        last = kept[-1] if kept else None
        check(f"{name}: last version tagged album and genre",
              last is not None and id3_text(last, "TALB") == ALBUM and id3_text(last, "TCON") == GENRE,
              f"{id3_text(last, 'TALB')!r} {id3_text(last, 'TCON')!r}" if last else "no version")
        check(f"{name}: the audio stream is the fixture's", last is not None and audio_md5(last) == fixture_md5)
        check(f"{name}: decodes without errors", last is not None and decode_errors(last) == "")
        album_only = any(id3_text(p, "TALB") == ALBUM and id3_text(p, "TCON") != GENRE for p in kept)
        check(f"{name}: {'never' if name.startswith('Second') else 'once'} held the album without the genre",
              album_only != name.startswith("Second"))
        backups = [p for p in all_versions if p.name.startswith(name) and BACKUP.search(p.name.rsplit(".v", 1)[0])]
        writes = 1 if name.startswith("Second") else 2
        replaced = [p.read_bytes() for p in kept[:-1]]
        check(f"{name}: one backup per write, each holding the bytes it replaced",
              len(backups) == writes and all(b.read_bytes() in replaced for b in backups),
              " ".join(b.name for b in backups))


# The checks the first verdict requires, written out here so the judge does
# not take them from the program it judges.
SMOKE_FIRST_VERDICT = (
    "providerChooserModal", "providerSearchFilters", "providerChosen", "providerHelpEscapeKeepsDraft",
    "providerSavedAndReadBack", "providerUppercaseDraft", "providerWriteReview", "providerCurrentFileWritten",
    "missingTagsCheckDoesNotEdit", "missingTagsBlocksNavigation", "missingTagsWhitespaceDetected",
    "missingTagsEditFocusVisible", "missingTagsReadsDraft", "missingTagsCompleteIgnoresComment",
    "missingTagsEscapePreservesDraft", "missingTagsSourcePreserved",
    "filenameOptionsInitiallyCollapsed", "filenameOptionsDisclosure", "compactFilenameCollapsed",
    "threePrimaryMetadataPages", "specialistPageViaMenu", "specialistClearsPrimaryHighlight",
    "tagsReturnsFromSpecialist", "metadataPageArrowNavigation", "metadataPageResetsOuterScroll",
    "metadataActionsMenuReachable", "metadataControlEdited", "multilineCommentEdited",
    "invalidTemplateManualSaveAvailable", "manualSaveRouteSuggested", "tokenInsertedAtSelection",
    "templateControlEdited", "filenameSaveSuggested", "originalPreserved", "audioBytesPreserved",
    "unicodeMetadataSaved", "documentCleanAfterSave", "writeConfirmationVisible", "compactWriteConfirmation",
    "writeTargetSeparated", "fullWritePathAvailable", "escapePreservesDraft", "currentFileWritten",
    "completeBackupPreserved", "inputStillPreserved", "realSpectrum", "pausePreservesPosition", "resumeAdvances",
    "jogPointerSeek", "jogKeyboardSeek", "audioLengthAvailable", "stopResetsPosition", "spectrumIdle",
    "compactSaveVisible")
SMOKE_LATER_CHECKS = (
    "windowActiveAfterPopup", "playbackAdvanced", "fontDefaultFourPixelsHigher", "fontPreferenceRangeVisible",
    "fontZoomInTwoPixels", "fontZoomOutTwoPixels", "fontMaximumAppliedAcrossUi", "fontMinimumAppliedAcrossUi",
    "multiFileDrop", "f2NextFile", "fileRailVisible", "fileNavigationGuard", "navigationEscapeKeepsDraft",
    "f1PreviousFile", "railEndKey", "railHomeKey", "navigationWindowActive", "navigationAllowedAfterDrop",
    "nextEnabledAfterDrop", "singleFileRailHidden", "technicalInspector", "wideMetadataColumns",
    "filenameAboveMetadata", "inspectorRightRail", "metadataFillsHeight")
# The audio timeline's checks: pointer, rail, typed lengths, metrics and zoom,
# then the grips, wheel and pan, the clipboard and edit shortcuts and the
# staged edits with their guard.
SMOKE_TIMELINE_CHECKS = (
    "audioFooterSeventyFivePercent", "timelineMovedUp", "waveformDecoded", "playerOnlyInAudio", "waveformPointerSelection",
    "timeRailCursor", "timeRailSeekPreservesSelection", "timeRailDragPreservesSelection", "trackSelectionCursor",
    "trackClickOnlySelects", "selectionMoveHoverCursor", "selectionInteriorClickPreservesRange",
    "selectionMoveGrabCursor", "selectionMovePreservesLengthAndPlayhead", "selectionMoveReturnsToAnchor",
    "selectionMoveClampsLeft", "selectionMoveClampsRight", "typedDurationLeftAnchor", "typedDurationRightAnchor",
    "typedDurationInteriorAnchor", "typedDurationRefusal", "typedDurationEscape", "typedDurationCreatesSelection",
    "typedDurationFitsNearEnd", "typedDurationCapsToTimeline", "selectionMetrics", "calibratedPressure",
    "visibleZoomSelection", "visibleFitTimeline",
    "selectionStartDrag", "selectionEndDrag", "selectionHandleKeyboard", "selectionHandleCannotCross",
    "selectionEdgeHandles", "wheelZoomAnchored", "shiftWheelPan", "spaceDragPan", "zoomedSelectionMove",
    "zoomedHandleDrag", "zoomOutClamped", "spaceKeepsTextOwnership", "selectionContextMenu",
    "keyboardSelectionMenu", "audioCopyShortcut", "audioPasteShortcut", "audioUndoShortcut", "audioRedoShortcut",
    "textCopyOwnership", "textUndoKeepsAudioHistory", "trimDoesNotStealTextFocus", "trimShortcut",
    "audioCutShortcut", "deleteKeepsClipboard", "cutStaged", "audioUndo", "audioRedo", "trimStaged",
    "audioNavigationGuard", "audioEscapeKeepsDraft")
# Processing, the processed preview, the exports, the compact audio layout
# and full screen.
SMOKE_PROCESSING_CHECKS = (
    "processingModalGuard", "processingControls", "peakNormalization", "processedPreview",
    "processedPreviewDecoded", "processedScrubMapping", "processingUndoInvalidatesPreview", "processingRedo",
    "audioExportVerified", "largeClippingWarning", "compactSelectionMenuReachable", "compactAudioExportReachable",
    "fullscreenEntered", "fullscreenExited")
SMOKE_FINAL_PHASE = 20
SMOKE_FIXTURE_COPY = "Example Artist - Example Title.mp3"
SMOKE_FORMATTED = "Example Artist - Northern Lights \u2013 Edited [SC].mp3"
SMOKE_WIDE, SMOKE_COMPACT, SMOKE_WIDER = (1120, 860), (800, 640), (1440, 900)
SMOKE_SCREENSHOTS = {
    **{name: SMOKE_WIDE for name in ("empty", "provider-help", "dirty", "invalid-template", "write-confirmation",
                                     "write-path", "playing", "paused", "settings", "font-maximum", "high-contrast",
                                     "multi-file", "single-file")},
    **{name: SMOKE_WIDER for name in ("wide-meta", "selection-duration", "selection-metrics", "selection-zoom",
                                      "audio-handles", "selection-menu", "pasted-audio", "audio-selection",
                                      "audio-processing", "processed-preview", "audio-edited", "large-warning")},
    **{name: SMOKE_COMPACT for name in ("metadata-more-menu", "metadata-actions-menu", "missing-tags",
                                        "missing-tags-complete", "compact", "compact-audio",
                                        "compact-selection-menu", "compact-audio-footer")}}
SMOKE_RAIL_TRACKS = ("Second Track.mp3", "Third Track.mp3")
# The card border of the normal and the high-contrast theme.
BORDER_NORMAL, BORDER_HIGH = (0x3D, 0x4A, 0x52), (0xA1, 0xAD, 0xB5)


class Picture:
    """A PNG decoded by ffmpeg into RGB rows."""

    def __init__(self, path):
        size = png_size(path)
        self.width, self.height = size if size else (0, 0)
        self.rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24",
                                   "-"], capture_output=True, timeout=60).stdout if size else b""
        if len(self.rgb) != self.width * self.height * 3:
            self.width, self.height, self.rgb = 0, 0, b""

    def pixel(self, index):
        return tuple(self.rgb[3 * index:3 * index + 3])

    def positions(self, colour):
        """The pixel indices that hold exactly `colour`."""
        pattern = re.compile(re.escape(bytes(colour)))
        return [m.start() // 3 for m in pattern.finditer(self.rgb) if m.start() % 3 == 0]

    def near_white(self):
        data = self.rgb
        return sum(1 for i in range(0, len(data), 3) if data[i] >= 200 and data[i + 1] >= 200 and data[i + 2] >= 200)


def luminance(colour):
    def channel(value):
        c = value / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast_ratio(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def border_contrast(picture, colour):
    """The WCAG ratio of `colour` against the darker colour found most often
    beside it; None when no darker colour touches it."""
    width, height = picture.width, picture.height
    border = set(picture.positions(colour))
    own = luminance(colour)
    beside = Counter()
    for index in border:
        x, y = index % width, index // width
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            nx, ny = x + dx, y + dy
            if 0 <= nx < width and 0 <= ny < height and ny * width + nx not in border:
                other = picture.pixel(ny * width + nx)
                if luminance(other) < own:
                    beside[other] += 1
    if not beside:
        return None
    return contrast_ratio(colour, beside.most_common(1)[0][0])


def comment_text(path):
    from mutagen.id3 import ID3
    try:
        frames = ID3(str(path)).getall("COMM")
    except Exception:
        return None
    return [str(f.text[0]) for f in frames if f.text]


def id3_version(path):
    from mutagen.id3 import ID3
    try:
        return ID3(str(path)).version
    except Exception:
        return None


def ffprobe_title(path):
    return subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0",
                           str(path)], capture_output=True, text=True, timeout=30).stdout.strip()


def smoke_identity(run, check):
    report = run.report
    check("schemaVersion 2", report.get("schemaVersion") == 2 and type(report.get("schemaVersion")) is int)
    check("appVersion 1.49.2", report.get("appVersion") == "1.49.2", repr(report.get("appVersion")))
    check(f"renderPlatform {run.platform}", report.get("renderPlatform") == run.platform,
          repr(report.get("renderPlatform")))
    check("TMPDIR is empty after the run", not run.leftover, " ".join(run.leftover))
    check("the fixture is unchanged", run.fixture is not None and sha256(run.fixture) == run.fixture_before)


def smoke_versions(run):
    files = sorted((run.artifacts / "tmp-copies" / "files").rglob("*.v*"))

    def kept(name):
        return sorted((p for p in files if p.name.rsplit(".v", 1)[0] == name),
                      key=lambda p: int(p.name.rsplit(".v", 1)[1]))
    return files, kept


def evidence_booleans(value, path=""):
    """Every boolean in the evidence, however deep, with where it sits."""
    if isinstance(value, bool):
        yield path, value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield from evidence_booleans(item, f"{path}/{key}")
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from evidence_booleans(item, f"{path}[{index}]")


def judge_smoke(run, check):
    """The whole smoke run, to its final verdict."""
    report = run.report
    smoke_identity(run, check)
    ended = report.get("phase") == SMOKE_FINAL_PHASE and report.get("ok") is True and report.get("error") == ""
    check("the run passed its final verdict", ended,
          f"phase {report.get('phase')!r}, ok {report.get('ok')!r}, error {report.get('error')!r}")
    ending = [k for k in ("closeShortcutWorks", "clipboardRestored", "windowVisible", "windowExposed",
                          "screenshotSaved") if report.get(k) is not True]
    check("the close shortcut, the clipboard, the window and the screenshot all held", not ending,
          " ".join(ending))
    false = [path for path, value in evidence_booleans(report) if value is False]
    check("no boolean anywhere in the evidence is false", not false, " ".join(false))
    later = SMOKE_LATER_CHECKS + SMOKE_TIMELINE_CHECKS + SMOKE_PROCESSING_CHECKS
    failed = [k for k in SMOKE_FIRST_VERDICT + later if report.get(k) is not True]
    check(f"the {len(SMOKE_FIRST_VERDICT)} checks of the first verdict and {len(later)} later ones "
          "are true", not failed, " ".join(failed))
    check("the run left the timeline phase holding its clipboard copy and gave it back",
          report.get("clipboardRestored") is True, repr(report.get("clipboardRestored")))
    index = report.get("nextIndexAfterDrop")
    check("nextIndexAfterDrop 0", index == 0 and type(index) is int, repr(index))
    check("navigationFocus names an item", isinstance(report.get("navigationFocus"), str)
          and report.get("navigationFocus") != "", repr(report.get("navigationFocus")))
    buffers = report.get("decodedAudioBuffers")
    check("decoded audio buffers were counted", type(buffers) is int and buffers > 0, repr(buffers))
    check("filenameTemplatePreview", report.get("filenameTemplatePreview") == SMOKE_FORMATTED,
          repr(report.get("filenameTemplatePreview")))
    check("writtenPath ends with the formatted name", str(report.get("writtenPath", "")).endswith("/" + SMOKE_FORMATTED),
          repr(report.get("writtenPath")))
    stem = run.evidence.name
    for name, size in SMOKE_SCREENSHOTS.items():
        path = run.artifacts / f"{stem}.{name}.png"
        got = png_size(path) if path.exists() else None
        check(f"screenshot {name} is {size[0]} x {size[1]}",
              got == size and report.get(f"screenshot_{name}") == str(path), repr(got))
    final = run.artifacts / f"{stem}.png"
    got = png_size(final) if final.exists() else None
    check("the final screenshot is 1440 x 900", got == SMOKE_WIDER, repr(got))
    if run.platform == "offscreen":
        shot = run.artifacts / f"{stem}.fullscreen.png"
        got = png_size(shot) if shot.exists() else None
        check("screenshot fullscreen fills the 800 x 800 offscreen screen", got == (800, 800), repr(got))
    smoke_pixels(run, check)

    files, kept = smoke_versions(run)
    rendered = kept("rendered-cut.wav")
    duration, peak = (wav_duration_and_peak(rendered[0]) if len(rendered) == 1 else (None, None))
    check("rendered-cut.wav: one export of 3.000 s peaking at -1 dBFS",
          duration is not None and abs(duration - 3.0) <= 0.005 and peak is not None and abs(peak + 1.0) <= 0.05,
          f"{len(rendered)} versions, {duration!r} s, {peak!r} dB")
    if len(rendered) == 1:
        stream = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate", "-of",
                                 "csv=p=0", str(rendered[0])], capture_output=True, text=True, timeout=30).stdout
        check("rendered-cut.wav: pcm_s24le at 44,100 Hz with the written title",
              stream.strip() == "pcm_s24le,44100" and ffprobe_title(rendered[0]) == "Northern Lights \u2013 Written",
              f"{stream.strip()!r} {ffprobe_title(rendered[0])!r}")
        samples = mono_samples(rendered[0])
        tones = [strongest_tone(samples[i * 44100:(i + 1) * 44100]) for i in range(3)]
        check("rendered-cut.wav keeps source seconds 0, 3 and 4 (200, 500, 600 Hz)", tones == [200, 500, 600],
              repr(tones))
        middle = rms(samples[int(0.4 * 44100):int(0.6 * 44100)])
        ratios = [rms(part) / middle if middle else None for part in (samples[:441], samples[-441:])]
        check("rendered-cut.wav fades in and out (first and last 10 ms under 10 % of the middle's RMS)",
              all(r is not None and r < 0.1 for r in ratios), repr(ratios))
        previews = [p for p in files if p.name.rsplit(".v", 1)[0] == "preview.wav"]
        check("the processed preview the run heard holds the exported audio",
              any(audio_md5(p) == audio_md5(rendered[0]) for p in previews), " ".join(p.name for p in previews))
    check("must-not-clip.wav was never written", not kept("must-not-clip.wav"))
    fixture_sha = sha256(run.fixture)
    copies = kept(SMOKE_FIXTURE_COPY)
    check("the fixture copy holds the fixture's bytes", copies and all(sha256(p) == fixture_sha for p in copies),
          " ".join(p.name for p in copies))
    for name in SMOKE_RAIL_TRACKS:
        tracks = kept(name)
        check(f"{name} was made once and never written",
              len(tracks) == 1 and sha256(tracks[0]) == fixture_sha, " ".join(p.name for p in tracks))
    formatted = kept(SMOKE_FORMATTED)
    check("the formatted copy has exactly two versions", len(formatted) == 2, " ".join(p.name for p in formatted))
    fixture_md5 = audio_md5(run.fixture)
    wanted = (("Northern Lights \u2013 Edited", "SC"), ("Northern Lights \u2013 Written", "SF"))
    for index, (path, (title, provider)) in enumerate(zip(formatted, wanted), 1):
        check(f"version {index}: ID3v2.4, artist and two-line comment",
              id3_version(path) == (2, 4, 0) and id3_text(path, "TPE1") == "Example Artist"
              and comment_text(path) == ["First line\nSecond line"],
              f"{id3_version(path)!r} {id3_text(path, 'TPE1')!r} {comment_text(path)!r}")
        check(f"version {index}: title {title!r} and provider {provider}",
              id3_text(path, "TIT2") == title and id3_text(path, "TXXX:KARAOKE_PROVIDER") == provider,
              f"{id3_text(path, 'TIT2')!r} {id3_text(path, 'TXXX:KARAOKE_PROVIDER')!r}")
        check(f"version {index}: ffprobe reads the title", ffprobe_title(path) == title, repr(ffprobe_title(path)))
        check(f"version {index}: the audio stream is the fixture's", audio_md5(path) == fixture_md5)
    backups = [p for p in files if BACKUP.search(p.name.rsplit(".v", 1)[0])
               and p.name.startswith(SMOKE_FORMATTED + ".tonewright-backup-")]
    check("exactly one backup, holding the first version's bytes",
          len(backups) == 1 and len(formatted) == 2 and backups[0].read_bytes() == formatted[0].read_bytes(),
          " ".join(p.name for p in backups))


def smoke_pixels(run, check):
    """Contrast and font size, recomputed from the screenshots' pixels."""
    stem = run.evidence.name
    pictures = {name: Picture(run.artifacts / f"{stem}.{name}.png")
                for name in ("paused", "high-contrast", "settings", "font-maximum")}
    # The normal border sits most often on the dark display surfaces (about
    # 2.1 : 1 there, 1.6 on a card): it must stay under WCAG's 3 : 1 for
    # controls, which the increased-contrast border clears well above 4.5.
    for name, main, other, lowest, highest in (("high-contrast", BORDER_HIGH, BORDER_NORMAL, 4.5, None),
                                               ("paused", BORDER_NORMAL, BORDER_HIGH, None, 3.0)):
        picture = pictures[name]
        shown, stray = len(picture.positions(main)), len(picture.positions(other))
        check(f"{name}: at least 500 border pixels of its theme and almost none of the other",
              shown >= 500 and stray * 20 <= shown, f"{shown} against {stray}")
        ratio = border_contrast(picture, main)
        held = ratio is not None and (lowest is None or ratio >= lowest) and (highest is None or ratio < highest)
        bound = f"at least {lowest}" if lowest else f"below {highest}"
        check(f"{name}: the border's contrast beside it is {bound} : 1", held, repr(ratio))
    small, large = pictures["settings"].near_white(), pictures["font-maximum"].near_white()
    check("font-maximum shows at least 1.5 times the near-white pixels of settings", small > 0 and large >= 1.5 * small,
          f"{large} against {small}")


def judge_smoke_verdict(run, check):
    """A smoke run that the first verdict ends: the 5 s fixture shows another
    length, and only that check is false."""
    report = run.report
    smoke_identity(run, check)
    check("phase 9", report.get("phase") == 9, repr(report.get("phase")))
    check("audioLengthAvailable false", report.get("audioLengthAvailable") is False,
          repr(report.get("audioLengthAvailable")))
    others = [k for k in SMOKE_FIRST_VERDICT if k != "audioLengthAvailable" and report.get(k) is not True]
    check("every other check of the first verdict is true", not others, " ".join(others))
    check("no file navigation began", "multiFileDrop" not in report)
    _, kept = smoke_versions(run)
    check("no rail fixture was made", not any(kept(name) for name in SMOKE_RAIL_TRACKS))


def judge_smoke_refusal(run, check):
    """A smoke run refused before its first phase: a missing fixture, or one
    that cannot be opened."""
    report = run.report
    check("phase 0", report.get("phase") == 0, repr(report.get("phase")))
    check("ok false", report.get("ok") is False)
    check("clipboardRestored true", report.get("clipboardRestored") is True)
    check("no close shortcut tried", "closeShortcutWorks" not in report)
    if report.get("error") != "Could not copy isolated fixture.":
        empty = report.get("screenshot_empty", "")
        check("the empty window was taken before the open", bool(empty) and Path(empty).is_file(), repr(empty))


def judge_smoke_clipboard_refusal(run, check):
    """A smoke run refused at its clipboard snapshot: it ends at phase 17,
    records none of the checks that would touch the clipboard, and hands
    nothing back since it took nothing."""
    report = run.report
    check("phase 17", report.get("phase") == 17, repr(report.get("phase")))
    check("ok false", report.get("ok") is False)
    check("clipboardRestored true", report.get("clipboardRestored") is True)
    first = SMOKE_TIMELINE_CHECKS.index("selectionContextMenu")
    recorded = [k for k in SMOKE_TIMELINE_CHECKS[first:] + SMOKE_PROCESSING_CHECKS + ("closeShortcutWorks",)
                if k in report]
    check("no clipboard, edit or processing check was recorded", not recorded, " ".join(recorded))
    earlier = [k for k in SMOKE_TIMELINE_CHECKS[:first] if report.get(k) is not True]
    check("the timeline checks before the snapshot are true", not earlier, " ".join(earlier))


# The rich report's judge lives beside this module and uses its helpers.
from rich_judge import judge_rich, judge_rich_refused_fixture, judge_rich_refusal  # noqa: E402
from rich_streams_judge import judge_rich_missing_tak  # noqa: E402


LRC_IMPORT = b"[ar:Original header]\n[offset:100]\n[00:00.200]Imported first\n[00:02.600]Imported second\n"
LRC_EXPORT = b"[00:00.100]Imported first\n[00:02.500]Imported second\n"
TIMED_CUES = [("First \u65e5\u672c\u8a9e ", 200), ("\nSecond line", 2600)]
LRC_CUES = [("Imported first", 100), ("\nImported second", 2500)]


def kept_files(run):
    kept = run.artifacts / "kept"
    return {p.name: p for p in kept.rglob("*") if p.is_file()} if kept.exists() else {}


def srt_starts(path):
    """The cue start times, in seconds, that ffmpeg reads from a subtitle file."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "srt", "-"],
                         capture_output=True, text=True, timeout=60).stdout
    starts = re.findall(r"^(\d+):(\d+):(\d+),(\d+) -->", out, re.MULTILINE)
    return [int(h) * 3600 + int(m) * 60 + int(s) + int(ms) / 1000 for h, m, s, ms in starts]


def lyric_frames(path):
    """(version, TIT2, USLT rows, SYLT rows) as mutagen reads them; None when it cannot."""
    from mutagen.id3 import ID3
    try:
        tag = ID3(str(path))
    except Exception:
        return None
    title = str(tag["TIT2"].text[0]) if "TIT2" in tag else None
    uslt = sorted((f.lang, f.desc, f.text) for f in tag.getall("USLT"))
    sylt = sorted((f.lang, f.desc, f.format, f.type, list(f.text)) for f in tag.getall("SYLT"))
    return tag.version, title, uslt, sylt


def judge_lyrics(run, check):
    common(run, check, phase=15, checks=17)
    wide, compact = (1440, 900), (760, 620)
    screenshots(run, check, {"plain-dialog": wide, "timed-dialog": wide, "lrc-review": wide,
                             "lyric-write-review": wide, "compact-lyrics": compact,
                             "compact-lyrics-scrolled": compact, "compact-plain-dialog": compact, "final": compact})
    files = kept_files(run)
    fixture = run.fixture.read_bytes()

    def data(name):
        return files[name].read_bytes() if name in files else None

    check("Lyric source.mp3 is the fixture byte for byte", data("Lyric source.mp3") == fixture)
    check("Import.lrc is the 87 bytes written", data("Import.lrc") == LRC_IMPORT and len(LRC_IMPORT) == 87,
          repr(data("Import.lrc")))
    check("Export.lrc holds the offset cues", data("Export.lrc") == LRC_EXPORT, repr(data("Export.lrc")))
    starts = srt_starts(files["Export.lrc"]) if "Export.lrc" in files else None
    check("ffmpeg reads Export.lrc at 0.100 and 2.500 s", starts == [0.1, 2.5], repr(starts))
    backups = [p for n, p in files.items() if n.startswith("Lyric copy.mp3") and BACKUP.search(n)]
    check("exactly one backup of the copy", len(backups) == 1, " ".join(files))
    sylt = [("XXX", "LRC", 2, 1, LRC_CUES), ("fra", "Timed review", 2, 1, TIMED_CUES)]
    wanted = {
        "the copy": ((2, 4, 0), "Lyrics smoke", [("eng", "Plain review", "Written lyrics \u65e5\u672c\u8a9e\n")], sylt),
        "its backup": ((2, 4, 0), "Lyrics smoke",
                       [("eng", "Plain review", "  Unicode \u65e5\u672c\u8a9e\nSecond line  \n ")], sylt),
    }
    paths = {"the copy": files.get("Lyric copy.mp3"), "its backup": backups[0] if len(backups) == 1 else None}
    fixture_md5 = audio_md5(run.fixture)
    for what, path in paths.items():
        got = lyric_frames(path) if path else None
        check(f"mutagen: {what} holds the title and the three lyric records", got == wanted[what], repr(got))
        check(f"{what}: the audio stream is the fixture's", path is not None and audio_md5(path) == fixture_md5)


BROKEN_MP3 = b"ID3\x04\x00\x00\x7f\x7f\x7f\x7fgarbage"
INTRO_TITLE, WRITTEN_TITLE = "Introduction \u65e5\u672c\u8a9e", "Written chapter \u65e5\u672c\u8a9e"


def id3_text_body(body):
    """A text frame's body (encoding byte, text) as str."""
    codec = {0: "latin-1", 1: "utf-16", 2: "utf-16-be", 3: "utf-8"}.get(body[0], "latin-1")
    return body[1:].decode(codec, errors="replace").rstrip("\0")


def id3_frames(data, end):
    """(id, body) of each ID3v2.4 frame in data[:end]; sizes are synchsafe."""
    frames, at = [], 0
    while at + 10 <= end and data[at] != 0:
        size = (data[at + 4] << 21) | (data[at + 5] << 14) | (data[at + 6] << 7) | data[at + 7]
        frames.append((data[at:at + 4].decode("latin-1"), data[at + 10:at + 10 + size]))
        at += 10 + size
    return frames


def raw_chapters(path):
    """The CHAP and CTOC frames of the leading ID3v2.4 tag, read by hand, in
    file order: ("CHAP", id, start, end, title) and ("CTOC", id, children, title)."""
    data = Path(path).read_bytes()
    if data[:3] != b"ID3" or data[3] != 4:
        return None
    size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
    found = []
    for name, body in id3_frames(data[10:10 + size], size):
        element, _, rest = body.partition(b"\0")
        if name == "CHAP":
            start, end = int.from_bytes(rest[0:4], "big"), int.from_bytes(rest[4:8], "big")
            titles = [id3_text_body(b) for n, b in id3_frames(rest[16:], len(rest) - 16) if n == "TIT2"]
            found.append(("CHAP", element.decode("latin-1"), start, end, titles[0] if titles else None))
        elif name == "CTOC":
            count, rest = rest[1], rest[2:]
            children = []
            for _ in range(count):
                child, _, rest = rest.partition(b"\0")
                children.append(child.decode("latin-1"))
            titles = [id3_text_body(b) for n, b in id3_frames(rest, len(rest)) if n == "TIT2"]
            found.append(("CTOC", element.decode("latin-1"), children, titles[0] if titles else None))
    return found


def mutagen_chapters(path):
    """The same, as mutagen reads it (CHAP first, then CTOC, each by ID)."""
    from mutagen.id3 import ID3
    try:
        tag = ID3(str(path))
    except Exception:
        return None

    def title(frame):
        sub = frame.sub_frames.get("TIT2")
        return str(sub.text[0]) if sub and sub.text else None

    chaps = [("CHAP", f.element_id, f.start_time, f.end_time, title(f)) for f in tag.getall("CHAP")]
    tocs = [("CTOC", f.element_id, list(f.child_element_ids), title(f)) for f in tag.getall("CTOC")]
    return sorted(chaps) + sorted(tocs)


def probed_chapters(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "chapter=start_time,end_time", "-of", "csv=p=0",
                          str(path)], capture_output=True, text=True, timeout=30).stdout
    return sorted(tuple(round(float(v), 3) for v in line.split(",")) for line in out.split())


def judge_chapters(run, check):
    """The ID3 half of the chapter run, which without "chapters.m4a" ends at
    phase 16 with the missing fixture."""
    common(run, check, phase=16, checks=26)
    report = run.report
    check("repairPlanError is empty", report.get("repairPlanError") == "", repr(report.get("repairPlanError")))
    keys = str(report.get("repairPlanKeys", "")).split(",")
    check("repairPlanKeys ascending, with ok, records, removed and request",
          keys == sorted(keys) and {"ok", "records", "removed", "request"} <= set(keys), repr(keys))
    screenshots(run, check, {**CHAPTER_ID3_SCREENSHOTS, "final": CHAPTER_COMPACT})
    judge_chapter_id3_files(run, check)


CHAPTER_WIDE, CHAPTER_COMPACT = (1440, 900), (760, 620)
CHAPTER_ID3_SCREENSHOTS = {
    "chapter-dialog": CHAPTER_WIDE, "contents-dialog": CHAPTER_WIDE, "hierarchy": CHAPTER_WIDE,
    "write-review": CHAPTER_WIDE, "compact-chapters": CHAPTER_COMPACT, "compact-dialog": CHAPTER_COMPACT,
    "structure-review": CHAPTER_COMPACT, "malformed-structure": CHAPTER_COMPACT, "repair-source": CHAPTER_COMPACT,
    "repair-review": CHAPTER_COMPACT, "repair-write-review": CHAPTER_COMPACT}


def judge_chapter_id3_files(run, check):
    """The files the ID3 half of the chapter run left, read from outside."""
    files = kept_files(run)

    def backup_of(name):
        found = [p for n, p in files.items() if n.startswith(name + ".tonewright-backup-") and BACKUP.search(n)]
        check(f"exactly one backup of {name}", len(found) == 1, " ".join(sorted(files)))
        return found[0] if len(found) == 1 else None

    check("Broken.mp3 keeps its 17 bytes",
          "Broken.mp3" in files and files["Broken.mp3"].read_bytes() == BROKEN_MP3 and len(BROKEN_MP3) == 17)
    check("Chapter source.mp3 is the fixture byte for byte",
          "Chapter source.mp3" in files and files["Chapter source.mp3"].read_bytes() == run.fixture.read_bytes())
    copy, corrupted = files.get("Chapter copy.mp3"), files.get("Corrupted chapters.mp3")
    copy_backup, seeded = backup_of("Chapter copy.mp3"), backup_of("Corrupted chapters.mp3")
    for what, path, title in (("the copy", copy, WRITTEN_TITLE), ("the copy's backup", copy_backup, INTRO_TITLE)):
        wanted = [("CHAP", "intro", 1000, 2600, title), ("CTOC", "root", ["intro"], "Contents")]
        got = mutagen_chapters(path) if path else None
        check(f"mutagen: {what} holds intro titled {title!r} under Contents", got == wanted, repr(got))
        check(f"mutagen: {what} is titled 'Chapter smoke'", path is not None and id3_text(path, "TIT2") == "Chapter smoke")
        got = probed_chapters(path) if path else None
        check(f"ffprobe: {what} lists one chapter, 1.000 to 2.600", got == [(1.0, 2.6)], repr(got))
    # The repair rebuilds the contents record under an ID of its own.
    def without_toc_id(frames):
        return sorted((f[0], *f[2:]) if f[0] == "CTOC" else f for f in frames or [])

    repaired = [("CHAP", "intro", 1000, 2600, WRITTEN_TITLE), ("CTOC", ["intro"], "Contents")]
    raw = raw_chapters(corrupted) if corrupted else None
    check("frame walk: the repaired file holds one chapter under one contents record",
          raw is not None and without_toc_id(raw) == repaired, repr(raw))
    got = mutagen_chapters(corrupted) if corrupted else None
    check("mutagen: the repaired file reads as the frame walk does",
          got is not None and raw is not None and sorted(got) == sorted(raw), repr(got))
    got = probed_chapters(corrupted) if corrupted else None
    check("ffprobe: the repaired file lists one chapter, 1.000 to 2.600", got == [(1.0, 2.6)], repr(got))
    raw = raw_chapters(seeded) if seeded else None
    chaps = sorted(f[1:4] for f in raw or [] if f[0] == "CHAP")
    check("frame walk: the seeded backup has two CHAP frames named intro",
          chaps == [("intro", 1000, 2600), ("intro", 3000, 4000)], repr(raw))
    got = [start for start, _ in probed_chapters(seeded)] if seeded else None
    check("ffprobe: the seeded backup lists chapters at 1.0 and 3.0 s", got == [1.0, 3.0], repr(got))
    fixture_md5 = audio_md5(run.fixture)
    for name, path in (("Chapter copy.mp3", copy), ("its backup", copy_backup), ("Corrupted chapters.mp3", corrupted),
                       ("the seeded backup", seeded)):
        check(f"{name}: the audio stream is the fixture's", path is not None and audio_md5(path) == fixture_md5)


# The MP4 half of the chapter run has a judge of its own beside this module.
from chapter_judge import judge_mp4_chapters, judge_mp4_chapters_other  # noqa: E402

JUDGES = {"rename": judge_rename, "batch": judge_batch, "smoke": judge_smoke, "smoke-refusal": judge_smoke_refusal,
          "smoke-verdict": judge_smoke_verdict, "smoke-clipboard-refusal": judge_smoke_clipboard_refusal,
          "rich": judge_rich, "rich-refusal": judge_rich_refusal, "rich-refused-fixture": judge_rich_refused_fixture,
          "rich-missing-tak": judge_rich_missing_tak,
          "lyrics": judge_lyrics, "chapters": judge_chapters,
          "mp4-chapters": judge_mp4_chapters, "mp4-chapters-other": judge_mp4_chapters_other}
