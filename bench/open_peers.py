#!/usr/bin/env python3
"""Opening a 100 MB C source file, Orv against two peer editors (geany and mousepad).

For each editor it measures the time from launch to the first frame whose text area shows lines
of the file (the window is captured with xwd back to back, so a time is late by at most one
capture, a few tens of milliseconds), and its peak memory (VmHWM of the process that owns the
window) at that frame and once it has gone idle after it, then prints the medians and the
ratios Orv / faster peer and Orv's peak / the file's size.

Run from the repository root (needs Xvfb, xdotool and xwd, which scripts/bootstrap installs;
geany and mousepad are installed with apt-get when missing, through sudo when not root):

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF
    cmake --build build/bench -j 4 --target orv
    python3 bench/open_peers.py [--orv build/bench/src/orv] [--runs 3] [--size-mb 100]
                                [--timeout 600] [--keep DIR] [--editors orv,geany,mousepad]
                                [--orv-detached]

Each run gets its own Xvfb display, session bus and empty home and configuration folders, so
nothing one editor writes reaches the next run. An editor that shows no text within --timeout
seconds counts as that long. --keep DIR keeps the generated file as DIR/source/store-<size>mb.c
(and reuses it next time) and saves the first frame with text of every run as
DIR/frames/<editor>-<run>.ppm, to check by eye what was counted. The frames are written once the
editor has ended and outside the opened file's folder, so no editor sees them arrive on disk.

Orv runs with --foreground: a plain start hands the file to a detached Orv and returns at once.
With --orv-detached it is started as from a shell instead (`orv FILE`), and the detached Orv is
followed: the time runs to its first frame with text, and its memory is read. Every process a run starts carries a mark in
its environment, and when the run ends, fails or is stopped (Ctrl+C, SIGTERM, SIGHUP) every
process still carrying that mark is ended, wherever it went: a detached one in a session of its
own as well.
"""

import argparse
import array
import collections
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import xvfb

# The environment variable that marks the processes of one run, its value the run's folder.
RUN_MARK = "OPEN_PEERS_RUN"

SCREEN = (1920, 1080)
POLL_SECONDS = 0.01
# After the first text an editor may go on working (highlighting, symbol scanning); its peak is
# read once it has been idle (under 5% of a core) for this long, or at the cap.
SETTLE_SECONDS = 2.0
SETTLE_CAP = 60.0
# The part of each editor's window counted as its text area (left, top, right, bottom, as fractions
# of the window at its default size and layout): clear of menus, tool bars, info bars, tabs, side
# panels, gutters and status bars, and starting near the left of the text, where short lines end.
TEXT_AREAS = {
    "orv": (0.10, 0.05, 0.95, 0.95),  # 1200x800, gutter to 7%
    "geany": (0.26, 0.22, 0.97, 0.70),  # 900x600, symbol list to 17%, text from 24%, messages below 75%
    "mousepad": (0.02, 0.12, 0.97, 0.95),  # 640x480, menu and the root warning bar above 10%
}
# Lines of text needed in that area for a frame to count as showing the file.
MIN_TEXT_LINES = 5


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Set-up


def ensure_peers():
    wanted = {"geany": "geany", "mousepad": "mousepad", "dbus-daemon": "dbus-daemon"}
    missing = [package for program, package in wanted.items() if shutil.which(program) is None]
    if not missing:
        return
    log("installing " + " ".join(missing))
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   check=True, env=env, stdout=subprocess.DEVNULL)


WORDS = ("buffer", "line", "token", "node", "entry", "cache", "range", "index", "queue", "frame",
         "parser", "symbol", "region", "block", "chunk", "offset", "cursor", "layout", "glyph",
         "stream", "record", "table", "slot", "page", "span", "marker", "anchor", "column", "event",
         "handle", "state", "limit", "width", "count", "scope", "field", "value", "header", "window")
