#!/usr/bin/python3
"""The one runner of every report mode: runs the program in one report mode
in a sealed environment and judges the evidence it leaves.

Per run: a fresh HOME, XDG folders and TMPDIR, LANG=C.UTF-8; pinned DejaVu
fonts; a display of its own (an Xvfb per run for xcb, a 1920 x 1200 offscreen
screen, or Qt's own 800 x 800 offscreen screen with --qt-screen); with
--pulse a private PulseAudio daemon and null sink. While the program runs,
every new version of every file under TMPDIR and every new listing of it are
copied (never linked) into the artifacts, since the report removes its folder
when it ends. The evidence, the screenshots, the copies and the program's
output stay in the artifacts folder.

Usage:
  run_report.py --program EXE --mode rename-report --artifacts DIR [options]
                [-- extra program arguments]
Later modes add their options and judges here.
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import bundle_judge
import report_judges

# The six files of fonts-dejavu-core; every mode's layout checks depend on
# their metrics.
DEJAVU_FOLDER = Path("/usr/share/fonts/truetype/dejavu")
DEJAVU_FILES = ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"]
HERE = Path(__file__).resolve().parent
PULSE_SCRIPT = HERE.parent / "bundle" / "pulse_null_sink.sh"
POLL_SECONDS = 0.02


def parse_arguments(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True, help="the program to run")
    p.add_argument("--mode", required=True, help="the report option without its dashes, e.g. rename-report")
    p.add_argument("--artifacts", required=True, help="folder for evidence, screenshots, copies and logs")
    p.add_argument("--platform", choices=["xcb", "offscreen"], default="xcb")
    p.add_argument("--qt-screen", action="store_true", help="offscreen: Qt's own 800 x 800 screen")
    p.add_argument("--pulse", action="store_true", help="a private PulseAudio daemon with a null sink")
    p.add_argument("--smoke-fixture", help="passed as --smoke-fixture")
    p.add_argument("--expect-exit", type=int, default=0, help="the exit code the run must end with")
    p.add_argument("--expect-error", help="the run must stop with this error sentence")
    p.add_argument("--expect-no-report", action="store_true", help="the run must write no evidence file")
    p.add_argument("--expect-copy", action="append", default=[],
                   help="a file name that must appear among the TMPDIR copies")
    p.add_argument("--keep", action="store_true",
                   help="set LYRO_REPORT_KEEP to the artifacts' kept folder")
    p.add_argument("--judge", choices=sorted(report_judges.JUDGES),
                   help="a mode's own judge of the files the run left")
    p.add_argument("--timeout", type=float, default=110.0, help="seconds before the program is killed")
    p.add_argument("--format-fixtures", help="passed as --format-fixtures; the format report's judge runs")
    p.add_argument("--keep-admitted", type=int,
                   help="pass a copy of --format-fixtures holding only this many admitted files and every decoy")
    p.add_argument("--no-ffmpeg", action="store_true",
                   help="run with a search path that holds no ffmpeg")
    p.add_argument("--ffmpeg-stand-in", choices=["drain", "refuse"],
                   help="put an ffmpeg first on the search path that, for the runs stripping metadata, reads its "
                        "input to the end before running ffmpeg (drain) or refuses them (refuse)")
    p.add_argument("--report-under-file", action="store_true",
                   help="the evidence path's folder is a regular file, so nothing can be written there")
    p.add_argument("--report-in-missing-folder", action="store_true",
                   help="name a report path inside a folder that does not exist")
    p.add_argument("--chapter-fixture", nargs=2, metavar=("FIRST", "SECOND"),
                   help="make chapters.m4a beside the evidence with these two chapter titles")
    p.add_argument("--clipboard-owner", type=int, metavar="N",
                   help="xcb: before the run a client takes the clipboard with a text and N - 1 private formats "
                        "and logs what it sees; the log is judged after the run")
    p.add_argument("--clipboard-client", help="that client, report_clipboard_owner")
    p.add_argument("--formats-without", action="append", default=[], metavar="NAME",
                   help="run on a copy of the smoke MP3 whose formats folder lacks NAME")
    p.add_argument("extra", nargs="*", help="further program arguments, after --")
    return p.parse_args(argv)


def fresh_folder(path):
    if path.exists():
        shutil.rmtree(path)
    path.mkdir(parents=True)
    return path


def pinned_fonts(root):
    fonts = fresh_folder(root / "fonts")
    for name in DEJAVU_FILES:
        (fonts / name).symlink_to(DEJAVU_FOLDER / name)
    config = root / "fonts.conf"
    config.write_text(
        '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
        f"  <dir>{fonts}</dir>\n  <cachedir>{root / 'font-cache'}</cachedir>\n</fontconfig>\n")
    return config


def offscreen_screen(root):
    config = root / "offscreen.json"
    config.write_text(json.dumps({"screens": [{"name": "Report", "x": 0, "y": 0, "width": 1920, "height": 1200,
                                               "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}))
    return config


def end_process(process):
    """Asks a helper process to end, and kills it after 10 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Xvfb:
    """An X server of this run's own; -displayfd names the display once it
    listens, so parallel runs never race for a number."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        end_process(self.process)


CLIPBOARD_CLIP = "Tonewright audio clip \u00b7 1.000 s \u00b7 paste within the current file"
CLIPBOARD_OWNER_SECONDS = 20.0


class ClipboardOwner:
    """The foreign clipboard owner: started before the program, it must hold
    the clipboard before the program starts; every line it logs is judged."""

    def __init__(self, client, formats, env, log):
        self.log = log
        self.process = subprocess.Popen([client, "--formats", str(formats), "--log", str(log)], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + CLIPBOARD_OWNER_SECONDS
        while not self.lines() and self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(POLL_SECONDS)
        first = self.lines()[:1]
        if not first or first[0].get("event") != "owned" or first[0].get("owns") is not True:
            self.stop()
            raise RuntimeError("the clipboard owner did not take the clipboard")

    def lines(self):
        try:
            text = self.log.read_text()
        except FileNotFoundError:
            return []
        # A line still being written has no newline yet.
        return [json.loads(line) for line in text.split("\n")[:-1] if line]

    def stop(self):
        end_process(self.process)


class Pulse:
    """A private PulseAudio daemon; its socket path must stay short."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="lyro-rp-", dir="/tmp")
        subprocess.run(["sh", str(PULSE_SCRIPT), "setup", self.folder], check=True, timeout=60)
        self.server = f"unix:{self.folder}/native"

    def stop(self):
        subprocess.run(["sh", str(PULSE_SCRIPT), "cleanup", self.folder], timeout=60)


