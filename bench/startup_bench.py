"""Start-up and memory benchmark: tavo-desktop next to a bare WebKitGTK window
and Chromium's app mode, all opening the same dashboard.

Runs inside tests/e2e/helpers/sandbox.sh (the build's `bench` target does that):

    tests/e2e/helpers/sandbox.sh python3 bench/startup_bench.py --app APP --bare BARE [--rounds N]

Subjects, interleaved round by round (the starting subject rotates), each from
a clean home (Sandbox.reset), so every run is an equally cold start:
  a   tavo-desktop with a remembered company: Start Page, probe, dashboard
  a0  another build of tavo-desktop (--app-before), the same way: "before"
  b   bare_window with WebKitGTK's default rendering
  b2  bare_window --no-accel
  f   bare_window first on a start page that does the app's flow (a local file:
      probe, then replace with the dashboard), with the app's rendering and sandbox:
      the floor the app's start is measured against
  s   the same start page served from a custom scheme, as the app serves its own
  c   Chromium in app mode, when installed

Per run, all times taken with time.monotonic() in this process:
  start   spawn until the dashboard's load report reaches the service
  pss     summed Pss of the subject's process tree, 2 s after the report;
          also "PSS alone", the pages shared among the tree only (pagemap),
          which other programs on the machine do not move
  cpu10   CPU time (user + system) of the tree in the 10 s after the report
  later   CPU time of the tree in the 10 s after that

The WebKit subjects' starts are also traced (TAVO_START_TRACE): the app's own
marks from process start to the dashboard's load, bare_window's marks for the
same moments, with the web processes' starts and the requests the service saw,
per mark the median ms after spawn, the subjects side by side.

The process tree is the subject and its descendants. This process makes itself
the subreaper of what the subject starts, so a helper that double-forks or
loses its parent is adopted here instead of by the namespace's init: adopted
processes count to the subject, and reaping them here keeps their CPU time
(wait4's rusage). Processes that appear during a run outside the tree (e.g.
started by the session bus on the subject's behalf) are reported.
"""

from __future__ import annotations

import argparse
import array
import collections
import ctypes
import glob
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
import types
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
START_FLOW = HERE / "startflow.html"  # the floor's start page
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "e2e" / "helpers"))
sys.path.insert(0, str(HERE))

import dashboard_page  # noqa: E402
import dienst  # noqa: E402
import harness  # noqa: E402

HOST = "werkhof.tavo.test"
ORIGIN = f"https://{HOST}"
DASHBOARD = ORIGIN + "/"
PROBE_PATH = "/api/version"

LOAD_TIMEOUT = 60.0  # s; a safety net, runs normally take a few seconds
PSS_AFTER = 2.0  # s after the load report
IDLE_WINDOW = 10.0  # s, each of the two CPU windows
POLL = 0.25  # s between reaping rounds while waiting
LATER_IDLE_LIMIT_MS = 50.0  # "about zero": half a percent of one core over ten seconds

# The process that will render the page: where a subject's engine start ends.
ENGINE_PROCESSES = ("WebKitWebProcess", "chromium renderer")

CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1
PR_SET_CHILD_SUBREAPER = 36


# --- processes ------------------------------------------------------------------

@dataclass
class Proc:
    pid: int
    ppid: int
    state: str
    comm: str
    cpu_ticks: int  # utime + stime + cutime + cstime: own time and that of reaped children
    start_ticks: int  # since boot


def read_proc(pid: int) -> Proc | None:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            raw = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    # comm may hold blanks and parentheses; it ends at the last ")".
    close = raw.rfind(")")
    comm = raw[raw.find("(") + 1:close]
    fields = raw[close + 2:].split()
    utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
    return Proc(pid, int(fields[1]), fields[0], comm, utime + stime + cutime + cstime,
                int(fields[19]))


def all_procs() -> dict[int, Proc]:
    out = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            p = read_proc(int(entry))
            if p:
                out[p.pid] = p
    return out


