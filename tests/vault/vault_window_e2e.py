#!/usr/bin/python3
"""The vault window as venue staff meet it, on Xvfb through the accessibility bus.

Run without --inside, it checks the tools and starts itself again under
xvfb-run inside dbus-run-session (exit 77 with a SKIP line when a tool is
missing). Inside, it starts the stand-in vault and the real window, reads the
window's texts over AT-SPI, drives every action with XTest clicks and key
presses, and judges the stored sessions with the PyNaCl peer.

usage: vault_window_e2e.py --exe PROGRAM --standin SCRIPT --peer SCRIPT [--inside]
"""
import argparse
import ctypes
import ctypes.util
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
DEADLINE = 60.0
CONTACTING = "Contacting vault.vantelodigital.ca…"
TITLE = "Tonewright — Encrypted Sessions"
MARKER = b"plaintext-marker-of-the-history-file"

# What a reader finds, top to bottom (the combo box's own text child is empty
# until a venue is listed, the date field is named "Session date").
ROWS = [
    ("frame", TITLE),
    ("label", "Encrypted Sessions"),
    ("label", "Download session history and recordings from vault.vantelodigital.ca. This Mac keeps the decryption key."),
    ("text", "Lyro account email"),
    ("push button", "Send Code"),
    ("text", "Email sign-in code"),
    ("push button", "Sign In"),
    ("push button", "Enroll This Mac"),
    ("push button", "Public Recipient File"),
    ("push button", "Refresh Sessions"),
    ("label", "Keep this Mac’s Keychain key. Losing it means losing access to its encrypted sessions. "
              "Transfer the public recipient file to Lyro through a trusted channel."),
    ("combo box", "Assigned venue"),
    ("push button", "Refresh Venues"),
    ("text", "Session date"),
    ("push button", "Choose Recipient…"),
    ("push button", "Upload History…"),
    ("push button", "Upload Recording…"),
    ("label", "Uploads are limited to 512 MiB per session. History files and finalized .lyro recording folders are supported."),
    ("label", "Sign in to your Lyro account to begin."),
]

failures = []