class TmpWatcher(threading.Thread):
    """Copies every new version of every file under `source`, and each new
    listing, into `target`, polling every 20 ms."""

    def __init__(self, source, target):
        super().__init__(daemon=True)
        self.source = Path(source)
        self.target = Path(target)
        self.stopping = threading.Event()
        self.versions = {}  # relative path -> (size, mtime_ns, count)
        self.listing = None
        self.listings = 0
        self.copied = []

    def run(self):
        while not self.stopping.is_set():
            self.poll()
            self.stopping.wait(POLL_SECONDS)
        self.poll()

    def stop(self):
        self.stopping.set()
        self.join()

    def poll(self):
        names = []
        for folder, _, files in os.walk(self.source):
            for name in files:
                path = Path(folder) / name
                relative = path.relative_to(self.source)
                names.append(str(relative))
                try:
                    info = path.lstat()
                except FileNotFoundError:
                    continue
                if not path.is_file() or path.is_symlink():
                    continue
                key = (info.st_size, info.st_mtime_ns)
                known = self.versions.get(relative)
                if known and known[:2] == key:
                    continue
                count = known[2] + 1 if known else 1
                self.versions[relative] = (*key, count)
                self.copy(path, relative, count)
        names.sort()
        if names != self.listing:
            self.listing = names
            self.listings += 1
            listing = self.target / f"listing-{self.listings:04d}.txt"
            listing.write_text("".join(n + "\n" for n in names))

    def copy(self, path, relative, count):
        copy = self.target / "files" / relative.parent / f"{relative.name}.v{count}"
        copy.parent.mkdir(parents=True, exist_ok=True)
        try:
            # A copy of the bytes: a second hard link would make the program
            # refuse the file.
            data = path.read_bytes()
        except OSError:
            return
        copy.write_bytes(data)
        self.copied.append(relative.name)


STAND_IN_ACTIONS = {
    # An input left open would keep the stand-in, and so the run, waiting.
    "drain": 'cat >/dev/null\nexec "$real" "$@"',
    "refuse": 'echo refused >&2\nexit 1',
}