def proc_label(pid: int, comm: str) -> str:
    """The program's name (comm is cut at 15 characters, and is "exe" for
    programs started through /proc/self/exe), with Chromium's process type
    where there is one."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = [a for a in f.read().split(b"\0") if a]
    except OSError:
        return comm
    if len(args) == 1:
        args = args[0].split(b" ")  # a process title set over argv: one string with blanks
    name = os.path.basename(args[0].decode("utf-8", "replace")) if args and args[0] else comm
    for a in args:
        if a.startswith(b"--type="):
            return f"{name} {a[7:].decode('utf-8', 'replace')}"
    return name


def pss_kib(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass  # gone, or a zombie
    return None


def resident_frames(pid: int) -> list[int]:
    """The physical page frames the process has mapped, one entry per mapped
    page (from pagemap; root sees the frame numbers)."""
    ranges = []
    current: tuple[int, int] | None = None
    frames: list[int] = []
    try:
        with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as f:
            for line in f:
                head = line.split(None, 1)
                if "-" in head[0] and not head[0].endswith(":"):  # a mapping's first line
                    start, end = head[0].split("-")
                    current = (int(start, 16), int(end, 16))
                elif head[0] == "Rss:" and current and int(head[1].split()[0]) > 0:
                    ranges.append(current)
        with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for start, end in ranges:
                try:
                    pagemap.seek(start // PAGE_SIZE * 8)
                    data = pagemap.read((end - start) // PAGE_SIZE * 8)
                except OSError:
                    continue  # [vsyscall] and the like
                entries = array.array("Q")
                entries.frombytes(data[: len(data) // 8 * 8])
                frames.extend(e & PFN_MASK for e in entries if e >> 63)  # bit 63: present
    except OSError:
        return []  # gone meanwhile
    return frames


def pss_alone_kib(pids: list[int]) -> dict[int, float]:
    """Pss per process as if the tree ran alone on the machine: each page
    divided among the tree's mappings of it only. The kernel's Pss also
    divides library pages with every other program that maps them, so other
    WebKit programs running at the same time would lower it."""
    frames = {pid: resident_frames(pid) for pid in pids}
    mappers = collections.Counter(f for fs in frames.values() for f in fs)
    return {pid: sum(1 / mappers[f] for f in fs) * PAGE_SIZE / 1024 for pid, fs in frames.items()}


GL_LIBRARIES = ("/dri/", "libgallium", "libLLVM", "libEGL", "libGLX", "libGL.so", "libGLdispatch",
                "libgbm", "libglapi")


def gl_pss_kib(pid: int) -> int | None:
    """Pss of the GL stack's libraries in the process (Mesa's driver, LLVM
    for its software renderer, the EGL/GLX front ends), or None when Mesa's
    driver is not mapped at all."""
    total, driver, current = 0, False, ""
    try:
        with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as f:
            for line in f:
                head = line.split(maxsplit=5)
                if len(head) >= 5 and "-" in head[0] and ":" in head[3]:  # a mapping's first line
                    current = head[5].strip() if len(head) == 6 else ""
                elif line.startswith("Pss:") and any(lib in current for lib in GL_LIBRARIES):
                    total += int(line.split()[1])
                    driver = driver or "/dri/" in current or "libgallium" in current
    except OSError:
        return None
    return total if driver else None


class ProcessTree:
    """The subject's process tree, with the CPU time of members that ended."""

    def __init__(self, root: int):
        self.root = root
        self.me = os.getpid()
        self.reaped_ticks = 0.0  # CPU of adopted members reaped here, in clock ticks
        self.adopted: dict[int, str] = {}  # members that lost their parent while measured
        self.measuring = True  # off while the subject is stopped: then everything is orphaned
        self.seen: dict[int, str] = {}  # pid -> label, every member ever seen
        self.started: dict[int, int] = {}  # pid -> start time in clock ticks since boot

    def reap_adopted(self) -> None:
        """Collects adopted members that ended, keeping their CPU time."""
        for p in all_procs().values():
            if p.ppid != self.me or p.pid == self.root:
                continue
            if self.measuring:
                self.adopted.setdefault(p.pid, proc_label(p.pid, p.comm))
            if p.state != "Z":
                continue
            try:
                pid, _, usage = os.wait4(p.pid, os.WNOHANG)
            except ChildProcessError:
                continue
            if pid:
                self.reaped_ticks += (usage.ru_utime + usage.ru_stime) * CLK_TCK

    def members(self) -> dict[int, Proc]:
        procs = all_procs()
        # This program starts nothing else while a subject runs, so every
        # other child of it is an adopted member.
        roots = {self.root} | {p.pid for p in procs.values() if p.ppid == self.me}
        children: dict[int, list[int]] = {}
        for p in procs.values():
            children.setdefault(p.ppid, []).append(p.pid)
        found: dict[int, Proc] = {}
        stack = [r for r in roots if r in procs]
        while stack:
            pid = stack.pop()
            if pid in found:
                continue
            found[pid] = procs[pid]
            stack.extend(children.get(pid, []))
        for pid, p in found.items():
            # Labels change when a forked member execs.
            self.seen[pid] = proc_label(pid, p.comm)
            self.started[pid] = p.start_ticks
        return found

    def cpu_sample(self) -> tuple[float, dict[int, int]]:
        """(total CPU seconds so far, ticks per live member)."""
        self.reap_adopted()
        members = self.members()
        per_pid = {pid: p.cpu_ticks for pid, p in members.items()}
        return (sum(per_pid.values()) + self.reaped_ticks) / CLK_TCK, per_pid

    def memory_sample(self) -> tuple[dict[int, int], dict[int, float]]:
        """(Pss, Pss as if alone) in KiB per member."""
        pss = {}
        for pid in self.members():
            kib = pss_kib(pid)
            if kib is not None:
                pss[pid] = kib
        return pss, pss_alone_kib(list(pss))


def set_subreaper() -> None:
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


# --- the dashboard on the service -------------------------------------------------

class Dashboard:
    """Serves the whole dashboard host and notes when each request arrived."""

    def __init__(self, service: dienst.Service):
        self.assets = dashboard_page.build()
        self.bytes = sum(len(a.body) for a in self.assets.values())
        self._lock = threading.Lock()
        self.loaded = threading.Event()
        self.hits: list[tuple[float, str, str]] = []
        self.report: tuple[float, dict] | None = None
        # Catch-all for the host: later routes win over the service's own.
        service.route(HOST, "*", self._serve)

    def begin(self) -> None:
        with self._lock:
            self.hits = []
            self.report = None
            self.loaded.clear()

    def _serve(self, req: dienst.Request) -> dienst.Response:
        now = time.monotonic()
        with self._lock:
            self.hits.append((now, req.method, req.target))
        if req.method == "POST" and req.path == dienst.REPORT_PATH:
            try:
                report = json.loads(req.body)
            except ValueError:
                report = None
            if isinstance(report, dict) and report.get("event") == "load":
                with self._lock:
                    if self.report is None:
                        self.report = (now, report)
                self.loaded.set()
            return dienst.Response(204)
        if req.path == PROBE_PATH:
            return dienst.Response(200, '{"version":"1"}', "application/json")
        asset = self.assets.get(req.path)
        if asset is None or req.method not in ("GET", "HEAD"):
            return dienst.Response(404, "nicht gefunden\n")
        return dienst.Response(200, asset.body, asset.content_type)

    def first_hit(self, predicate: Callable[[str, str], bool]) -> float | None:
        with self._lock:
            return next((t for t, m, target in self.hits if predicate(m, target)), None)


