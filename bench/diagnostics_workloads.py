#!/usr/bin/env python3
"""The eight diagnostics workloads of a build of Orv under Xvfb, with per-operation medians.

Each kind starts `orv --foreground` with ORV_DIAGNOSTICS_OUTPUT and ORV_DIAGNOSTICS_WORKLOAD set,
so that Orv runs the workload in its real window, verifies what it captured against a fresh
parse and writes its report and the trace beside it. This script makes the fixtures (with
tests/support/diagnostics_fixture.py), runs every kind, checks that each report is verified and
prints, per operation, the medians of input to paint and input to settled paint, against:

    input to paint, code / newline / burst / deep-page-down    goal <= 16 ms
    input to settled paint on the 190,000-line fixture          goal <= 100 ms
    the open sample's settled paint, slowest kind               goal <= 3000 ms

Run from the repository root (needs Xvfb and git):

    cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCHMARKS=OFF
    cmake --build build/rel -j 4 --target orv
    python3 bench/diagnostics_workloads.py [--orv build/rel/src/orv] [--samples 30] [--kinds K,...]
                                           [--keep DIR] [--display :N] [--no-goals]

Every kind gets its own Xvfb display, empty home and isolated configuration and recovery folders;
its config.toml turns soft wrap on only for wrapped-lines, hot exit on only for load-during-input,
and keeps the updater off the network. The exit status is 1 when any kind fails or, without
--no-goals, a goal is missed. The suite runs it on the Debug build with three samples and
--no-goals; ORV_TEST_DISPLAY names a display to use instead of starting Xvfb.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import xvfb

SCREEN = (1600, 1000)
RUN_TIMEOUT = 900
HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "tests", "support", "diagnostics_fixture.py")
KINDS = ("empty-launch", "project-launch", "existing-window", "edits", "deep-scroll", "wrapped-lines",
         "parse-burst", "load-during-input")
PAINT_GOAL_OPERATIONS = ("code", "newline", "burst", "deep-page-down")


def log(message):
    print(message, file=sys.stderr, flush=True)


def generate(path, lines, long_lines=False):
    command = [sys.executable, GENERATOR, path, "--lines", str(lines)]
    if long_lines:
        command.append("--long-lines")
    subprocess.run(command, check=True)


def git(folder, *args):
    subprocess.run(["git", "-C", folder, *args], check=True, stdout=subprocess.DEVNULL,
                   env={**os.environ, "GIT_AUTHOR_NAME": "Orv", "GIT_AUTHOR_EMAIL": "orv@example.invalid",
                        "GIT_COMMITTER_NAME": "Orv", "GIT_COMMITTER_EMAIL": "orv@example.invalid"})


def fixtures(folder):
    """The fixture files of every kind, by name."""
    os.makedirs(folder)
    made = {
        "plain": os.path.join(folder, "plain.rs"),
        "deep": os.path.join(folder, "deep.rs"),
        "long": os.path.join(folder, "long.rs"),
        "project": os.path.join(folder, "project"),
        "repo": os.path.join(folder, "repo"),
    }
    generate(made["plain"], 20_000)
    generate(made["deep"], 190_100)
    generate(made["long"], 2_000, long_lines=True)
    os.makedirs(made["project"])
    generate(os.path.join(made["project"], "main.rs"), 50)
    os.makedirs(made["repo"])
    generate(os.path.join(made["repo"], "primary.rs"), 20_000)
    generate(os.path.join(made["repo"], "secondary.rs"), 150_000)
    git(made["repo"], "init", "-q")
    git(made["repo"], "add", "primary.rs", "secondary.rs")
    git(made["repo"], "commit", "-q", "-m", "fixtures")
    return made


def plan(kind, made):
    """The workload's fixture and secondary, the command line's paths and the config.toml."""
    fixture, secondary, paths = made["plain"], None, [made["plain"]]
    if kind == "empty-launch":
        paths = []
    elif kind == "project-launch":
        paths = [made["project"]]
    elif kind == "existing-window":
        paths = []
    elif kind == "deep-scroll":
        fixture, paths = made["deep"], [made["deep"]]
    elif kind == "wrapped-lines":
        fixture, paths = made["long"], [made["long"]]
    elif kind == "load-during-input":
        fixture = os.path.join(made["repo"], "primary.rs")
        secondary = os.path.join(made["repo"], "secondary.rs")
        paths = [made["repo"], fixture]
    config = (f"soft-wrap = {'true' if kind == 'wrapped-lines' else 'false'}\n"
              f"hot-exit = {'true' if kind == 'load-during-input' else 'false'}\n"
              "auto-update = false\n")
    return fixture, secondary, paths, config


def run_kind(orv, kind, made, samples, folder, display=None):
    """One kind's run: its report as a dict, or raises with Orv's own message."""
    root = os.path.join(folder, kind)
    os.makedirs(root)
    fixture, secondary, paths, config = plan(kind, made)
    env = {key: os.environ[key] for key in ("PATH", "LANG", "LC_ALL", "TZ") if key in os.environ}
    env.setdefault("LANG", "C.UTF-8")
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                      ("XDG_DATA_HOME", "home/.local/share"), ("XDG_STATE_HOME", "home/.local/state"),
                      ("XDG_CACHE_HOME", "home/.cache"), ("XDG_RUNTIME_DIR", "runtime"),
                      ("ORV_CONFIG_DIR", "config"), ("ORV_RECOVERY_DIR", "recovery")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    with open(os.path.join(env["ORV_CONFIG_DIR"], "config.toml"), "w") as out:
        out.write(config)
    workload = {"schema_version": 1, "id": f"bench-{kind}", "kind": kind, "fixture": fixture,
                "secondary": secondary, "samples": samples}
    workload_path = os.path.join(root, "workload.json")
    with open(workload_path, "w") as out:
        json.dump(workload, out)
    report_path = os.path.join(root, "report.json")
    env["ORV_DIAGNOSTICS_OUTPUT"] = report_path
    env["ORV_DIAGNOSTICS_WORKLOAD"] = workload_path
    env["QT_QPA_PLATFORM"] = "xcb"
    env["NO_AT_BRIDGE"] = "1"
    server = None
    if display:
        env["DISPLAY"] = display
    else:
        server, env["DISPLAY"] = xvfb.start(SCREEN)
    try:
        process = subprocess.run([orv, "--foreground", *paths], env=env, cwd=root, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 timeout=RUN_TIMEOUT)
    finally:
        if server:
            server.terminate()
            server.wait()
    if process.returncode != 0:
        raise RuntimeError(f"{kind}: orv exited with {process.returncode}: {process.stderr.strip()[-2000:]}")
    with open(report_path) as report_file:
        report = json.load(report_file)
    if not report.get("verified") or not os.path.exists(os.path.join(root, "report.trace.json")):
        raise RuntimeError(f"{kind}: the report is not verified or its trace is missing")
    return report


def median(values):
    return statistics.median(values) if values else float("nan")


def summarise(reports):
    """Per kind and operation, the medians; then the goals."""
    failed = False
    print(f"{'kind':18} {'operation':26} {'n':>4} {'to paint ms':>12} {'to settled ms':>14}")
    for kind, report in reports.items():
        by_operation = {}
        for sample in report["samples"]:
            by_operation.setdefault(sample["operation"], []).append(sample)
        if not by_operation:
            print(f"{kind:18} {'(no samples)':26} {0:>4} load_pending_inputs={report['load_pending_inputs']}")
        for operation, samples in by_operation.items():
            paint = median([s["input_to_paint_ms"] for s in samples])
            settled = median([s["input_to_settled_paint_ms"] for s in samples])
            print(f"{kind:18} {operation:26} {len(samples):>4} {paint:12.2f} {settled:14.2f}")
    print()
    paint = [s["input_to_paint_ms"] for r in reports.values() for s in r["samples"]
             if s["operation"] in PAINT_GOAL_OPERATIONS]
    deep = [s["input_to_settled_paint_ms"] for s in reports.get("deep-scroll", {}).get("samples", [])
            if s["operation"] != "open"]
    opened = [s["input_to_settled_paint_ms"] for r in reports.values() for s in r["samples"]
              if s["operation"] == "open"]
    # Every kind's open must meet its goal, so the slowest one is what counts there.
    for name, value, goal in (("input to paint (code, newline, burst, page down)", median(paint), 16.0),
                              ("input to settled paint, 190,000 lines", median(deep), 100.0),
                              ("open to settled paint, slowest kind", max(opened, default=float("nan")), 3000.0)):
        met = value <= goal
        failed |= not met
        print(f"{name:52} {value:10.2f} ms   goal <= {goal:g} ms   {'met' if met else 'MISSED'}")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--orv", default="build/rel/src/orv")
    parser.add_argument("--samples", type=int, default=30)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--keep", help="keep the fixtures and reports in this folder")
    parser.add_argument("--display", default=os.environ.get("ORV_TEST_DISPLAY"),
                        help="an X display already running, instead of one Xvfb per kind")
    parser.add_argument("--no-goals", action="store_true",
                        help="only check that every kind gives a verified report (for a Debug build)")
    options = parser.parse_args()
    orv = os.path.abspath(options.orv)
    kinds = [kind for kind in options.kinds.split(",") if kind]
    unknown = [kind for kind in kinds if kind not in KINDS]
    if unknown:
        sys.exit(f"unknown kinds: {', '.join(unknown)}")
    folder = os.path.abspath(options.keep) if options.keep else tempfile.mkdtemp(prefix="diagnostics-workloads-")
    os.makedirs(folder, exist_ok=True)
    reports, errors = {}, []
    try:
        made = fixtures(os.path.join(folder, "fixtures"))
        for kind in kinds:
            log(f"running {kind}")
            try:
                reports[kind] = run_kind(orv, kind, made, options.samples, folder, options.display)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                errors.append(str(error))
                log(str(error))
    finally:
        if not options.keep:
            shutil.rmtree(folder, ignore_errors=True)
    missed = summarise(reports) if reports else True
    sys.exit(1 if errors or (missed and not options.no_goals) else 0)


if __name__ == "__main__":
    main()