def ffmpeg_stand_in(root, action):
    """A folder whose ffmpeg acts on the runs that strip metadata (the
    report's fixture runs) and hands every other run to the real ffmpeg."""
    folder = fresh_folder(root / "stand-in")
    real = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
    script = folder / "ffmpeg"
    script.write_text(f"""#!/bin/sh
real={real}
case " $* " in
*" -map_metadata -1 "*) ;;
*) exec "$real" "$@" ;;
esac
{STAND_IN_ACTIONS[action]}
""")
    script.chmod(0o755)
    return folder


def run_program(args, artifacts, evidence):
    root = Path(tempfile.mkdtemp(prefix="lyro-report-"))
    home, config, data, cache, runtime, tmp = (fresh_folder(root / n) for n in
                                               ("home", "config", "data", "cache", "runtime", "tmp"))
    runtime.chmod(0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "XDG_", "PULSE_", "DISPLAY", "WAYLAND", "DBUS_", "FONTCONFIG", "LC_"))}
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(config), "XDG_DATA_HOME": str(data),
                "XDG_CACHE_HOME": str(cache), "XDG_RUNTIME_DIR": str(runtime), "TMPDIR": str(tmp),
                "LANG": "C.UTF-8", "FONTCONFIG_FILE": str(pinned_fonts(root)), "QT_MEDIA_BACKEND": "gstreamer"})
    if args.no_ffmpeg:
        env["PATH"] = str(fresh_folder(root / "empty-path"))
    if args.ffmpeg_stand_in:
        env["PATH"] = str(ffmpeg_stand_in(root, args.ffmpeg_stand_in)) + os.pathsep + env.get("PATH", "")
    if args.keep:
        env["LYRO_REPORT_KEEP"] = str(fresh_folder(artifacts / "kept"))
    services = []
    leftover = []
    watcher = TmpWatcher(tmp, fresh_folder(artifacts / "tmp-copies"))
    try:
        if args.platform == "xcb":
            xvfb = Xvfb()
            services.append(xvfb)
            env.update({"QT_QPA_PLATFORM": "xcb", "DISPLAY": xvfb.display})
            if args.clipboard_owner:
                services.append(ClipboardOwner(args.clipboard_client, args.clipboard_owner, env,
                                               artifacts / "clipboard-owner.jsonl"))
        elif args.qt_screen:
            env["QT_QPA_PLATFORM"] = "offscreen"
        else:
            env["QT_QPA_PLATFORM"] = f"offscreen:configfile={offscreen_screen(root)}"
        if args.pulse:
            pulse = Pulse()
            services.append(pulse)
            env["PULSE_SERVER"] = pulse.server
        # The program runs in the fresh HOME: paths given relative to here
        # are made absolute first.
        program = str(Path(args.program).resolve()) if os.sep in args.program else args.program
        command = [program, f"--{args.mode}", str(evidence)]
        if args.smoke_fixture:
            command += ["--smoke-fixture", str(Path(args.smoke_fixture).resolve())]
        if args.format_fixtures:
            command += ["--format-fixtures", str(Path(args.format_fixtures).resolve())]
        command += args.extra
        print("run:", " ".join(command), flush=True)
        watcher.start()
        with open(artifacts / "stdout.txt", "wb") as out, open(artifacts / "stderr.txt", "wb") as err:
            program = subprocess.Popen(command, env=env, cwd=home, stdout=out, stderr=err,
                                       start_new_session=True)
            try:
                code = program.wait(args.timeout)
            except subprocess.TimeoutExpired:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
                code = None
        watcher.stop()
        leftover = sorted(str(p.relative_to(tmp)) for p in tmp.rglob("*"))
        return code, watcher, leftover
    finally:
        if watcher.is_alive():
            watcher.stop()
        for service in reversed(services):
            service.stop()
        shutil.rmtree(root, ignore_errors=True)