# --- subjects -------------------------------------------------------------------

@dataclass
class Subject:
    key: str
    label: str
    argv: Callable[[harness.Sandbox], list[str]]
    prepare: Callable[[harness.Sandbox], None] = lambda _s: None
    in_app: bool = False  # whether the page must see the app's marker
    traced: bool = False  # writes the start trace
    note: str = ""


def write_company(sandbox: harness.Sandbox) -> None:
    # firma.json byte for byte as the end-to-end tests write it.
    harness.E2ETestCase.write_company_file(types.SimpleNamespace(sandbox=sandbox), ORIGIN)


def chromium_profile(sandbox: harness.Sandbox) -> Path:
    return sandbox.home / "chromium-profil"


def chromium_flags(sandbox: harness.Sandbox) -> list[str]:
    flags = [f"--app={DASHBOARD}", f"--user-data-dir={chromium_profile(sandbox)}",
             "--no-first-run", "--no-default-browser-check",
             # Chromium trusts its own NSS store, not the system bundle with the test CA.
             "--ignore-certificate-errors",
             # The window size of the two WebKit subjects.
             "--window-size=1280,800"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to run as root otherwise
    return flags


def subjects(args: argparse.Namespace) -> list[Subject]:
    out = [
        Subject("a", "tavo-desktop", lambda s: [args.app], write_company, in_app=True, traced=True,
                note="remembered company: Start Page, probe, dashboard"),
    ]
    if args.app_before:
        out.append(Subject("a0", "tavo-desktop before", lambda s: [args.app_before], write_company,
                           in_app=True, traced=True, note=f"{args.app_before}, the same way"))
    out += [
        Subject("b", "bare_window", lambda s: [args.bare, DASHBOARD], traced=True,
                note="WebKitGTK's default rendering"),
        Subject("b2", "bare_window --no-accel", lambda s: [args.bare, "--no-accel", DASHBOARD],
                traced=True, note="hardware acceleration policy never (informative)"),
        Subject("f", "bare_window start flow",
                lambda s: [args.bare, *APP_RENDERING, "--sandbox", START_FLOW.as_uri() + "#" + ORIGIN],
                traced=True, note=f"{START_FLOW.name} from file://, then the dashboard;"
                                  f" sandbox, {' '.join(APP_RENDERING) or 'default rendering'}"),
        Subject("s", "bare_window flow, scheme",
                lambda s: [args.bare, *APP_RENDERING, "--sandbox", "--serve", str(START_FLOW),
                           f"bare://localhost/{START_FLOW.name}#{ORIGIN}"],
                traced=True, note=f"the same page from the scheme bare://, as the app serves its own"),
    ]
    if args.chromium:
        out.append(Subject("c", "chromium --app", lambda s: [args.chromium, *chromium_flags(s)],
                           note="through Debian's wrapper script"))
    wanted = args.subjects.split(",") if args.subjects else None
    return [s for s in out if wanted is None or s.key in wanted]


# The app picks WebKit's software path without a GPU render node; the floors
# render the same way.
APP_RENDERING = [] if glob.glob("/dev/dri/renderD*") else ["--no-accel"]

START_PAGES = ("tavo://localhost/index.html", START_FLOW.as_uri() + "#" + ORIGIN,
               f"bare://localhost/{START_FLOW.name}#{ORIGIN}")


def trace_words(words: str) -> str:
    """A mark with the pages' addresses named by their role."""
    for address in START_PAGES:
        words = words.replace(address, "Start Page")
    for address in (DASHBOARD, ORIGIN):
        words = words.replace(address, "dashboard")
    return words


# --- one run --------------------------------------------------------------------

@dataclass
class Run:
    subject: str
    round: int
    ok: bool = False
    error: str = ""
    start_ms: float | None = None
    first_ms: float | None = None  # spawn until the dashboard host's first request
    pss_mib: float | None = None
    alone_mib: float | None = None
    cpu10_ms: float | None = None
    later_ms: float | None = None
    # ms after spawn: first web process, update check, first request to the dashboard host,
    # probe, GET /, load report
    phases: dict[str, float] = field(default_factory=dict)
    page_timing: dict[str, float] = field(default_factory=dict)
    marker: object = None
    pss_by_process: dict[str, float] = field(default_factory=dict)  # PSS alone, MiB per label
    cpu10_by_process: dict[str, float] = field(default_factory=dict)  # ms per label
    later_by_process: dict[str, float] = field(default_factory=dict)
    process_count: dict[str, int] = field(default_factory=dict)  # per label at the memory sample
    gl_pss_mib: dict[str, float] = field(default_factory=dict)  # the GL stack's, where Mesa is
    process_starts: list[tuple[str, float]] = field(default_factory=list)  # label, ms after spawn
    adopted: list[str] = field(default_factory=list)
    outside_tree: list[str] = field(default_factory=list)
    cmdline: list[str] = field(default_factory=list)
    # the start trace: (mark, ms after spawn), in order
    trace: list[tuple[str, float]] = field(default_factory=list)


class Bench:
    def __init__(self, args: argparse.Namespace):
        self.args = args
        self.sandbox = harness.Sandbox()
        self.out = Path(args.out)
        self.out.mkdir(parents=True, exist_ok=True)
        self.tmp = self.sandbox.work / "bench-tmp"
        self.service = dienst.Service(self.sandbox.logs / "bench.requests.jsonl",
                                      connect_delay=args.connect_delay / 1000).start()
        self.dashboard = Dashboard(self.service)
        self.baseline = set(all_procs())  # the sandbox's own processes and this one

    def close(self) -> None:
        self.service.stop()

    def environment(self, subject: Subject) -> dict[str, str]:
        env = dict(os.environ)
        env["TMPDIR"] = str(self.tmp)  # Chromium's singleton socket and the like stay inside
        env.pop("TAVO_START_TRACE", None)
        if subject.traced:
            env["TAVO_START_TRACE"] = str(self.trace_file)
        return env

    @property
    def trace_file(self) -> Path:
        return self.tmp / "start-trace.txt"

    def read_trace(self, t0: float) -> list[tuple[str, float]]:
        """The app's marks ("<µs on CLOCK_MONOTONIC> <words>"), ms after spawn."""
        try:
            lines = self.trace_file.read_text(encoding="utf-8", errors="replace").splitlines()
        except OSError:
            return []
        out = []
        for line in lines:
            stamp, _, words = line.partition(" ")
            if stamp.isdigit():
                out.append((trace_words(words), int(stamp) / 1000 - t0 * 1000))
        return out

    def clean_state(self, subject: Subject) -> None:
        self.sandbox.reset()
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.tmp.mkdir(parents=True)
        subject.prepare(self.sandbox)
        self.service.forget()
        self.dashboard.begin()

    def run(self, subject: Subject, rnd: int, screenshot: Path | None) -> Run:
        result = Run(subject.key, rnd)
        self.clean_state(subject)
        argv = subject.argv(self.sandbox)
        wall0, boot0 = time.time(), time.clock_gettime(time.CLOCK_BOOTTIME)
        t0 = time.monotonic()
        proc = harness.AppProcess(subject.key, argv, self.environment(subject), self.sandbox.logs)
        tree = ProcessTree(proc.pid)
        try:
            self._measure(subject, proc, tree, t0, result, screenshot)
            result.process_starts = sorted(
                ((tree.seen[pid], (ticks / CLK_TCK - boot0) * 1000)
                 for pid, ticks in tree.started.items()),
                key=lambda x: x[1])
            engine = [ms for label, ms in result.process_starts if label in ENGINE_PROCESSES]
            if engine:
                result.phases["web process"] = engine[0]
            result.trace = self.read_trace(t0)
            update = [r["time"] for r in self.service.requests(host=dienst.SERVICE_DOMAIN)]
            if update:
                result.phases["update check"] = (update[0] - wall0) * 1000
        except Exception as e:  # a broken run is reported and the bench goes on
            result.ok = False
            result.error = f"{type(e).__name__}: {e}"
        finally:
            self._stop(proc, tree)
        if not result.ok:
            err = proc.stderr().strip()
            if err:
                result.error += "\n    stderr: " + err[-1500:].replace("\n", "\n    ")
        result.adopted = sorted(set(tree.adopted.values()))
        return result

    def _measure(self, subject: Subject, proc: harness.AppProcess, tree: ProcessTree, t0: float,
                 result: Run, screenshot: Path | None) -> None:
        deadline = t0 + LOAD_TIMEOUT
        while not self.dashboard.loaded.wait(POLL):
            if not proc.running():
                raise RuntimeError(f"{subject.label} ended with status {proc.popen.returncode}"
                                   " before the load")
            if time.monotonic() > deadline:
                raise RuntimeError(f"no load report within {LOAD_TIMEOUT:g} s")
            tree.reap_adopted()
            tree.members()
        cpu0, per0 = tree.cpu_sample()
        t_sample0 = time.monotonic()
        t_load, report = self.dashboard.report  # type: ignore[misc]
        result.start_ms = (t_load - t0) * 1000
        result.marker = report.get("marker")
        result.page_timing = {k: float(v) for k, v in (report.get("timing") or {}).items()}
        if report.get("href") != DASHBOARD:
            raise RuntimeError(f"load report from {report.get('href')!r}")
        if (result.marker is not None) != subject.in_app:
            raise RuntimeError(f"unexpected page marker {result.marker!r}")
        if not report.get("rows") or not report.get("charts"):
            raise RuntimeError(f"the dashboard's scripts did not run: {report!r}")

        def at(offset: float) -> None:
            while True:
                left = t_sample0 + offset - time.monotonic()
                if left <= 0:
                    return
                time.sleep(min(POLL, left))
                tree.reap_adopted()
                tree.members()

        if not self.args.start_only:
            at(PSS_AFTER)
            memory, alone = tree.memory_sample()
            labels = {pid: tree.seen.get(pid, str(pid)) for pid in memory}
            result.pss_mib = sum(memory.values()) / 1024
            result.alone_mib = sum(alone.values()) / 1024
            for pid, kib in alone.items():
                label = labels[pid]
                result.pss_by_process[label] = result.pss_by_process.get(label, 0.0) + kib / 1024
            for label in labels.values():
                result.process_count[label] = result.process_count.get(label, 0) + 1
            for pid in memory:
                gl = gl_pss_kib(pid)
                if gl is not None:
                    result.gl_pss_mib[labels[pid]] = result.gl_pss_mib.get(labels[pid], 0.0) + gl / 1024
            result.outside_tree = self._outside(tree)
            try:
                result.cmdline = Path(f"/proc/{proc.pid}/cmdline").read_bytes().decode(
                    "utf-8", "replace").split("\0")[:-1]
            except OSError:
                pass

            at(IDLE_WINDOW)
            cpu1, per1 = tree.cpu_sample()
            at(2 * IDLE_WINDOW)
            cpu2, per2 = tree.cpu_sample()
            result.cpu10_ms = (cpu1 - cpu0) * 1000
            result.later_ms = (cpu2 - cpu1) * 1000
            result.cpu10_by_process = _cpu_by_label(per0, per1, result.cpu10_ms, tree.seen)
            result.later_by_process = _cpu_by_label(per1, per2, result.later_ms, tree.seen)
            result.outside_tree = sorted(set(result.outside_tree) | set(self._outside(tree)))

        hits = self.dashboard
        first = hits.first_hit(lambda m, t: True)
        probe = hits.first_hit(lambda m, t: t.split("?")[0] == PROBE_PATH)
        page = hits.first_hit(lambda m, t: m == "GET" and t == "/")
        for name, t in (("first request", first), ("probe", probe), ("GET /", page),
                        ("load report", t_load)):
            if t is not None:
                result.phases[name] = (t - t0) * 1000
        result.first_ms = result.phases.get("first request")
        if not proc.running():
            raise RuntimeError(f"{subject.label} ended with status {proc.popen.returncode}"
                               " during the measurement")
        if screenshot:
            harness.screenshot(screenshot)
        result.ok = True

    def _outside(self, tree: ProcessTree) -> list[str]:
        """Processes that appeared during the run but are not in the tree."""
        members = tree.members()
        return sorted(proc_label(p.pid, p.comm) for p in all_procs().values()
                      if p.pid not in self.baseline and p.pid not in members)

    def _stop(self, proc: harness.AppProcess, tree: ProcessTree) -> None:
        tree.measuring = False
        proc.stop()  # TERM, then KILL to its process group
        # Whatever left the group (own session, adopted here) goes the same way,
        # and so does anything the run started outside the tree.
        deadline = time.monotonic() + 15
        while True:
            tree.reap_adopted()
            rest = [p for p in all_procs().values() if p.pid not in self.baseline]
            if not rest:
                return
            if time.monotonic() > deadline:
                raise RuntimeError("processes of the run did not end: "
                                   + ", ".join(f"{p.pid} {p.comm} {p.state}" for p in rest))
            left = [p for p in rest if p.state != "Z"]  # zombies go with the next reaping
            for p in left:
                try:
                    os.kill(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)


def _cpu_by_label(before: dict[int, int], after: dict[int, int], total_ms: float,
                  seen: dict[int, str]) -> dict[str, float]:
    """CPU ms per process kind between two samples. Members that ended in
    between moved their time on to whoever reaped them; what the live ones do
    not explain is shown as "(ended)", so the parts add up to the total."""
    out: dict[str, float] = {}
    for pid, ticks in after.items():
        label = seen.get(pid, str(pid))
        # A member started in between counts from zero.
        out[label] = out.get(label, 0.0) + (ticks - before.get(pid, 0)) * 1000 / CLK_TCK
    rest = total_ms - sum(out.values())
    if abs(rest) >= 1:
        out["(ended)"] = rest
    return out


# --- figures --------------------------------------------------------------------

METRICS = [("start_ms", "start → load", "ms"), ("first_ms", "start → 1st request", "ms"),
           ("pss_mib", "PSS +2 s", "MiB"),
           ("alone_mib", "PSS alone +2 s", "MiB"), ("cpu10_ms", "CPU first 10 s", "ms"),
           ("later_ms", "CPU later 10 s", "ms")]
MIB = ("pss_mib", "alone_mib")
COLUMN = 24


def spread(values: list[float]) -> tuple[float, float, float] | None:
    return (statistics.median(values), min(values), max(values)) if values else None


def fmt(stat: tuple[float, float, float] | None, digits: int = 0) -> str:
    if stat is None:
        return "–"
    m, lo, hi = stat
    return f"{m:.{digits}f} [{lo:.{digits}f}–{hi:.{digits}f}]"


def paired(runs: list[Run], num: str, den: str, metric: str) -> list[float]:
    """Per round, num's figure divided by den's: rounds share the machine's
    condition, so their ratio is steadier than the ratio of medians."""
    by = {(r.subject, r.round): r for r in runs if r.ok}
    out = []
    for (s, rnd), r in by.items():
        if s != num or (den, rnd) not in by:
            continue
        a, b = getattr(r, metric), getattr(by[(den, rnd)], metric)
        if a is not None and b:
            out.append(a / b)
    return out


TARGETS = [("a", "f", "start_ms", 1.05), ("a", "f", "first_ms", 1.05), ("a", "b", "start_ms", 1.0), ("a", "b2", "start_ms", 1.2), ("a", "b", "pss_mib", 0.75),
           ("a", "b", "cpu10_ms", 0.2), ("a", "c", "start_ms", 0.8), ("a", "c", "pss_mib", 0.7),
           # no worse than the build before, when it runs alongside
           ("a", "a0", "pss_mib", 1.0), ("a", "a0", "cpu10_ms", 1.0)]
# The app's own (UI) process next to the bare window's: PSS alone, at most
# this much more (5 MB).
UI_PROCESS_EXTRA_MIB = 5e6 / 2**20
UI_PROCESS = {"a": "tavo-desktop", "a0": "tavo-desktop", "b": "bare_window", "b2": "bare_window"}


def command_output(*argv: str) -> str:
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    return done.stdout.strip() or "?"


def machine(args: argparse.Namespace) -> list[str]:
    model = "?"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    render = sorted(glob.glob("/dev/dri/renderD*"))
    lines = [
        f"machine: {os.cpu_count()} cores ({model}), kernel {platform.release()}, "
        f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}",
        f"GPU render node: {', '.join(render) if render else 'none (/dev/dri/renderD* absent)'}",
        f"WebKitGTK {command_output('pkg-config', '--modversion', 'webkit2gtk-4.1')} (package "
        + command_output("dpkg-query", "-W", "-f=${Version}", "libwebkit2gtk-4.1-0")
        + f"), GTK {command_output('pkg-config', '--modversion', 'gtk+-3.0')}",
    ]
    if args.chromium:
        lines.append(f"Chromium: {command_output(args.chromium, '--version')}")
    else:
        lines.append("Chromium: not installed or switched off, (c) left out")
    lines.append(f"connection set-up at the test service: {args.connect_delay} ms"
                 + (" (loopback)" if not args.connect_delay else " (--connect-delay)"))
    return lines