VERBS = ("init", "reset", "find", "insert", "remove", "update", "split", "merge", "scan", "read",
         "write", "flush", "grow", "shrink", "measure", "compare", "copy", "resolve", "attach")
TYPES = ("int", "size_t", "uint32_t", "int64_t", "unsigned", "long", "double", "char *", "bool")
COMMENTS = (
    "Keeps the previous value so that a failed update leaves the caller's state untouched.",
    "The table grows by half its size, which keeps the amortised cost of an insert constant.",
    "Callers hold the lock; nothing here blocks, so it is safe from the event loop.",
    "Offsets are in bytes, not characters: the caller converts at the edges only.",
    "A zero count means the whole range, as in the public interface.",
    "Runs at most once per frame; the result is cached until the next edit.",
    "The last slot is a sentinel, which saves a bounds check in the inner loop.",
    "Wraps around at the end, so the oldest entry is dropped first.",
)


def c_statements(rng, names, depth):
    """A few statements of a function body, indented for the given depth."""
    pad = "    " * depth
    out = []
    for _ in range(rng.randint(2, 4)):
        a, b = rng.choice(names), rng.choice(names)
        call = f"{rng.choice(VERBS)}_{rng.choice(WORDS)}"
        pick = rng.random()
        if pick < 0.25:
            out.append(f"{pad}{a} = {call}({b}, {rng.randint(1, 4096)});")
            out.append(f"{pad}if ({a} < 0)")
            out.append(f"{pad}    return {a};")
        elif pick < 0.4:
            out.append(f"{pad}/* {rng.choice(COMMENTS)} */")
            out.append(f"{pad}{a} += {b} * {rng.randint(2, 97)} + ({a} >> {rng.randint(1, 12)});")
        elif pick < 0.55 and depth < 3:
            out.append(f"{pad}for (size_t i = 0; i < {b}; ++i) {{")
            out += c_statements(rng, names, depth + 1)
            out.append(f"{pad}}}")
        elif pick < 0.7 and depth < 3:
            out.append(f"{pad}if ({a} != {b} && {call}_ready({a})) {{")
            out += c_statements(rng, names, depth + 1)
            out.append(f"{pad}}} else {{")
            out.append(f"{pad}    {b} = {rng.randint(0, 255)}; // {rng.choice(COMMENTS)[:48].rsplit(' ', 1)[0]}")
            out.append(f"{pad}}}")
        elif pick < 0.8 and depth < 2:
            out.append(f"{pad}switch ({a} & {rng.choice((3, 7, 15))}) {{")
            mask = rng.choice((3, 7, 15))
            out[-1] = f"{pad}switch ({a} & {mask}) {{"
            for case in sorted(rng.sample(range(mask + 1), rng.randint(2, 4))):
                out.append(f"{pad}case {case}:")
                out.append(f"{pad}    {b} = {call}({a}, {case * rng.randint(2, 64)});")
                out.append(f"{pad}    break;")
            out.append(f"{pad}default:")
            out.append(f"{pad}    break;")
            out.append(f"{pad}}}")
        else:
            out.append(f'{pad}log_{rng.choice(WORDS)}("{rng.choice(VERBS)} {rng.choice(WORDS)} %d of %d", {a}, {b});')
    return out