def judge(args, artifacts, evidence, code, watcher, leftover, fixture_before):
    failures = []
    passed = 0

    def check(what, held, detail=""):
        nonlocal passed
        print(("ok   " if held else "FAIL ") + what + (f": {detail}" if detail and not held else ""))
        if held:
            passed += 1
        else:
            failures.append(what)

    check("the program ended in time", code is not None)
    check(f"exit code {args.expect_exit}", code == args.expect_exit, f"got {code}")
    if args.format_fixtures:
        judge_format(args, evidence, watcher, check)
    elif args.mode == "analysis-report":
        judge_analysis(args, evidence, watcher, leftover, check)
    elif args.mode == "bundle-report" and args.expect_no_report:
        check("no evidence file", not evidence.exists())
        check("TMPDIR is empty after the run", not leftover, " ".join(leftover))
    elif args.mode == "bundle-report":
        bundle_judge.judge_bundle(report_judges.Run(
            program=args.program, artifacts=artifacts, evidence=evidence, report=read_evidence(evidence, check),
            fixture=None, fixture_before=None, leftover=leftover, platform=args.platform), check)
    elif args.expect_no_report:
        check("no evidence file", not evidence.exists())
    else:
        raw = evidence.read_bytes() if evidence.exists() else b""
        check("the evidence file exists", bool(raw))
        try:
            report = json.loads(raw, object_pairs_hook=lambda pairs: pairs) if raw else []
        except ValueError as e:
            report = []
            check("the evidence is JSON", False, str(e))
        keys = [k for k, _ in report]
        values = dict(report)
        check("keys in ascending order", keys == sorted(keys), " ".join(keys))
        # The smoke run names its final picture "screenshot".
        final = values.get("screenshot_final", values.get("screenshot", ""))
        check("the final screenshot exists", bool(final) and Path(final).is_file(), final)
        error = values.get("error")
        if args.expect_error is not None:
            check(f"error {args.expect_error!r}", error == args.expect_error, repr(error))
        elif args.expect_exit == 0:
            check("no error", error == "", repr(error))
            check("ok is true", values.get("ok") is True)
            failed = [k for k, v in report if v is False]
            check("every check true", not failed, " ".join(failed))
        check("ok follows the exit code", values.get("ok") is (code == 0))
    if args.judge:
        report = dict(json.loads(evidence.read_bytes())) if evidence.exists() else {}
        report_judges.JUDGES[args.judge](report_judges.Run(
            program=args.program, artifacts=artifacts, evidence=evidence, report=report,
            fixture=Path(args.smoke_fixture) if args.smoke_fixture else None, fixture_before=fixture_before,
            leftover=leftover, platform=args.platform,
            chapter_fixture_before=getattr(args, "chapter_fixture_before", None)), check)
    if args.clipboard_owner:
        judge_clipboard_owner(args, artifacts / "clipboard-owner.jsonl", check)
    for name in args.expect_copy:
        check(f"a copy of {name} was kept", name in watcher.copied, " ".join(sorted(set(watcher.copied))))
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


def judge_clipboard_owner(args, log, check):
    """What the foreign owner saw: in a passing run the program's audio clip
    first, then its own text and bytes offered back before the program ended;
    in a refused run no change at all, so it never lost the clipboard."""
    lines = [json.loads(line) for line in log.read_text().splitlines() if line] if log.exists() else []
    owned = lines[0] if lines and lines[0].get("event") == "owned" else {}
    changes = [line for line in lines if line.get("event") == "changed"]
    check("the clipboard owner took the clipboard", owned.get("owns") is True)
    if args.expect_exit != 0:
        check("the clipboard owner never lost the clipboard", not changes and owned.get("owns") is True,
              f"{len(changes)} changes")
        return
    texts = [line.get("text") for line in changes]
    check("the owner first saw the audio clip", texts[:1] == [CLIPBOARD_CLIP], repr(texts[:1]))
    own = owned.get("formats", {})
    back = [i for i, line in enumerate(changes)
            if not line.get("owns") and line.get("text") == owned.get("text")
            and all(line.get("formats", {}).get(f) == d for f, d in own.items())]
    check(f"the owner's text and {len(own) - 1} private formats were offered back, same SHA-256",
          bool(back) and back[-1] > 0, repr(changes[-1] if changes else None))


# The format report. The extensions the editor admits, written out here so the
# judge does not take them from the program it judges.
FORMAT_PREFIX = "Tonewright Test - "
FORMAT_EXTENSIONS = {"mp3", "flac", "m4a", "m4b", "mp4", "aac", "wav", "wave", "aif", "aiff", "aifc", "ogg", "oga",
                     "opus", "spx", "ape", "mpc", "mp+", "wv", "wma", "asf", "caf", "dsf", "dff", "mp2", "ac3",
                     "eac3", "ec3", "tta", "tak"}