def figures(runs: list[Run], key: str, metric: str) -> list[float]:
    """One subject's figures of one metric over its successful rounds."""
    return [getattr(r, metric) for r in runs
            if r.ok and r.subject == key and getattr(r, metric) is not None]


def verdict(value: float, limit: float) -> str:
    return "met" if value <= limit else "MISSED"


LEGEND = """\
start → load: spawn until the dashboard's load report reaches the service. Memory of the
whole process tree 2 s after that: PSS is the kernel's, which shares library pages with
everything on the machine that maps them (other WebKit programs running meanwhile lower
it); PSS alone shares pages among the tree's own processes only, as if the subject ran
alone. CPU: user + system time of the tree, ended members included, in the 10 s after the
report and in the 10 s after those."""


def report(runs: list[Run], subs: list[Subject], args: argparse.Namespace, header: list[str],
           page_bytes: int) -> str:
    keys = {s.key for s in subs}
    out = list(header)
    out.append(f"dashboard: {DASHBOARD}, {len(dashboard_page.build())} files, "
               f"{page_bytes / 1024:.0f} KiB; {args.rounds} rounds, subjects interleaved "
               "(the first subject rotates), clean home per run")
    out.append("")
    out += [f"  ({s.key}) {s.label}: {s.note}" for s in subs]
    out += ["", LEGEND, ""]

    out.append("median [min–max] over successful rounds")
    out.append(f"{'subject':<28}{'ok':>5}  "
               + "".join(f"{f'{title} ({unit})':<{COLUMN}}" for _, title, unit in METRICS))
    for s in subs:
        runs_of = [r for r in runs if r.subject == s.key]
        ok = sum(r.ok for r in runs_of)
        cells = [fmt(spread(figures(runs, s.key, m)), 1 if m in MIB else 0) for m, _, _ in METRICS]
        out.append(f"{f'({s.key}) {s.label}':<28}{f'{ok}/{len(runs_of)}':>5}  "
                   + "".join(f"{c:<{COLUMN}}" for c in cells))
    out.append("")

    out.append("ratios, per round paired: median [min–max]; ratio of the medians in parentheses")
    for num, den in (("a", "b"), ("a", "b2"), ("a0", "b"), ("a", "f"), ("a0", "f"), ("a", "s"),
                     ("a0", "s"), ("s", "f"), ("f", "b2"), ("a", "a0"), ("b2", "b"), ("c", "b"),
                     ("a", "c")):
        if num not in keys or den not in keys:
            continue
        cells = []
        for m, _, _ in METRICS:
            cell = fmt(spread(paired(runs, num, den, m)), 2)
            a, b = figures(runs, num, m), figures(runs, den, m)
            if a and b and statistics.median(b):
                cell += f" ({statistics.median(a) / statistics.median(b):.2f})"
            cells.append(cell)
        out.append(f"{num + '/' + den:<35}" + "".join(f"{c:<{COLUMN}}" for c in cells))
    out.append("")

    out.append("targets (judged on the paired median):")
    for num, den, metric, limit in TARGETS:
        title = next(t for m, t, _ in METRICS if m == metric)
        ratios = paired(runs, num, den, metric)
        if not ratios:
            out.append(f"  {num}/{den} {title} ≤ {limit}: not measured")
            continue
        value = statistics.median(ratios)
        line = f"  {num}/{den} {title} ≤ {limit}: {value:.2f}  {verdict(value, limit)}"
        alone = paired(runs, num, den, "alone_mib") if metric == "pss_mib" else []
        if alone:
            value = statistics.median(alone)
            line += f"   (PSS alone: {value:.2f}  {verdict(value, limit)})"
        out.append(line)
    for den in ("b", "b2"):
        extra = ui_extra(runs, "a", den)
        if extra:
            value = statistics.median(extra)
            limit = UI_PROCESS_EXTRA_MIB
            out.append(f"  a UI process − {den}'s, PSS alone ≤ +{limit:.2f} MiB (5 MB): {value:+.2f} MiB"
                       f" [{min(extra):+.2f}…{max(extra):+.2f}]  {verdict(value, limit)}")
    later = figures(runs, "a", "later_ms")
    if later:
        value = statistics.median(later)
        out.append(f"  a CPU later 10 s idle ≈ 0 (≤ {LATER_IDLE_LIMIT_MS:g} ms): {value:.0f} ms"
                   f"  {verdict(value, LATER_IDLE_LIMIT_MS)}")
    out.append("")

    out.append("phases, median ms after spawn: first web process (WebKitWebProcess, Chromium"
               " renderer), update check (tavo.test), first request to the dashboard host, probe,"
               " GET /, load report; page: responseEnd → loadEventStart")
    for s in subs:
        ok = [r for r in runs if r.subject == s.key and r.ok]
        if ok:
            out.append(f"  ({s.key}) " + ", ".join(phase_cells(ok)))
    out.append("")

    for s in subs:
        ok = [r for r in runs if r.subject == s.key and r.ok and r.trace]
        if ok:
            out.append(f"start trace ({s.key}), ms after spawn: median [min–max] and the step from the line"
                       " before; [service] = when the request reached the service, [process] = fork")
            out += [f"  {line}" for line in trace_lines(ok)]
            out.append("")
    side = trace_side_by_side(runs, subs)
    if side:
        out.append("start trace side by side, median ms after spawn (– = no such mark)")
        out += [f"  {line}" for line in side]
        out.append("")

    out.append("where it goes, median per process kind:"
               " PSS alone MiB / CPU first 10 s ms / CPU later 10 s ms")
    for s in subs:
        ok = [r for r in runs if r.subject == s.key and r.ok]
        if ok:
            out.append(f"  ({s.key}) " + "; ".join(process_cells(ok)))
            out += [f"       {line}" for line in process_notes(s, ok, runs)]

    failed = [r for r in runs if not r.ok]
    if failed:
        out += ["", "failed runs:"]
        out += [f"  ({r.subject}) round {r.round + 1}: {r.error}" for r in failed]
    return "\n".join(out) + "\n"