def check(ok, what):
    print(("ok     " if ok else "FAILED ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


# ---------------------------------------------------------------- outside

def missing_tools():
    missing = [tool for tool in ("xvfb-run", "Xvfb", "dbus-run-session", "dbus-daemon", "openssl", "ffmpeg", "xwininfo")
               if shutil.which(tool) is None]
    if not any(os.path.exists(p) for p in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")):
        missing.append("at-spi-bus-launcher (at-spi2-core)")
    for module, package in (("dbus", "python3-dbus"), ("nacl", "python3-nacl")):
        try:
            __import__(module)
        except ImportError:
            missing.append(package)
    for lib, package in (("Xtst", "libxtst6"), ("X11", "libx11-6")):
        if ctypes.util.find_library(lib) is None:
            missing.append(package)
    return missing


def outside(args):
    missing = missing_tools()
    if missing:
        print("SKIP: the window test needs " + ", ".join(missing) + " (scripts/setup installs them)")
        return SKIP
    # The server keeps its screen in a file there, for comparing with the report.
    fbdir = tempfile.mkdtemp(prefix="vault-window-screen-")
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp -fbdir " + fbdir, "dbus-run-session", "--",
               sys.executable, os.path.abspath(__file__), "--inside", "--exe", args.exe, "--standin", args.standin,
               "--peer", args.peer, "--screen", os.path.join(fbdir, "Xvfb_screen0")]
    try:
        return subprocess.call(command)
    finally:
        shutil.rmtree(fbdir, ignore_errors=True)


# ---------------------------------------------------------------- X input

class X:
    """Pointer and keyboard through XTest, and the window manager's close message."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("no X display")

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XSync(self.display, 0)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)

    def key(self, keysym_name, shift=False):
        keysym = self.x11.XStringToKeysym(keysym_name.encode())
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        if not code:
            raise AssertionError("no key for " + keysym_name)
        if self.x11.XKeycodeToKeysym(self.display, code, 0) != keysym:
            shift = True
        shift_code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(b"Shift_L"))
        if shift:
            self.xtst.XTestFakeKeyEvent(self.display, shift_code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        if shift:
            self.xtst.XTestFakeKeyEvent(self.display, shift_code, 0, 0)
        self.x11.XSync(self.display, 0)

    def type(self, text):
        names = {"@": "at", ".": "period", "-": "minus", " ": "space"}
        for ch in text:
            self.key(names.get(ch, ch))

    def close_window(self, window_id):
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
        protocols = self.x11.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = self.x11.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event = ClientMessage(type=33, window=window_id, message_type=protocols, format=32)
        event.data[0] = delete
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.x11.XSendEvent(self.display, window_id, 0, 0, ctypes.byref(event))
        self.x11.XSync(self.display, 0)


# ---------------------------------------------------------------- AT-SPI

STATE_SHOWING = 25


class Reader:
    """The accessibility tree of one application, read over the AT-SPI bus."""

    A = "org.a11y.atspi.Accessible"

    def __init__(self, app_name):
        import dbus
        self.dbus = dbus
        session = dbus.SessionBus()
        address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
        self.bus = dbus.bus.BusConnection(address)
        self.app_name = app_name

    def _object(self, ref):
        return self.bus.get_object(ref[0], ref[1], introspect=False)

    def _prop(self, ref, interface, name):
        return self._object(ref).Get(interface, name, dbus_interface="org.freedesktop.DBus.Properties")

    def app(self):
        root = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        for ref in self._object(root).GetChildren(dbus_interface=self.A):
            try:
                if str(self._prop(ref, self.A, "Name")) == self.app_name:
                    return ref
            except self.dbus.DBusException:
                pass
        return None

    def nodes(self):
        """Every (role, name, states, ref) in document order, or [] while the window is not up."""
        out = []

        def walk(ref):
            node = self._object(ref)
            states = node.GetState(dbus_interface=self.A)
            out.append((str(node.GetRoleName(dbus_interface=self.A)), str(self._prop(ref, self.A, "Name")),
                        int(states[0]) | (int(states[1]) << 32), ref))
            for child in node.GetChildren(dbus_interface=self.A):
                walk((str(child[0]), str(child[1])))

        try:
            app = self.app()
            if app:
                walk(app)
        except self.dbus.DBusException:
            return []
        return out[1:]

    def find(self, role, name):
        """The first showing node of that role and name."""
        for node in self.nodes():
            if node[0] == role and node[1] == name and node[2] & (1 << STATE_SHOWING):
                return node
        return None

    def centre(self, node):
        x, y, w, h = self._object(node[3]).GetExtents(0, dbus_interface="org.a11y.atspi.Component")
        return int(x + w // 2), int(y + h // 2)

    def extents(self, node):
        return tuple(int(v) for v in self._object(node[3]).GetExtents(0, dbus_interface="org.a11y.atspi.Component"))

    def text(self, node):
        return str(self._object(node[3]).GetText(0, -1, dbus_interface="org.a11y.atspi.Text"))

    def status(self):
        labels = [n for n in self.nodes() if n[0] == "label"]
        return labels[-1][1] if labels else None


# ---------------------------------------------------------------- the run

class Run:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.files = os.path.join(root, "files")
        self.standin_dir = os.path.join(root, "standin")
        for name in ("files", "standin", "data", "config", "cache", "tmp", "runtime"):
            os.makedirs(os.path.join(root, name), mode=0o700)
        self.vault_dir = os.path.join(root, "data", "Vantelo Digital", "Lyro Tonewright", "vault")
        self.window = None
        self.standin = None
        self.x = X()
        self.reader = Reader("Lyro Tonewright")

    # -- the stand-in
    def start_standin(self):
        cert, key = os.path.join(self.root, "ca.pem"), os.path.join(self.root, "ca-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        self.cert = cert
        self.standin = subprocess.Popen([sys.executable, self.args.standin, "--folder", self.standin_dir, "--cert", cert,
                                         "--key", key, "--idle", "300"])
        port_file = os.path.join(self.standin_dir, "port")
        wait_for(lambda: os.path.exists(port_file), "the stand-in's port")
        self.port = int(open(port_file).read())

    def log(self):
        path = os.path.join(self.standin_dir, "log.jsonl")
        if not os.path.exists(path):
            return []
        lines = []
        for entry in (json.loads(line) for line in open(path) if line.strip()):
            line = entry.get("route") or entry.get("action")
            if "index" in entry:
                line += " %d" % entry["index"]
            if entry.get("status") != 200:
                line += " -> %s" % entry.get("status")
            lines.append(line)
        return lines

    def hook(self, rules):
        with open(os.path.join(self.standin_dir, "hooks.json"), "w") as f:
            json.dump({"rules": rules}, f)

    # -- the window
    def start_window(self):
        # The dialogs open in the working folder, where the staff keep their files.
        self.window = subprocess.Popen([self.args.exe, "--session-vault-window"], env=self.window_env(), cwd=self.files)
        wait_for(lambda: self.reader.find("push button", "Send Code"), "the window on the accessibility bus")

    def request_files(self):
        if not os.path.isdir(self.vault_dir):
            return []
        return sorted(n for n in os.listdir(self.vault_dir) if n.startswith("request-"))

    def click(self, role, name):
        node = wait_for(lambda: self.reader.find(role, name), "%s %r" % (role, name))
        self.x.click(*self.reader.centre(node))

    def type_into(self, name, text):
        self.click("text", name)
        self.x.type(text)

    def act(self, what, drive, status, requests):
        """Runs one action and checks its status, its requests and that no request file stays."""
        before = len(self.log())
        drive()
        if callable(status):
            got = wait_for(lambda: (lambda s: s if s and s != CONTACTING and status(s) else None)(self.reader.status()),
                           "the status after " + what)
        else:
            got = wait_for(lambda: self.reader.status() == status and status, "status %r after %s" % (status, what))
        wait_for(lambda: not self.busy(), "the busy indicator to go")
        check(self.log()[before:] == requests, "%s: the stand-in saw %r (got %r)" % (what, requests, self.log()[before:]))
        check(self.request_files() == [], "%s: no request file remains" % what)
        return got

    def choose(self, button, entry, accept):
        """Opens a dialog with `button`, picks `entry` in the working folder and accepts."""
        self.click("push button", button)
        node = wait_for(lambda: self.dialog_entry(entry), "%r in the dialog" % entry)
        self.x.click(*self.reader.centre(node))
        self.click("push button", accept)
        wait_for(lambda: not self.dialog_entry(entry), "the dialog to close")

    def busy(self):
        return any(n[0] == "indicator" and n[2] & (1 << STATE_SHOWING) for n in self.reader.nodes())

    def dialog_entry(self, entry):
        for node in self.reader.nodes():
            if node[1] == entry and node[2] & (1 << STATE_SHOWING):
                return node
        return None

    def identity(self):
        for folder, _, names in os.walk(os.path.join(self.root, "data")):
            if "vault-device.json" in names:
                return os.path.join(folder, "vault-device.json")
        return None

    def open_upload(self, session_id, out):
        """Decrypts a stored session with the peer and unpacks its archive into `out`."""
        session = os.path.join(self.standin_dir, "sessions", session_id + ".json")
        stored = open(session, "rb").read()
        check(MARKER not in stored, "the stored session %s carries no plaintext" % session_id)
        archive = out + ".archive"
        opened = subprocess.run([sys.executable, self.args.peer, "open-upload", session, self.identity(), archive],
                                capture_output=True, text=True)
        check(opened.returncode == 0, "the peer opens session %s: %s%s" % (session_id, opened.stdout.strip(), opened.stderr))
        os.makedirs(out)
        subprocess.run([sys.executable, self.args.peer, "archive-read", archive, out], check=True)

    def window_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("QT_")}
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   LYRO_VAULT_ORIGIN="https://127.0.0.1:%d" % self.port, LYRO_VAULT_CA_FILE=self.cert,
                   XDG_DATA_HOME=os.path.join(self.root, "data"), XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                   XDG_CACHE_HOME=os.path.join(self.root, "cache"), XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"),
                   TMPDIR=os.path.join(self.root, "tmp"), HOME=self.root)
        return env

    def report(self):
        """The report mode's screenshot as RGB rows, after checking its JSON."""
        path = os.path.join(self.root, "report.json")
        done = subprocess.run([self.args.exe, "--session-vault-window", "--vault-ui-report", path],
                              env=self.window_env(), cwd=self.files, timeout=DEADLINE)
        check(done.returncode == 0, "the report mode exits with 0")
        check(json.load(open(path)) == {"busy": False, "rendered": True}, "the report reads rendered, not busy")
        return rgb(["-i", path + ".png"], 760, 780)

    def screen_matches(self, report):
        """How much of the window on screen differs from the report (None until it is drawn alike)."""
        frame = self.reader.find("frame", TITLE)
        x, y, w, h = self.reader.extents(frame)
        if (w, h) != (760, 780):
            return None
        screen = rgb(["-f", "xwd_pipe", "-i", self.args.screen], 1280, 1024)
        if screen is None:
            return None
        shown = [row[x * 3:(x + w) * 3] for row in screen[y:y + h]]
        differing = sum(1 for a, b in zip(b"".join(shown), b"".join(report)) if abs(a - b) > 24)
        return differing / (w * h * 3) < 0.002 and shown

    def stop(self):
        for process in (self.window, self.standin):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def make_files(files):
    with open(os.path.join(files, "history.csv"), "wb") as f:
        f.write(b"singer,song\n" + MARKER + b"\n" + b"Ada,Song of the Night\n" * 200)
    with open(os.path.join(files, "long-history.csv"), "wb") as f:
        f.write(b"singer,song\n" + b"x" * 2500000)
    bundle = os.path.join(files, "take.lyro")
    os.makedirs(os.path.join(bundle, "capture"))
    with open(os.path.join(bundle, "manifest.json"), "w") as f:
        f.write('{"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1,"status":"saved"}')
    with open(os.path.join(bundle, "capture", "mics.wav"), "wb") as f:
        f.write(MARKER * 4000)
    os.makedirs(os.path.join(files, "downloads"))


def rgb(input_args, width, height):
    """An image decoded by ffmpeg, as rows of RGB bytes."""
    decoded = subprocess.run(["ffmpeg", "-v", "error"] + input_args + ["-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True)
    if decoded.returncode != 0 or len(decoded.stdout) != width * height * 3:
        return None
    return [decoded.stdout[i * width * 3:(i + 1) * width * 3] for i in range(height)]


def pixels(image, box):
    """The RGB triples inside the box (x, y, w, h)."""
    x, y, w, h = box
    return [tuple(image[r][i:i + 3]) for r in range(y, y + h) for i in range(x * 3, (x + w) * 3, 3)]


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open("/proc/%s/stat" % entry).read()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry))
    return found


def alive(pid):
    try:
        stat = open("/proc/%d/stat" % pid).read()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def window_id(pid_title):
    listing = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        if '"' + pid_title + '"' in line:
            return int(line.split()[0], 16)
    return None


def inside(args):
    root = tempfile.mkdtemp(prefix="vault-window-")
    run = Run(args, root)
    try:
        run.start_standin()
        make_files(run.files)
        # The pointer rests off the window, so nothing is drawn hovered.
        run.x.move(1279, 1023)
        report = run.report()
        run.start_window()

        # The reader finds every text and name in the window's row order.
        seen = wait_for(lambda: [(n[0], n[1]) for n in run.reader.nodes() if n[1]] or None, "the tree")
        check(seen == ROWS, "the reader finds the rows in order:\n  " + "\n  ".join(repr(s) for s in seen))

        # The report shows what the screen shows: light text on the window's colour, the title in its own.
        shown = wait_for(lambda: run.screen_matches(report), "the window on screen to match the report")
        check(shown is not None, "the report matches the window on screen")
        origin = run.reader.extents(run.reader.find("frame", TITLE))[:2]
        check(report[1][3:6] == bytes((0x20, 0x24, 0x28)), "the report's background is #202428")
        for node in run.reader.nodes():
            if node[0] == "label":
                x, y, w, h = run.reader.extents(node)
                inside_label = pixels(report, (x - origin[0], y - origin[1], w, h))
                if node[1] == "Encrypted Sessions":
                    check((0xf4, 0xf6, 0xf5) in inside_label, "the title is drawn in #f4f6f5")
                # Small text is smoothed, so its brightest pixel is near the colour, not at it.
                brightest = max(inside_label, key=sum)
                check(min(brightest) >= 0xb0 and (0x20, 0x24, 0x28) in inside_label,
                      "the label %r is light text (up to #%02x%02x%02x) on the window's colour" % ((node[1][:30],) + brightest))

        # A seven-character code keeps six; Sign In is enabled at six and clears the field.
        run.type_into("Lyro account email", "host@venue.test")
        run.act("requestCode", lambda: run.click("push button", "Send Code"), "Login code requested.",
                ["auth/magic-link"])
        run.type_into("Email sign-in code", "1234567")
        code = run.reader.find("text", "Email sign-in code")
        check(run.reader.text(code) == "123456", "the code field keeps six characters")
        run.act("signIn", lambda: run.click("push button", "Sign In"),
                "Account authenticated; private token saved.", ["auth/verify"])
        check(run.reader.text(run.reader.find("text", "Email sign-in code")) == "", "Sign In clears the code field")
        run.act("enroll", lambda: run.click("push button", "Enroll This Mac"),
                lambda s: s.startswith("Tonewright enrolled."), ["register"])
        # Qt reports every control as enabled on the bus, so a disabled button
        # is judged by what a click does: X events are handled in order, so a
        # dialog opened by the first click would be up before the venues came.
        run.click("push button", "Upload History…")
        run.act("venues", lambda: run.click("push button", "Refresh Venues"), "1 assigned venues.", ["venues"])
        check(run.dialog_entry("history.csv") is None, "uploads wait for a recipient and a venue")
        # The staff keep the public recipient file beside their uploads.
        shutil.copy(os.path.join(run.vault_dir, "recipient.json"), os.path.join(run.files, "recipient.json"))
        run.choose("Choose Recipient…", "recipient.json", "Open")

        uploaded = []
        for button, entry, accept in (("Upload History…", "history.csv", "Open"),
                                      ("Upload Recording…", "take.lyro", "Open")):
            status = run.act(button, lambda: run.choose(button, entry, accept),
                             lambda s: s.startswith("Encrypted session uploaded: ") or "upload" not in s.lower() and s,
                             ["create", "chunk 0", "complete"])
            check(status.startswith("Encrypted session uploaded: "), "%s: %s" % (button, status))
            uploaded.append(status[len("Encrypted session uploaded: "):])
        run.open_upload(uploaded[0], os.path.join(root, "history.out"))
        check(os.listdir(os.path.join(root, "history.out")) == ["history.csv"] and
              filecmp.cmp(os.path.join(root, "history.out", "history.csv"), os.path.join(run.files, "history.csv"),
                          shallow=False), "the history upload opens to the file")
        run.open_upload(uploaded[1], os.path.join(root, "take.out"))
        check(subprocess.call(["diff", "-r", os.path.join(run.files, "take.lyro"), os.path.join(root, "take.out")]) == 0,
              "the recording upload opens to the bundle")

        run.act("list", lambda: run.click("push button", "Refresh Sessions"), "2 sessions available.", ["list"])
        entries = wait_for(lambda: [n for n in run.reader.nodes() if n[0] == "label" and " · " in n[1]], "the sessions")
        check(sorted(n[1] for n in entries) == sorted(["history · " + time.strftime("%Y-%m-%d"),
                                                       "recording · " + time.strftime("%Y-%m-%d")]),
              "the session list reads %r" % [n[1] for n in entries])
        run.act("download", lambda: run.choose("Download…", "downloads", "Open"),
                "Session decrypted and downloaded without overwriting existing files.", ["download 0"])
        downloaded = os.listdir(os.path.join(run.files, "downloads"))
        check(len(downloaded) == 1 and downloaded[0].startswith("Lyro Session "), "the download is %r" % downloaded)

        run.hook([{"action": "list", "do": "fail"}])
        failed = run.act("failing list", lambda: run.click("push button", "Refresh Sessions"),
                         lambda s: s != "2 sessions available.", ["list -> fail"])
        check(len([n for n in run.reader.nodes() if n[0] == "label" and " · " in n[1]]) == 2,
              "a failing list (%r) keeps the sessions" % failed)

        # Closing the window while an upload stalls ends the process with 0 and stops the worker.
        run.hook([{"action": "chunk", "index": 1, "do": "stall", "seconds": 60}])
        run.choose("Upload History…", "long-history.csv", "Open")
        wait_for(lambda: "chunk 1 -> stall" in run.log(), "the stalled chunk")
        workers = children_of(run.window.pid)
        check(len(workers) == 1, "one worker runs: %r" % workers)
        check(len(run.request_files()) == 1, "its request file exists while it runs")
        window = wait_for(lambda: window_id(TITLE), "the window's X id")
        started = time.monotonic()
        run.x.close_window(window)
        code = run.window.wait(DEADLINE)
        print("closed in %.0f ms" % ((time.monotonic() - started) * 1000))
        check(code == 0, "the closed window exits with 0 (got %d)" % code)
        check(not any(alive(pid) for pid in workers), "the worker is gone")
        check(run.request_files() == [], "no request file remains after the close")
        check(os.listdir(os.path.join(root, "tmp")) == [], "nothing is left in the temporary folder")
        stalls = os.path.join(run.standin_dir, "stalls.jsonl")
        wait_for(lambda: os.path.exists(stalls), "the stand-in to see the hang-up")
        check("client hung up" in open(stalls).read(), "the stand-in saw the worker hang up")
    except AssertionError as error:
        check(False, str(error))
    finally:
        run.stop()
    if failures:
        print("%d check(s) failed; files kept in %s" % (len(failures), root))
        return 1
    shutil.rmtree(root, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--inside", action="store_true")
    parser.add_argument("--screen")
    args = parser.parse_args()
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