# Fixture name to the format and tag type the report must show.
FORMAT_LABELS = {
    "MP3": ("MP3", "ID3v2.4"), "MP3 VBR": ("MP3", "ID3v2.3"),
    "FLAC 16": ("FLAC", "Vorbis comments"), "FLAC 24": ("FLAC", "Vorbis comments"),
    "OGG": ("VORBIS", "Vorbis comments"), "OPUS": ("OPUS", "Vorbis comments"),
    "M4A AAC": ("MP4", "MP4 tags"), "M4A ALAC": ("MP4", "MP4 tags"), "M4B": ("MP4", "MP4 tags"),
    "WMA": ("ASF", "ASF tags"), "CAF PCM": ("CAF", "CAF text"), "CAF ALAC": ("CAF", "CAF text"),
    "WV": ("WAVPACK", "APEv2"), "DSF": ("DSF", "ID3v2"), "DFF": ("DFF", "DFF native text"),
    "MP2 44100": ("MP2", "ID3v2.4"), "MP2 24000": ("MP2", "ID3v2.4"),
    "AC3 44100": ("AC3", "ID3v2.4"), "AC3 48000": ("AC3", "ID3v2.4"),
    "TTA 16": ("TTA", "ID3v2.4"), "TTA 24": ("TTA", "ID3v2.4"),
}
DURATION_TOLERANCE_MS = 250


def admitted_fixtures(folder):
    names = [p.name for p in folder.iterdir() if p.is_file() and not p.name.startswith(".")]
    return sorted((n for n in names if n.startswith(FORMAT_PREFIX) and "." in n
                   and n.rsplit(".", 1)[1] in FORMAT_EXTENSIONS), key=str.casefold)


def folder_digest(folder):
    digest = hashlib.sha256()
    for path in sorted(folder.rglob("*")):
        digest.update(str(path.relative_to(folder)).encode() + b"\0")
        if path.is_file():
            digest.update(path.read_bytes())
    return digest.hexdigest()


def fixture_subset(source, keep, target):
    """A copy of `source` with only the first `keep` admitted files and every
    decoy (folders included)."""
    fresh_folder(target)
    admitted = admitted_fixtures(source)
    for path in source.iterdir():
        if path.is_dir():
            (target / path.name).mkdir()
        elif path.name not in admitted or path.name in admitted[:keep]:
            shutil.copyfile(path, target / path.name)
    return target


def formats_copy(smoke, without, target):
    """A copy of the smoke MP3 whose "../formats/" folder is a copy of the
    real one without the files named in `without`; the copy's path."""
    fresh_folder(target)
    (target / "fixtures").mkdir()
    (target / "formats").mkdir()
    shutil.copyfile(smoke, target / "fixtures" / smoke.name)
    for path in (smoke.parent.parent / "formats").iterdir():
        if path.is_file() and path.name not in without:
            shutil.copyfile(path, target / "formats" / path.name)
    return target / "fixtures" / smoke.name


def probe_duration_ms(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, timeout=60).stdout.strip()
    return float(out) * 1000 if out else None


def png_size(path):
    head = path.read_bytes()[:24]
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def read_evidence(evidence, check):
    """The evidence as a dict; a missing or broken file fails a check and gives {}."""
    raw = evidence.read_bytes() if evidence.exists() else b""
    check("the evidence file exists", bool(raw))
    try:
        return json.loads(raw) if raw else {}
    except ValueError as e:
        check("the evidence is JSON", False, str(e))
        return {}