def phase_cells(ok: list[Run]) -> list[str]:
    cells = []
    for name in ("web process", "update check", "first request", "probe", "GET /", "load report"):
        values = [r.phases[name] for r in ok if name in r.phases]
        cells.append(f"{name} {statistics.median(values):.0f}" if values else f"{name} –")
    gap = [r.phases["first request"] - r.phases["web process"] for r in ok
           if "first request" in r.phases and "web process" in r.phases]
    if gap:
        cells.append(f"web process → first request {statistics.median(gap):.0f}")
    page = [r.page_timing["loadEventStart"] - r.page_timing["responseEnd"] for r in ok
            if "loadEventStart" in r.page_timing and "responseEnd" in r.page_timing]
    if page:
        cells.append(f"page {statistics.median(page):.0f}")
    return cells


def ui_extra(runs: list[Run], num: str, den: str) -> list[float]:
    """Per round, num's UI process minus den's (PSS alone, MiB)."""
    by = {(r.subject, r.round): r for r in runs if r.ok}
    out = []
    for (s, rnd), r in by.items():
        other = by.get((den, rnd))
        if s != num or not other:
            continue
        mine, theirs = r.pss_by_process.get(UI_PROCESS[num]), other.pss_by_process.get(UI_PROCESS[den])
        if mine is not None and theirs is not None:
            out.append(mine - theirs)
    return out