def c_unit(rng, serial):
    """One realistic chunk of C: a struct and a documented function, with varying names."""
    noun, other, verb = rng.choice(WORDS), rng.choice(WORDS), rng.choice(VERBS)
    kind = f"{noun}_{other}_{serial}"
    t1, t2 = rng.choice(TYPES), rng.choice(TYPES)
    n = rng.randint(2, 64)
    fields = rng.sample(WORDS, rng.randint(2, 6))
    lines = [f"/* {rng.choice(COMMENTS)}", f" * {rng.choice(COMMENTS)} */", f"struct {kind} {{"]
    lines += [f"    {rng.choice(TYPES)} {field};" for field in fields]
    lines += [f"    {t2} {other}s[{n}];", f"    struct {kind} *next;", "};", ""]
    if rng.random() < 0.3:
        lines += [f"#define {noun.upper()}_{verb.upper()}_{serial}_LIMIT {rng.randint(16, 65536)}", ""]
    names = [noun, other, "count", "total"]
    lines += [
        f"/* {verb.capitalize()}s the {noun} of {'an' if other[0] in 'aeiou' else 'a'} {other}.",
        f" * {rng.choice(COMMENTS)} */",
        f"static int {verb}_{kind}(struct {kind} *self, {t1} {noun}, size_t {other})",
        "{",
        "    int count = 0;",
        f"    {t1} total = {noun};",
        "",
        "    if (self == NULL)",
        "        return -1;",
    ]
    for _ in range(rng.randint(1, 3)):
        lines += c_statements(rng, names, 1)
        lines.append("")
    lines += [f"    self->{fields[0]} = ({rng.choice(TYPES)})total;", "    return count;", "}", ""]
    return "\n".join(lines) + "\n"


def generate_source(path, size):
    rng = random.Random(28)
    header = ("/*\n * store.c - the record store: tables of records, their indexes and the\n"
              " * cursors that walk them. Generated for the open benchmark.\n */\n\n"
              "#include <stddef.h>\n#include <stdint.h>\n#include <stdbool.h>\n#include <string.h>\n\n")
    written = 0
    serial = 0
    with open(path, "w", encoding="ascii") as out:
        out.write(header)
        written += len(header)
        parts = []
        while written < size:
            unit = c_unit(rng, serial)
            serial += 1
            parts.append(unit)
            written += len(unit)
            if len(parts) >= 4096:
                out.write("".join(parts))
                parts.clear()
        out.write("".join(parts))


# ---------------------------------------------------------------------------------------------
# The display


class Display:
    """A private Xvfb server and session bus for one run."""

    def __init__(self, root):
        self.xvfb, self.name = xvfb.start(SCREEN)
        self.bus = None
        self.bus_address = None
        if shutil.which("dbus-daemon"):
            self.bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--print-address=1",
                 f"--address=unix:path={root}/bus"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.bus_address = self.bus.stdout.readline().strip()

    def close(self):
        for process in (self.bus, self.xvfb):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def visible_windows(display):
    """The mapped top-level windows (children of the root) on the display, largest first."""
    env = dict(os.environ, DISPLAY=display)
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""],
                            env=env, capture_output=True, text=True)
    root = subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True, text=True)
    windows = []
    for window in result.stdout.split():
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  env=env, capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        size = (int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0)))
        if f"{size[0]} {size[1]}" == root.stdout.strip() and int(values.get("X", 1)) == 0:
            continue  # the root window itself
        if size[0] >= 200 and size[1] >= 200:
            windows.append((size[0] * size[1], int(window)))
    return [window for _, window in sorted(windows, reverse=True)]