def judge_format(args, evidence, watcher, check):
    folder = Path(args.format_fixtures).resolve()
    admitted = admitted_fixtures(folder)
    check("the fixture folder is unchanged", folder_digest(folder) == args.fixture_digest)
    check("TMPDIR is empty after the run", watcher.listing == [], " ".join(watcher.listing or []))
    screenshot = Path(str(evidence) + ".png")
    if args.report_in_missing_folder:
        # Every file was played and copied; only the evidence has nowhere to go.
        check("no evidence file", not evidence.exists())
        check("the report's folder was not made", not evidence.parent.exists())
        return
    if args.expect_no_report:
        check("no evidence file", not evidence.exists())
        check("no screenshot", not screenshot.exists())
        listed = {p.name for p in folder.iterdir()}
        copied = [n for n in watcher.copied if n in listed]
        check("no fixture was copied", not copied, " ".join(copied))
        return
    report = read_evidence(evidence, check)
    check("ok is true", report.get("ok") is True)
    check("windowVisible is true", report.get("windowVisible") is True)
    check("dockIconApplied is false", report.get("dockIconApplied") is False)
    check("screenshot names the report path with .png", report.get("screenshot") == str(screenshot),
          repr(report.get("screenshot")))
    size = png_size(screenshot) if screenshot.is_file() else None
    check("the screenshot is a 1120 x 860 PNG", size == (1120, 860), str(size))
    rows = report.get("formats", [])
    check("one row per admitted file, in name order", [r.get("file") for r in rows] == admitted,
          " ".join(str(r.get("file")) for r in rows))
    for row in rows:
        name = row.get("file", "")
        stem = name[len(FORMAT_PREFIX):].rsplit(".", 1)[0]
        probed = probe_duration_ms(folder / name) if (folder / name).is_file() else None
        duration = row.get("duration", 0)
        held = (row.get("ok") is True and row.get("error") == "" and row.get("decodedBuffers", 0) > 0
                and probed is not None and abs(duration - probed) <= DURATION_TOLERANCE_MS)
        check(f"row {stem} passes", held,
              f"ok {row.get('ok')} error {row.get('error')!r} buffers {row.get('decodedBuffers')} "
              f"duration {duration} ffprobe {probed}")
        if stem in FORMAT_LABELS:
            labels = (row.get("format"), row.get("tagType"))
            check(f"row {stem} shows {FORMAT_LABELS[stem]}", labels == FORMAT_LABELS[stem], str(labels))
    # Only names of the fixture folder count: the program's own temporary
    # files (a copy in progress, a decoded stand-in) are no fixture copies.
    listed = {p.name for p in folder.iterdir()}
    copies = {}
    for name in watcher.copied:
        if name in listed:
            copies[name] = copies.get(name, 0) + 1
    check("exactly one copy of each admitted file and none of a decoy", copies == {n: 1 for n in admitted},
          " ".join(f"{n}x{c}" for n, c in sorted(copies.items())))
    kept = {p.name: p for p in (watcher.target / "files").rglob("*.v1")}
    equal = [n for n in admitted
             if f"{n}.v1" in kept and kept[f"{n}.v1"].read_bytes() == (folder / n).read_bytes()]
    check("every copy is byte-equal to its fixture", equal == admitted,
          " ".join(sorted(set(admitted) - set(equal))))


# The analysis report: its fourteen checks, its three screenshots, the one
# version of its copy, and the audio its selection analysis stood on.
ANALYSIS_CHECKS = 14
ANALYSIS_COPY = "analysis.mp3"
WIDE_SIZE, COMPACT_SIZE = (1120, 860), (760, 600)
# The selection the report analyses, in seconds, and the loudness below which
# it would be silence rather than the fixture's tone.
SELECTION = (1.0, 3.0)
SILENCE_DB = -60.0


def selection_peak_db(path):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "info", "-ss", str(SELECTION[0]), "-t",
                          str(SELECTION[1] - SELECTION[0]), "-i", str(path), "-af", "volumedetect", "-f", "null", "-"],
                         capture_output=True, text=True, timeout=60).stderr
    for line in out.splitlines():
        if "max_volume:" in line:
            return float(line.split("max_volume:")[1].split()[0])
    return None