def timeline(r: Run) -> list[tuple[str, float]]:
    """The run's trace with the web processes' starts and the service's view."""
    out = list(r.trace)
    seen: collections.Counter[str] = collections.Counter()
    for label, ms in r.process_starts:
        if label.startswith("WebKit"):
            seen[label] += 1
            out.append((f"[process] {label} #{seen[label]}", ms))
    for name, key in (("[service] first request", "first request"), ("[service] probe", "probe"),
                      ("[service] GET /", "GET /"),
                      ("[service] load report", "load report")):
        if key in r.phases:
            out.append((name, r.phases[key]))
    return out


def trace_marks(ok: list[Run]) -> dict[str, list[float]]:
    """Per mark its times over the runs (a mark seen n times in a run is numbered)."""
    marks: dict[str, list[float]] = {}
    for r in ok:
        seen: collections.Counter[str] = collections.Counter()
        for name, ms in sorted(timeline(r), key=lambda x: x[1]):
            seen[name] += 1
            key = name if seen[name] == 1 else f"{name} ({seen[name]})"
            marks.setdefault(key, []).append(ms)
    return marks


def trace_side_by_side(runs: list[Run], subs: list[Subject]) -> list[str]:
    """The traced subjects' marks in one table, one column each, in the
    order of the marks' earliest median."""
    columns = []
    for s in subs:
        ok = [r for r in runs if r.subject == s.key and r.ok and r.trace]
        if ok:
            columns.append((s.key, {k: statistics.median(v) for k, v in trace_marks(ok).items()}))
    if len(columns) < 2:
        return []
    names = {k for _, medians in columns for k in medians}
    # Each mark at its time in the first column that has it.
    order = sorted(names, key=lambda k: next(m[k] for _, m in columns if k in m))
    width = max(len(k) for k in names)
    out = [f"{'mark':<{width}}" + "".join(f"{key:>8}" for key, _ in columns)]
    for k in order:
        out.append(f"{k:<{width}}" + "".join(f"{m[k]:8.0f}" if k in m else f"{'–':>8}" for _, m in columns))
    return out