def window_pid(display, window):
    result = subprocess.run(["xdotool", "getwindowpid", str(window)],
                            env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


def capture(display, window):
    """The window's pixels as (width, height, rows of 32-bit values), or None when unreadable."""
    result = subprocess.run(["xwd", "-silent", "-id", str(window), "-display", display],
                            capture_output=True)
    data = result.stdout
    if result.returncode != 0 or len(data) < 100:
        return None
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    if bits_per_pixel not in (24, 32):
        raise RuntimeError(f"xwd gave {bits_per_pixel} bits a pixel; expected a 24-bit Xvfb screen")
    start = header_size + ncolors * 12
    if len(data) < start + bytes_per_line * height:
        return None
    return width, height, data, start, bytes_per_line, bits_per_pixel // 8


def pixel_row(shot, y, x0, x1):
    """Pixels x0..x1 of row y as 32-bit values (blue, green, red, zero from low to high byte)."""
    _, _, data, start, stride, size = shot
    offset = start + y * stride
    raw = data[offset + x0 * size:offset + x1 * size]
    if size == 3:
        padded = bytearray(len(raw) // 3 * 4)
        for channel in range(3):
            padded[channel::4] = raw[channel::3]
        raw = padded
    row = array.array("I")
    row.frombytes(raw)
    return row


def text_lines(shot, area):
    """How many lines of text the text area of the captured window shows.

    Pixels unlike the area's most common colour are ink; columns inked nearly top to bottom
    (margins, rulers, indent guides, borders) and rows inked nearly across (a current-line band)
    are dropped, and the remaining inked rows are counted in runs, one run per line of text.
    """
    width, height = shot[0], shot[1]
    x0, y0 = int(width * area[0]), int(height * area[1])
    x1, y1 = int(width * area[2]), int(height * area[3])
    if x1 - x0 < 50 or y1 - y0 < 50:
        return 0
    rows = []
    for y in range(y0, y1):
        rows.append(pixel_row(shot, y, x0, x1))
    sample = collections.Counter()
    for row in rows[::4]:
        sample.update(row[::4])
    background = sample.most_common(1)[0][0]
    columns = x1 - x0
    column_ink = [0] * columns
    inked = []
    for row in rows:
        if row.count(background) == columns:
            inked.append(None)
            continue
        marks = [i for i, value in enumerate(row) if value != background]
        for i in marks:
            column_ink[i] += 1
        inked.append(marks)
    solid_columns = {i for i, n in enumerate(column_ink) if n > 0.9 * len(rows)}
    runs = 0
    previous = False
    for marks in inked:
        ink = 0 if marks is None else sum(1 for i in marks if i not in solid_columns)
        line = 2 <= ink < 0.9 * columns
        if line and not previous:
            runs += 1
        previous = line
    return runs


# ---------------------------------------------------------------------------------------------
# One run


def memory_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def command_for(editor, orv, path, config, detached):
    if editor == "orv":
        if detached:
            return [orv, path]
        # In the foreground, as geany and mousepad run: the process started here is the one that
        # opens the file and owns the window.
        return [orv, "--foreground", path]
    if editor == "geany":
        # A new instance with its own configuration folder: no socket to an earlier one, no session.
        return ["geany", "--new-instance", "--no-plugins", "-c", config, path]
    if editor == "mousepad":
        return ["mousepad", path]
    raise ValueError(editor)


def marked_processes(mark):
    """The processes whose environment carries the run's mark."""
    wanted = f"{RUN_MARK}={mark}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if wanted in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass  # ended meanwhile, or not ours to read
    return found


def end_marked(mark):
    """Ends every process of the run: asked first, so that Orv removes its runtime folder, then
    killed when it is still there after a few seconds."""
    def send(pids, number):
        for pid in pids:
            try:
                os.kill(pid, number)
            except OSError:
                pass

    pids = marked_processes(mark)
    send(pids, signal.SIGTERM)
    until = time.monotonic() + 5
    while pids and time.monotonic() < until:
        time.sleep(0.05)
        pids = marked_processes(mark)
    send(pids, signal.SIGKILL)
    # Reap those that were our own children.
    for pid in pids:
        try:
            os.waitpid(pid, 0)
        except OSError:
            pass
    if marked_processes(mark):
        raise RuntimeError(f"processes of the run in {mark} could not be ended")


def run_once(editor, orv, path, timeout, detached):
    """One launch of the editor: (first text in seconds or None, peak at it, peak once idle,
    whether it went idle, the first frame with text or None)."""
    root = tempfile.mkdtemp(prefix=f"open-{editor}-")
    display = None
    process = None
    try:
        env = {key: os.environ[key] for key in ("PATH", "LANG", "LC_ALL", "TZ") if key in os.environ}
        env.setdefault("LANG", "C.UTF-8")
        env[RUN_MARK] = root
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                          ("XDG_DATA_HOME", "home/.local/share"), ("XDG_STATE_HOME", "home/.local/state"),
                          ("XDG_CACHE_HOME", "home/.cache"), ("XDG_RUNTIME_DIR", "runtime")):
            folder = os.path.join(root, sub)
            os.makedirs(folder, mode=0o700, exist_ok=True)
            env[name] = folder
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        display = Display(root)
        env["DISPLAY"] = display.name
        if display.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = display.bus_address
        env["NO_AT_BRIDGE"] = "1"  # no accessibility bus to wait for on a bare display
        env["GSETTINGS_BACKEND"] = "memory"
        env["QT_QPA_PLATFORM"] = "xcb"
        # Orv's runtime folder (its lock and socket) in the run's folder, not under the real home.
        env["ORV_TEST_RUNTIME_HOME"] = env["HOME"]
        config = os.path.join(root, "geany-config")
        # The same warm page cache for every editor.
        with open(path, "rb") as source:
            while source.read(1 << 24):
                pass
        command = command_for(editor, orv, path, config, detached)
        # A shell start of Orv returns once it has started the detached Orv that opens the file.
        may_return = editor == "orv" and detached
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, cwd=root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(root, "stderr"), "w"),
                                   start_new_session=True)
        window = None
        shot = None
        first_text = None
        while time.monotonic() - started < timeout:
            if process.poll() is not None and not (may_return and process.returncode == 0):
                raise RuntimeError(f"{editor} exited with {process.returncode}: "
                                   + open(os.path.join(root, "stderr")).read()[-2000:])
            if window is None:
                windows = visible_windows(display.name)
                if windows:
                    window = windows[0]
            if window is not None:
                shot = capture(display.name, window)
                # The frame was on screen by the time the capture returned.
                captured = time.monotonic() - started
                if shot is not None and text_lines(shot, TEXT_AREAS[editor]) >= MIN_TEXT_LINES:
                    first_text = captured
                    break
                if shot is None:
                    window = None
            time.sleep(POLL_SECONDS)
        if first_text is None:
            # Counted as the time-out, a lower bound; the peak so far is all there is to read.
            peak = memory_kb(process.pid if window is None else window_pid(display.name, window) or process.pid,
                             "VmHWM") or 0
            return None, peak * 1024, peak * 1024, False, None
        pid = window_pid(display.name, window) or process.pid
        peak_at_text = memory_kb(pid, "VmHWM") or 0
        settle_start = time.monotonic()
        idle = False
        while not idle and time.monotonic() - settle_start < SETTLE_CAP:
            before = cpu_seconds(pid)
            time.sleep(SETTLE_SECONDS)
            idle = cpu_seconds(pid) - before < 0.05 * SETTLE_SECONDS
        peak = memory_kb(pid, "VmHWM")
        if peak is None:
            raise RuntimeError(f"{editor} ended before its memory could be read")
        return first_text, peak_at_text * 1024, peak * 1024, idle, shot
    finally:
        # A second Ctrl+C or SIGTERM waits until the run's processes are ended.
        stops = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
        signal.pthread_sigmask(signal.SIG_BLOCK, stops)
        try:
            end_marked(root)
            if process is not None and process.poll() is None:
                process.kill()
            if process is not None:
                process.wait()
        finally:
            if display is not None:
                display.close()
            shutil.rmtree(root, ignore_errors=True)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, stops)