def judge_analysis(args, evidence, watcher, leftover, check):
    fixture = Path(args.smoke_fixture).resolve() if args.smoke_fixture else None
    check("TMPDIR is empty after the run", not leftover, " ".join(leftover))
    pngs = sorted(str(p) for p in evidence.parent.glob(f"{evidence.name}*.png")) if evidence.parent.exists() else []
    if args.expect_no_report:
        check("no evidence file", not evidence.exists())
        check("no screenshot", not pngs, " ".join(pngs))
        if args.report_in_missing_folder:
            check("the report's folder was not made", not evidence.parent.exists())
        return
    report = read_evidence(evidence, check)
    check("ok is true", report.get("ok") is True)
    check("error is empty", report.get("error") == "", repr(report.get("error")))
    checks = {k: v for k, v in report.items() if isinstance(v, bool) and k != "ok"}
    check(f"{ANALYSIS_CHECKS} checks, all true", len(checks) == ANALYSIS_CHECKS and all(checks.values()),
          f"{len(checks)}: " + " ".join(k for k, v in checks.items() if not v))
    check(f"renderPlatform {args.platform}", report.get("renderPlatform") == args.platform,
          repr(report.get("renderPlatform")))
    shots = {name: Path(f"{evidence}{name}") for name in (".navigation.png", ".png", ".compact.png")}
    check("screenshot names the report path with .png", report.get("screenshot") == str(shots[".png"]),
          repr(report.get("screenshot")))
    check("compactScreenshot names the report path with .compact.png",
          report.get("compactScreenshot") == str(shots[".compact.png"]), repr(report.get("compactScreenshot")))
    check("exactly three screenshots", pngs == sorted(str(p) for p in shots.values()), " ".join(pngs))
    sizes = {name: png_size(path) if path.is_file() else None for name, path in shots.items()}
    for name, size in ((".navigation.png", WIDE_SIZE), (".png", WIDE_SIZE), (".compact.png", COMPACT_SIZE)):
        check(f"{name} is {size[0]} x {size[1]}", sizes[name] == size, str(sizes[name]))
    check("the navigation screenshot differs from the final one",
          all(shots[n].is_file() for n in (".navigation.png", ".png"))
          and shots[".navigation.png"].read_bytes() != shots[".png"].read_bytes())
    versions = sorted((watcher.target / "files").rglob(f"{ANALYSIS_COPY}.v*"))
    fixture_bytes = fixture.read_bytes() if fixture else None
    check(f"{ANALYSIS_COPY} had one version, the fixture's bytes",
          len(versions) == 1 and versions[0].read_bytes() == fixture_bytes, " ".join(p.name for p in versions))
    check("the fixture is unchanged", fixture is not None and report_judges.sha256(fixture) == args.fixture_before)
    # The selection's metrics and spectrum stand on real sound: the fixture
    # lasts past the selection's end and is no silence inside it.
    duration = probe_duration_ms(fixture) if fixture else None
    check(f"ffprobe: the fixture lasts past {SELECTION[1]} s", duration is not None and duration > SELECTION[1] * 1000,
          str(duration))
    peak = selection_peak_db(fixture) if fixture else None
    check("ffmpeg: the selection is no silence", peak is not None and peak > SILENCE_DB, str(peak))


def main(argv):
    args = parse_arguments(argv)
    artifacts = fresh_folder(Path(args.artifacts).resolve())
    evidence = (artifacts / "missing" if args.report_in_missing_folder else artifacts) / f"{args.mode}.json"
    if args.report_under_file:
        (artifacts / "not-a-folder").write_bytes(b"")
        evidence = artifacts / "not-a-folder" / f"{args.mode}.json"
    if args.format_fixtures and args.keep_admitted is not None:
        args.format_fixtures = str(fixture_subset(Path(args.format_fixtures).resolve(), args.keep_admitted,
                                                  artifacts / "fixtures"))
    if args.format_fixtures:
        args.fixture_digest = folder_digest(Path(args.format_fixtures).resolve())
    if args.chapter_fixture:
        made = subprocess.run(["/usr/bin/python3", str(Path(__file__).with_name("make_chapter_fixture.py")),
                               str(artifacts / "chapters.m4a"), *args.chapter_fixture])
        if made.returncode:
            print("the chapter fixture could not be made")
            return 1
        args.chapter_fixture_before = report_judges.sha256(artifacts / "chapters.m4a")
    if args.formats_without:
        args.smoke_fixture = str(formats_copy(Path(args.smoke_fixture).resolve(), args.formats_without,
                                              artifacts / "fixture-tree"))
    fixture_before = report_judges.sha256(Path(args.smoke_fixture)) if args.smoke_fixture else None
    args.fixture_before = fixture_before
    code, watcher, leftover = run_program(args, artifacts, evidence)
    status = judge(args, artifacts, evidence, code, watcher, leftover, fixture_before)
    if status:
        err = (artifacts / "stderr.txt").read_text(errors="replace")
        print("program stderr (last lines):\n" + "\n".join(err.splitlines()[-30:]))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