def trace_lines(ok: list[Run]) -> list[str]:
    """Median per mark (a mark seen n times in a run is numbered), in order."""
    marks = trace_marks(ok)
    rows = sorted((statistics.median(v), min(v), max(v), k) for k, v in marks.items())
    out, before = [], 0.0
    for m, lo, hi, name in rows:
        out.append(f"{m:7.0f} [{lo:.0f}–{hi:.0f}]  +{m - before:<5.0f} {name}")
        before = m
    return out


def process_cells(ok: list[Run]) -> list[str]:
    labels = sorted({k for r in ok
                     for k in (*r.pss_by_process, *r.cpu10_by_process, *r.later_by_process)})
    cells = []
    for label in labels:
        pss = statistics.median([r.pss_by_process.get(label, 0.0) for r in ok])
        cpu10 = statistics.median([r.cpu10_by_process.get(label, 0.0) for r in ok])
        later = statistics.median([r.later_by_process.get(label, 0.0) for r in ok])
        count = max(r.process_count.get(label, 0) for r in ok)
        times = f" ×{count}" if count > 1 else ""
        cells.append(f"{label}{times} {pss:.1f}/{cpu10:.0f}/{later:.0f}")
    return cells


def process_notes(subject: Subject, ok: list[Run], runs: list[Run]) -> list[str]:
    notes = []
    gl_labels = sorted({g for r in ok for g in r.gl_pss_mib})
    if gl_labels:
        gl = statistics.median([sum(r.gl_pss_mib.values()) for r in ok])
        notes.append(f"Mesa's GL driver mapped in {', '.join(gl_labels)};"
                     f" GL stack and LLVM: {gl:.1f} MiB of the kernel's PSS")
    else:
        notes.append("Mesa's GL driver mapped in no process")

    # The n-th process of a kind in one run lines up with the n-th in the others.
    starts: dict[tuple[str, int], list[float]] = {}
    for r in ok:
        seen: collections.Counter[str] = collections.Counter()
        for label, ms in r.process_starts:
            starts.setdefault((label, seen[label]), []).append(ms)
            seen[label] += 1
    several = {label for label, n in starts if n > 0}
    timeline = sorted((statistics.median(v), label + (f" #{n + 1}" if label in several else ""))
                      for (label, n), v in starts.items())
    notes.append("process starts, median ms after spawn: "
                 + ", ".join(f"{label} {ms:.0f}" for ms, label in timeline))

    all_of = [r for r in runs if r.subject == subject.key]
    adopted = sorted({a for r in all_of for a in r.adopted})
    outside = sorted({o for r in all_of for o in r.outside_tree})
    notes.append(f"adopted after leaving the tree (counted): {', '.join(adopted) or 'none'};"
                 f" started outside the tree (not counted): {', '.join(outside) or 'none'}")
    if subject.key == "c":
        cmd = next((r.cmdline for r in ok if r.cmdline), [])
        notes.append(f"command line after the wrapper: {' '.join(cmd)}")
    return notes