def save_ppm(path, shot):
    width, height = shot[0], shot[1]
    pixels = bytearray()
    for y in range(height):
        row = pixel_row(shot, y, 0, width).tobytes()
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        pixels += rgb
    with open(path, "wb") as out:
        out.write(f"P6\n{width} {height}\n255\n".encode() + pixels)


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--orv", help="the orv program (default: build/bench/src/orv)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--keep", help="a folder for the generated file and the first frames")
    parser.add_argument("--editors", default="orv,geany,mousepad")
    parser.add_argument("--orv-detached", action="store_true",
                        help="start Orv as from a shell, without --foreground, and follow the detached Orv")
    parser.add_argument("--timeout", type=float, default=600.0,
                        help="seconds to wait for the first text; a run past it counts as this long")
    args = parser.parse_args()
    # Stopped from outside, still end the editors and displays started here.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    signal.signal(signal.SIGINT, signal.default_int_handler)

    repository = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    orv = os.path.abspath(args.orv or os.path.join(repository, "build/bench/src/orv"))
    editors = args.editors.split(",")
    if "orv" in editors and not os.access(orv, os.X_OK):
        sys.exit(f"no orv at {orv}: build it first (see the top of {sys.argv[0]})")
    for tool in ("Xvfb", "xdotool", "xwd"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run scripts/bootstrap")
    if any(editor != "orv" for editor in editors):
        ensure_peers()

    scratch = tempfile.mkdtemp(prefix="open-peers-")
    try:
        # The opened file's folder holds that file only; the frames go beside it, not into it.
        folder = os.path.join(args.keep, "source") if args.keep else scratch
        frames = os.path.join(args.keep, "frames") if args.keep else None
        os.makedirs(folder, exist_ok=True)
        if frames:
            os.makedirs(frames, exist_ok=True)
        size = args.size_mb * 1024 * 1024
        path = os.path.join(folder, f"store-{args.size_mb}mb.c")
        if not os.path.exists(path) or os.path.getsize(path) < size:
            log(f"writing {path}")
            generate_source(path, size)
        file_size = os.path.getsize(path)

        results = {editor: [] for editor in editors}
        timed_out = set()
        for run in range(args.runs):
            for editor in editors:
                seconds, early, peak, idle, shot = run_once(editor, orv, path, args.timeout, args.orv_detached)
                if frames and shot is not None:
                    save_ppm(os.path.join(frames, f"{editor}-{run}.ppm"), shot)
                if seconds is None:
                    log(f"run {run + 1}: {editor:9s} no text within {args.timeout:.0f} s, "
                        f"peak {peak / 2**20:8.1f} MiB by then")
                    seconds = args.timeout
                    timed_out.add(editor)
                else:
                    log(f"run {run + 1}: {editor:9s} first text {seconds:7.3f} s   peak {early / 2**20:8.1f} MiB"
                        f" then, {peak / 2**20:8.1f} MiB once idle"
                        + ("" if idle else f"   (still busy {SETTLE_CAP:.0f} s after the first text)"))
                results[editor].append((seconds, early, peak))

        print(f"\nOpening {file_size / 2**20:.1f} MiB of C ({path if args.keep else 'generated'}), "
              f"median of {args.runs} runs:")
        print(f"{'editor':10s} {'first text (s)':>15s} {'peak then (MiB)':>16s} {'peak (MiB)':>11s}")
        medians = {}
        for editor in editors:
            seconds = statistics.median(s for s, _, _ in results[editor])
            early = statistics.median(e for _, e, _ in results[editor])
            peak = statistics.median(p for _, _, p in results[editor])
            medians[editor] = (seconds, peak)
            shown = f">= {seconds:.0f}" if editor in timed_out and seconds >= args.timeout else f"{seconds:.3f}"
            print(f"{editor:10s} {shown:>15s} {early / 2**20:16.1f} {peak / 2**20:11.1f}")
        peers = [e for e in editors if e != "orv"]
        if "orv" in medians:
            orv_seconds, orv_peak = medians["orv"]
            if peers:
                fastest = min(peers, key=lambda e: medians[e][0])
                ratio = orv_seconds / medians[fastest][0]
                bound = "at most " if fastest in timed_out else ""
                print(f"Orv / faster peer ({fastest}): {bound}{ratio:.3f} (goal <= 0.5: "
                      f"{'reached' if ratio <= 0.5 else 'missed'})")
            memory_ratio = orv_peak / file_size
            print(f"Orv peak / file size: {memory_ratio:.2f} (goal <= 1.5: "
                  f"{'reached' if memory_ratio <= 1.5 else 'missed'})")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
