"""What a window nobody sees costs: the app on a dashboard that animates on
every frame and polls every 100 ms, seen, minimised, wholly covered and on
another workspace, each for a while. Per state: the CPU time of the app's
process tree (% of one core), and the page's own counts over the same time
(animation frames, timer ticks, its last visibilityState).

Runs inside tests/e2e/helpers/sandbox.sh, on either of its desktops (for
GNOME Shell: TAVO_E2E_DESKTOP=gnome TAVO_E2E_GNOME_UNSAFE=1, whose Eval
minimises, covers and moves the window as a user's clicks would):

    tests/e2e/helpers/sandbox.sh python3 bench/sight_bench.py --app APP [--app-before OLD]

With --app-before another build is measured the same way in the same run,
alternating with the app round by round.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e" / "helpers"))
sys.path.insert(0, str(HERE))

import decke  # noqa: E402
import dienst  # noqa: E402
import gnome  # noqa: E402
import harness  # noqa: E402
from startup_bench import CLK_TCK, all_procs  # noqa: E402

HOST = "werkhof.tavo.test"
DASHBOARD = f"https://{HOST}/"
COVER = decke.TITLE
# Seldom, so the reports themselves cost little; rates come from the
# page's own clock between the first and last report of a state.
REPORT_EVERY_MS = 4000
SETTLE = 3.0  # s after a change before measuring: the graces end, the page follows
STATES = ("seen", "minimised", "covered", "workspace")


def tree_cpu_seconds(root: int) -> float:
    """CPU time so far of root and its descendants."""
    procs = all_procs()
    children: dict[int, list[int]] = {}
    for p in procs.values():
        children.setdefault(p.ppid, []).append(p.pid)
    total, stack, seen = 0, [root], set()
    while stack:
        pid = stack.pop()
        if pid in seen or pid not in procs:
            continue
        seen.add(pid)
        total += procs[pid].cpu_ticks
        stack.extend(children.get(pid, []))
    return total / CLK_TCK


class Desktop:
    """Minimising, covering and moving the app's window as a user would."""

    def __init__(self) -> None:
        self.gnome = gnome.Shell() if gnome.active() else None
        self.cover_proc: subprocess.Popen | None = None
        self.x_window = ""

    def name(self) -> str:
        return "GNOME Shell (Wayland)" if self.gnome else "Xvfb + openbox (X11)"

    def _meta(self, title: str) -> str:
        assert self.gnome
        return self.gnome._meta_window(title)

    def wait_for_window(self) -> None:
        if self.gnome:
            harness.wait_until(lambda: self.gnome.windows(harness.WINDOW_TITLE), what="the window")
        else:
            self.x_window = harness.wait_until(harness.windows, what="the window")[0]

    def enter(self, state: str) -> None:
        if state == "minimised":
            if self.gnome:
                self.gnome.eval(f"{self._meta(harness.WINDOW_TITLE)}.minimize()")
            else:
                harness.xdotool("windowminimize", "--sync", self.x_window)
        elif state == "covered":
            self.cover_proc = subprocess.Popen([sys.executable, decke.__file__],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.gnome:
                harness.wait_until(lambda: self.gnome.windows(COVER), what="the cover")
            else:
                harness.wait_until(lambda: harness.windows(COVER), what="the cover")
        elif state == "workspace":
            if self.gnome:
                self.gnome.eval(f"{self._meta(harness.WINDOW_TITLE)}.change_workspace_by_index(1, false)")
            else:
                harness.xdotool("set_desktop", "1")

    def leave(self, state: str) -> None:
        if state == "minimised":
            if self.gnome:
                self.gnome.eval(f"{self._meta(harness.WINDOW_TITLE)}.unminimize()")
            else:
                harness.activate(self.x_window)
        elif state == "covered" and self.cover_proc:
            self.cover_proc.kill()
            self.cover_proc.wait(timeout=30)
            self.cover_proc = None
        elif state == "workspace":
            if self.gnome:
                self.gnome.eval(f"{self._meta(harness.WINDOW_TITLE)}.change_workspace_by_index(0, false)")
            else:
                harness.xdotool("set_desktop", "0")


@dataclass
class Figure:
    cpu_percent: float
    fps: float
    ticks_per_s: float
    state: str


@dataclass
class Run:
    subject: str
    figures: dict[str, Figure] = field(default_factory=dict)
    error: str = ""


def count_reports(service: dienst.Service) -> int:
    return len(service.reports(host=HOST, event="zaehler"))


def page_rates(service: dienst.Service, start: int) -> tuple[float, float, str]:
    """Frames and ticks per second between the first and the last count
    report after start, by the page's clock, and its last visibilityState."""
    rows = service.reports(host=HOST, event="zaehler")[start:]
    if len(rows) < 2:
        raise RuntimeError(f"{len(rows)} count reports: too few to tell rates")
    first, last = rows[0], rows[-1]
    seconds = (last["zeit"] - first["zeit"]) / 1000
    return ((last["bilder"] - first["bilder"]) / seconds, (last["takte"] - first["takte"]) / seconds,
            last["zustand"])


def measure(args: argparse.Namespace, sandbox: harness.Sandbox, service: dienst.Service,
            desktop: Desktop, subject: str, binary: str) -> Run:
    run = Run(subject)
    sandbox.reset()
    service.forget()
    sandbox.app_config.mkdir(parents=True, exist_ok=True)
    sandbox.company_file.write_text(f'{{\n  "url": "{DASHBOARD}"\n}}', encoding="utf-8")
    proc = harness.AppProcess(subject, [binary], dict(os.environ), sandbox.logs)
    try:
        harness.wait_until(lambda: service.reports(host=HOST, event="zaehler"), timeout=60,
                           what="the dashboard's first counts")
        desktop.wait_for_window()
        for state in STATES:
            desktop.enter(state)
            time.sleep(SETTLE)
            reports, cpu0, t0 = count_reports(service), tree_cpu_seconds(proc.pid), time.monotonic()
            time.sleep(args.seconds)
            cpu1, t1 = tree_cpu_seconds(proc.pid), time.monotonic()
            run.figures[state] = Figure(100 * (cpu1 - cpu0) / (t1 - t0), *page_rates(service, reports))
            desktop.leave(state)
            time.sleep(SETTLE)
            if not proc.running():
                raise RuntimeError(f"the app ended during {state}")
    except Exception as e:  # a broken run is reported and the bench goes on
        run.error = f"{type(e).__name__}: {e}"
        for state in STATES:
            desktop.leave(state)
    finally:
        proc.stop()
    return run


def table(runs: list[Run], desktop: str, seconds: float) -> str:
    lines = [f"{desktop}: tree CPU (% of one core) over {seconds:g} s per state; page frames/s,"
             " timer ticks/s, visibilityState", ""]
    head = "| subject | " + " | ".join(STATES) + " |"
    lines += [head, "|" + "---|" * (len(STATES) + 1)]
    for r in runs:
        if r.error:
            lines.append(f"| {r.subject} | FAILED: {r.error} |")
            continue
        cells = [f"{f.cpu_percent:.1f} % ({f.fps:.0f} fps, {f.ticks_per_s:.1f}/s, {f.state})"
                 for f in (r.figures[s] for s in STATES)]
        lines.append(f"| {r.subject} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def main(argv: list[str]) -> int:
    if "TAVO_E2E_DIR" not in os.environ:
        sys.stderr.write("run this through tests/e2e/helpers/sandbox.sh\n")
        return 2
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True, help="the tavo-desktop binary")
    parser.add_argument("--app-before", default=os.environ.get("TAVO_BENCH_APP_BEFORE", ""),
                        help="another build, measured alongside as before (default $TAVO_BENCH_APP_BEFORE)")
    parser.add_argument("--seconds", type=float, default=20.0, help="measured time per state (default 20)")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of all subjects (default 1)")
    args = parser.parse_args(argv)
    subjects = [("after", args.app)] + ([("before", args.app_before)] if args.app_before else [])
    sandbox = harness.Sandbox()
    service = dienst.Service(sandbox.logs / "sight-bench.requests.jsonl").start()
    service.route(HOST, "/", dienst.busy_page(every_ms=REPORT_EVERY_MS))
    desktop = Desktop()
    runs = []
    try:
        for rnd in range(args.rounds):
            for name, binary in subjects[rnd % len(subjects):] + subjects[:rnd % len(subjects)]:
                run = measure(args, sandbox, service, desktop, name, binary)
                runs.append(run)
                print(table([run], desktop.name(), args.seconds).splitlines()[-1], flush=True)
    finally:
        service.stop()
    print()
    print(table(runs, desktop.name(), args.seconds), end="")
    print(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 0 if all(not r.error for r in runs) else 1


if __name__ == "__main__":
    raise SystemExit(main(sys.argv[1:]))