# --- main -----------------------------------------------------------------------

SUBJECT_KEYS = ("a", "a0", "b", "b2", "f", "s", "c")


def parse_args(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True, help="the tavo-desktop binary")
    parser.add_argument("--bare", required=True, help="the bare_window binary")
    parser.add_argument("--app-before", default="",
                        help="another tavo-desktop build to measure alongside as (a0)")
    chromium = "/usr/bin/chromium"
    parser.add_argument("--chromium", default=chromium if os.access(chromium, os.X_OK) else "",
                        help="Chromium's launcher (empty: leave it out; default "
                             f"{chromium} when installed)")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("TAVO_BENCH_ROUNDS") or 7),
                        help="rounds of all subjects (default 7, or $TAVO_BENCH_ROUNDS)")
    parser.add_argument("--subjects", default=os.environ.get("TAVO_BENCH_SUBJECTS", ""),
                        help=f"comma-separated subset of {','.join(SUBJECT_KEYS)}"
                             " (default all, or $TAVO_BENCH_SUBJECTS)")
    parser.add_argument("--start-only", action="store_true",
                        help="measure the start only (no memory, no idle CPU): rounds of a few"
                             " seconds, for comparing start-up changes with many rounds")
    parser.add_argument("--connect-delay", type=int, default=0, metavar="MS",
                        help="each new connection to the test service waits this long before its"
                             " TLS handshake, as over a real network (default 0: loopback)")
    parser.add_argument("--out", default=str(REPO / "build-bench" / "bench-out"),
                        help="folder for screenshots and results (default build-bench/bench-out)")
    args = parser.parse_args(argv)
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    unknown = set(filter(None, args.subjects.split(","))) - set(SUBJECT_KEYS)
    if unknown:
        parser.error(f"--subjects: unknown {', '.join(sorted(unknown))}"
                     f" (known: {', '.join(SUBJECT_KEYS)})")
    for name in ("app", "bare") + (("app_before",) if args.app_before else ()):
        if not os.access(getattr(args, name), os.X_OK):
            parser.error(f"--{name.replace('_', '-')}: {getattr(args, name)} is not an executable file")
    return args


def main(argv: list[str]) -> int:
    if "TAVO_E2E_DIR" not in os.environ:
        sys.stderr.write("run this through tests/e2e/helpers/sandbox.sh\n")
        return 2
    args = parse_args(argv)
    set_subreaper()
    subs = subjects(args)
    if not subs:
        sys.stderr.write("no subjects selected\n")
        return 2
    header = machine(args)
    print("\n".join(header), flush=True)
    print(f"{args.rounds} rounds of {', '.join(s.key for s in subs)}: about "
          f"{args.rounds * len(subs) * ((0 if args.start_only else 2 * IDLE_WINDOW) + 8) / 60:.0f} min",
          flush=True)
    bench = Bench(args)
    runs: list[Run] = []
    try:
        for rnd in range(args.rounds):
            shift = rnd % len(subs)
            for s in subs[shift:] + subs[:shift]:
                shot = Path(args.out) / f"screenshot-{s.key}.png" if rnd == 0 else None
                r = bench.run(s, rnd, shot)
                runs.append(r)
                if r.ok:
                    more = ("" if args.start_only else f", PSS {r.pss_mib:.1f} MiB,"
                            f" CPU {r.cpu10_ms:.0f} ms + later {r.later_ms:.0f} ms")
                    print(f"round {rnd + 1}/{args.rounds} ({s.key}): start {r.start_ms:.0f} ms{more}",
                          flush=True)
                else:
                    print(f"round {rnd + 1}/{args.rounds} ({s.key}): FAILED {r.error}", flush=True)
                time.sleep(1.0)  # let the machine settle between runs
    finally:
        bench.close()
    header.append(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    text = report(runs, subs, args, header, bench.dashboard.bytes)
    print()
    print(text, end="")
    out = Path(args.out)
    (out / "results.txt").write_text(text, encoding="utf-8")
    (out / "results.json").write_text(json.dumps([r.__dict__ for r in runs], indent=1,
                                                 ensure_ascii=False),
                                      encoding="utf-8")
    print(f"\nresults and screenshots in {out}")
    return 0 if all(r.ok for r in runs) else 1


if __name__ == "__main__":
    raise SystemExit(main(sys.argv[1:]))
