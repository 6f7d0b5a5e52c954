#!/usr/bin/env python3
"""The release benchmark of a release build of Orv, run three times under Xvfb, with medians.

Each run starts `orv --foreground fixture.rs` with ORV_BENCHMARK_OUTPUT set, so that Orv itself
measures, in its real window, from each event to the paint that shows it: the fixture's opening,
the first keystroke, a keystroke after an idle pause, steady typing and page down. Orv checks the
editor's text afterwards and writes its JSON report; this script reads the reports and prints,
against their goals:

    steady input to paint    median of each run's median    goal <= 8 ms
    first input to paint     median over the runs           goal <= 16 ms
    page down to paint       median of each run's median    goal <= 16 ms
    file open to paint       median over the runs           goal <= 150 ms

Run from the repository root (needs Xvfb, which scripts/bootstrap installs):

    cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCHMARKS=OFF
    cmake --build build/rel -j 4 --target orv
    python3 bench/release_benchmark.py [--orv build/rel/src/orv] [--runs 3] [--samples 100]
                                       [--idle-ms 5000] [--keep DIR]

Each run gets its own Xvfb display, empty home, and the isolated configuration and recovery
folders that the benchmark requires (its config.toml turns hot exit and update checks off). The
fixture, a Rust source of about 10,000 lines that starts with a line comment, is written for the
runs and removed afterwards; --keep DIR keeps it and the reports there.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

import xvfb

SCREEN = (1600, 1000)
# The run's own limits are 15 s for each wait; this is for a run that hangs regardless.
RUN_TIMEOUT = 600
GOALS = (
    ("steady input to paint", "steady_input_to_paint_ms", 8.0),
    ("first input to paint", "first_input_to_paint_ms", 16.0),
    ("page down to paint", "scroll_input_to_paint_ms", 16.0),
    ("file open to paint", "file_open_to_editor_paint_ms", 150.0),
)
CONFIG = "hot-exit = false\nauto-update = false\n"


def log(message):
    print(message, file=sys.stderr, flush=True)


def write_fixture(path):
    lines = ["// The release benchmark's fixture: plain Rust, typed into after the leading \"// \"."]
    for i in range(1250):
        lines += [
            f"pub fn step_{i}(value: u64) -> u64 {{",
            "    let doubled = value * 2; // twice",
            f"    let name = \"step {i}\";",
            f"    if doubled > {i} {{",
            "        return doubled - name.len() as u64;",
            "    }",
            "    doubled",
            "}",
        ]
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


class Display:
    """A private Xvfb server for one run."""

    def __init__(self):
        self.xvfb, self.name = xvfb.start(SCREEN)

    def close(self):
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()


def run_once(orv, fixture, samples, idle_ms, report_path):
    """One benchmark run; its report as a dict."""
    root = tempfile.mkdtemp(prefix="release-benchmark-")
    display = None
    process = None
    try:
        env = {key: os.environ[key] for key in ("PATH", "LANG", "LC_ALL", "TZ") if key in os.environ}
        env.setdefault("LANG", "C.UTF-8")
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                          ("XDG_DATA_HOME", "home/.local/share"), ("XDG_STATE_HOME", "home/.local/state"),
                          ("XDG_CACHE_HOME", "home/.cache"), ("XDG_RUNTIME_DIR", "runtime"),
                          ("ORV_CONFIG_DIR", "config"), ("ORV_RECOVERY_DIR", "recovery")):
            folder = os.path.join(root, sub)
            os.makedirs(folder, mode=0o700, exist_ok=True)
            env[name] = folder
        with open(os.path.join(env["ORV_CONFIG_DIR"], "config.toml"), "w") as config:
            config.write(CONFIG)
        display = Display()
        env["DISPLAY"] = display.name
        env["QT_QPA_PLATFORM"] = "xcb"
        env["NO_AT_BRIDGE"] = "1"
        env["ORV_BENCHMARK_OUTPUT"] = report_path
        env["ORV_BENCHMARK_SAMPLES"] = str(samples)
        env["ORV_BENCHMARK_IDLE_MS"] = str(idle_ms)
        process = subprocess.Popen([orv, "--foreground", fixture], env=env, cwd=root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True)
        _, errors = process.communicate(timeout=RUN_TIMEOUT)
        if process.returncode != 0:
            raise RuntimeError(f"orv exited with {process.returncode}: {errors.strip()[-2000:]}")
        with open(report_path) as report:
            return json.load(report)
    finally:
        if process is not None and process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        if display is not None:
            display.close()
        shutil.rmtree(root, ignore_errors=True)


def figure(report, key):
    value = report[key]
    return statistics.median(value) if isinstance(value, list) else value


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--orv", help="the orv program of a release build (default: build/rel/src/orv)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--samples", type=int, default=100)
    parser.add_argument("--idle-ms", type=int, default=5000)
    parser.add_argument("--keep", help="a folder for the fixture and the reports")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    repository = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    orv = os.path.abspath(args.orv or os.path.join(repository, "build/rel/src/orv"))
    if not os.access(orv, os.X_OK):
        sys.exit(f"no orv at {orv}: build it first (see the top of {sys.argv[0]})")
    if shutil.which("Xvfb") is None:
        sys.exit("Xvfb is missing: run scripts/bootstrap")

    scratch = tempfile.mkdtemp(prefix="release-benchmark-files-")
    try:
        folder = args.keep or scratch
        os.makedirs(folder, exist_ok=True)
        fixture = os.path.join(folder, "fixture.rs")
        write_fixture(fixture)
        reports = []
        for run in range(args.runs):
            report_path = os.path.join(folder, f"report-{run + 1}.json")
            if os.path.exists(report_path):
                os.remove(report_path)  # Orv never overwrites a report
            report = run_once(orv, fixture, args.samples, args.idle_ms, report_path)
            if not report.get("release_build"):
                log(f"warning: {orv} is not a release build; its figures are not release figures")
            log(f"run {run + 1}: " + ", ".join(f"{name} {figure(report, key):.2f} ms" for name, key, _ in GOALS))
            reports.append(report)

        first = reports[0]
        print(f"\nRelease benchmark, {args.runs} runs of {args.samples} samples, {args.idle_ms} ms idle, "
              f"{first['file_lines']} lines of Rust, font {first['font_family']} {first['font_size']}, "
              f"window {first['window_width']:.0f}x{first['window_height']:.0f} at {first['scale_factor']}:")
        for name, key, goal in GOALS:
            value = statistics.median(figure(report, key) for report in reports)
            print(f"{name:24s} {value:8.2f} ms   (goal <= {goal:g} ms: {'reached' if value <= goal else 'missed'})")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
