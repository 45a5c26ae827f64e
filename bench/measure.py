#!/usr/bin/env python3
"""Runs memo and the floor program interleaved under one private X server and
measures them from outside the process. Called by bench/run.sh, which makes
the work folder: stores/<case>.mdb (pristine stores), data/ (the class
registry with the tray icon control), program/bin/memo and program/lib.

Usage: measure.py WORK FLOOR ROUNDS [--raw FILE] [--shots FOLDER] [--no-strace]

Definitions, the same for every program:
- start: from just before the process is spawned to the MapNotify of its
  top-level window of 593x504 px;
- a selection: from just before the key press (sent with XTEST) to the first
  damage of the window that meets the content box's rectangle;
- an automatic save: from just before the Tab that takes the focus out of the
  content box to the last damage of the window before 300 ms without any;
- "settled": neither painted nor moved for 300 ms, which is awaited before
  every input (memo slides its window in from the left first);
- RSS and PSS: /proc/PID/smaps_rollup once the window has settled after start;
- syncs: fsync and fdatasync calls (strace -f) after a marker signal sent
  just before the step (SIGTERM itself, or SIGWINCH, which both programs
  ignore), in one run of each program on the store of 100 memos.
Prints the table of medians and ratios on stdout, progress on stderr.
"""
import os
import pathlib
import re
import select
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from xwatch import MeasureError, XWatch  # noqa: E402

SCREEN = (1280, 1024)
WINDOW = (593, 504)  # memo's outer size at 96 dpi: 8895 x 7560 twips
CONTENT_BOX = (16, 400, 473, 89)  # in the window, from memo's twips
FIRST_MEMO_ROW = (220, 241)  # a point of the memo list's first entry
CONTENT_POINT = (250, 444)  # a point inside the content box
QUIET = 0.3
TYPED = "abc"  # typed into the content box before a save
START_SECONDS = 180
RESPONSE_SECONDS = 180
SETTLE_SECONDS = 60

PROGRAMS = ("memo", "titles", "all")
COLUMNS = {"memo": "memo", "titles": "memofloor --titles", "all": "memofloor --all"}

# key, label, unit
ROWS = [
    ("start_empty", "démarrage → fenêtre affichée, base vide", "ms"),
    ("start_32767", "démarrage → fenêtre affichée, 32 767 mémos", "ms"),
    ("select_first", "choix du premier mémo sur 32 767 (Home) → contenu peint", "ms"),
    ("select_middle", "choix du mémo du milieu sur 32 767 (m) → contenu peint", "ms"),
    ("select_last", "choix du dernier mémo sur 32 767 (End) → contenu peint", "ms"),
    ("save_100", "enregistrement automatique du 1er mémo, 100 mémos (Tab) → fenêtre stable",
     "ms"),
    ("save_32767",
     "enregistrement automatique du mémo du milieu, 32 767 mémos (Tab) → fenêtre stable", "ms"),
    ("rss_32767", "RSS, 32 767 mémos", "Mio"),
    ("pss_32767", "PSS, 32 767 mémos", "Mio"),
    ("big_first", "mémo de 1 Mio, 1re fois (Down) → contenu peint", "ms"),
    ("big_second", "mémo de 1 Mio, 2e fois (Down) → contenu peint", "ms"),
    ("sync_sigterm", "fsync + fdatasync, fin par SIGTERM, positions inchangées", "appels"),
    ("sync_first_save", "fsync + fdatasync, 1er enregistrement automatique", "appels"),
    ("sync_next_save", "fsync + fdatasync, enregistrement automatique suivant", "appels"),
]
SYNC_ROWS = {"sync_sigterm", "sync_first_save", "sync_next_save"}


class Interrupted(Exception):
    pass


def interrupted(signum, frame):
    raise Interrupted(signal.Signals(signum).name)


def log(text):
    print(text, file=sys.stderr, flush=True)


# --- The private display: one Xvfb for the whole benchmark, with a tray host.

class Desktop:
    def __init__(self, work):
        self.work = work
        self.processes = []
        self.display = None
        self.watch = None
        for attempt in range(3):
            if self._start_server(attempt):
                break
        else:
            raise MeasureError("Xvfb ne démarre pas : " + self._log("xvfb"))
        self._start_tray()

    def _log(self, name):
        path = self.work / f"{name}.log"
        return path.read_text(errors="replace").strip() if path.exists() else ""

    def _start_server(self, attempt):
        reader, writer = os.pipe()
        log_file = open(self.work / "xvfb.log", "wb")
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(writer), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp", "-auth", "/dev/null"],
            pass_fds=(writer,), stdout=log_file, stderr=subprocess.STDOUT,
            start_new_session=True)
        os.close(writer)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([reader], [], [], 0.2)
            if ready:
                chunk = os.read(reader, 16)
                if not chunk:
                    break
                number += chunk
        os.close(reader)
        if not number.strip():
            server.kill()
            server.wait()
            return False
        # Servers started side by side can race for a number: a server counts
        # only once a client has reached it.
        display = ":" + number.decode().strip()
        for _ in range(20):
            try:
                self.watch = XWatch(display)
                break
            except MeasureError:
                time.sleep(0.1)
        if self.watch is None or server.poll() is not None:
            server.kill()
            server.wait()
            return False
        self.processes.append(server)
        self.display = display
        return True

    def _start_tray(self):
        env = dict(os.environ, DISPLAY=self.display)
        tray = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
             "120", "--heighttype", "pixel", "--height", "32", "--SetDockType", "false",
             "--transparent", "false", "--tint", "0x808080"],
            env=env, stdout=open(self.work / "trayer.log", "wb"), stderr=subprocess.STDOUT,
            start_new_session=True)
        self.processes.append(tray)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                                  text=True, errors="replace").stdout
            if '"panel" "trayer"' in tree:
                return
            if tray.poll() is not None:
                break
            time.sleep(0.05)
        raise MeasureError("trayer ne démarre pas : " + self._log("trayer"))

    def close(self):
        if self.watch:
            self.watch.close()
            self.watch = None
        # The tray host before its server.
        for process in reversed(self.processes):
            _end(process, signal.SIGTERM, 5)
        self.processes = []


def _end(process, first_signal, seconds):
    """Ends a process that this script started, with the process group it
    leads; one already waited for is left alone, its number may be another's."""
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, first_signal)
        process.wait(seconds)
        return
    except ProcessLookupError:
        return
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


# --- One run of one program on a fresh copy of a store.

class Run:
    counter = 0

    def __init__(self, bench, program, case, traced=False):
        Run.counter += 1
        self.bench, self.program, self.case = bench, program, case
        self.name = f"{COLUMNS[program]}, base {case}"
        self.folder = bench.work / "runs" / f"{Run.counter:04d}"
        self.folder.mkdir(parents=True)
        store = bench.work / "stores" / f"{case}.mdb"
        theme = "-1" if case == "empty" else "0"
        env = dict(bench.env)
        if program == "memo":
            # A program folder of its own: memo reads Memo.mdb beside its executable.
            (self.folder / "bin").mkdir()
            os.link(bench.work / "program" / "bin" / "memo", self.folder / "bin" / "memo")
            os.symlink(bench.work / "program" / "lib", self.folder / "lib")
            self.store = self.folder / "bin" / "Memo.mdb"
            shutil.copyfile(store, self.store)
            settings = self.folder / "config" / "Tarvelle"
            settings.mkdir(parents=True)
            (settings / "Tarvelle.ini").write_text(
                f"[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme={theme}\n"
                f"IndexCurrentMemo={theme}\n")
            env["XDG_CONFIG_HOME"] = str(self.folder / "config")
            command = [str(self.folder / "bin" / "memo")]
        else:
            self.store = self.folder / "Memo.mdb"
            shutil.copyfile(store, self.store)
            env["XDG_CONFIG_HOME"] = str(self.folder / "config")
            command = [str(bench.floor), str(self.store), theme, f"--{program}"]
        self.trace = self.folder / "strace.log" if traced else None
        if traced:
            command = ["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o",
                       str(self.trace)] + command
        self.command, self.env = command, env
        self.process = None
        self.started = None

    def start(self):
        self.started = time.perf_counter()
        self.process = subprocess.Popen(self.command, env=self.env,
                                        stdout=open(self.folder / "program.log", "wb"),
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def pid(self):
        """The measured program's process: strace's child when traced."""
        if not self.trace:
            return self.process.pid
        children = pathlib.Path(f"/proc/{self.process.pid}/task/{self.process.pid}/children")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                found = children.read_text().split()
            except OSError:
                found = []
            if found:
                return int(found[0])
            time.sleep(0.01)
        raise MeasureError(f"{self.name} : processus suivi par strace introuvable")

    def typed(self):
        """How many times the typed text is in the run's store."""
        try:
            db = sqlite3.connect(f"file:{self.store}?mode=ro", uri=True)
            try:
                found = db.execute(f"SELECT total((length(Memo) - length(replace(Memo, '{TYPED}', "
                                   f"''))) / {len(TYPED)}) FROM Memos").fetchone()[0]
            finally:
                db.close()
        except sqlite3.Error as error:
            raise MeasureError(f"{self.name} : base illisible ({error})") from None
        return int(found)

    def output(self):
        path = self.folder / "program.log"
        text = path.read_text(errors="replace").strip() if path.exists() else ""
        return "\n".join(text.splitlines()[-20:])

    def stop(self):
        if self.process is not None:
            _end(self.process, signal.SIGKILL, 10)
        if self.trace and self.bench.shots and self.trace.exists():
            shutil.copyfile(self.trace, self.bench.shots / f"{self.folder.name}-strace.log")
        shutil.rmtree(self.folder, ignore_errors=True)


# --- The measurements.

class Bench:
    def __init__(self, work, floor, desktop, shots=None):
        self.work, self.floor, self.desktop, self.shots = work, floor, desktop, shots
        self.x = desktop.watch
        runtime = work / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env = dict(os.environ)
        # Local time as on a desktop whose zone is the system's; no session bus,
        # so that the tray icon goes to trayer on this display.
        for name in ("TZ", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            env.pop(name, None)
        env.update(DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb",
                   XDG_DATA_HOME=str(work / "data"), XDG_RUNTIME_DIR=str(runtime),
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={work}/no-bus")
        self.env = env

    def launch(self, run):
        """Starts the run's program; its window and the time it was mapped."""
        self.x.drain()
        run.start()
        pid = None if run.trace else run.process.pid
        try:
            window, mapped = self.x.wait_map(WINDOW, pid, START_SECONDS, run.alive)
        except MeasureError as error:
            raise MeasureError(f"{run.name} : {error}\n{run.output()}") from None
        self.x.watch(window)
        # At rest, wholly on the screen: memo's slide in from the left is over.
        for _ in range(20):
            self.settle(run, "démarrage")
            a = self.x.attributes(window)
            if a is not None and a.x >= 0:
                return window, mapped
        raise MeasureError(f"{run.name} : la fenêtre ne vient pas sur l'écran\n{run.output()}")

    def settle(self, run, what):
        try:
            self.x.settle(QUIET, SETTLE_SECONDS, f"{run.name}, {what}")
        except MeasureError as error:
            raise MeasureError(f"{error}\n{run.output()}") from None
        if not run.alive():
            raise MeasureError(f"{run.name}, {what} : le programme s'est arrêté\n{run.output()}")
        if self.shots:
            # The screen as the step left it, to look at; taken once settled,
            # so that it falls outside every measured time.
            self.shots.mkdir(parents=True, exist_ok=True)
            name = re.sub(r"\W+", "-", f"{run.folder.name} {run.name} {what}")
            subprocess.run(["import", "-window", "root", str(self.shots / f"{name}.png")],
                           env=self.env, check=False)

    def point(self, window, at):
        a = self.x.attributes(window)
        if a is None:
            raise MeasureError("la fenêtre a disparu")
        return a.x + at[0], a.y + at[1]

    def focus_memo_list(self, run, window):
        # The first entry is the selected one already: a click on it only moves
        # the focus there.
        self.x.focus(window)
        self.settle(run, "prise du focus")
        self.x.click(*self.point(window, FIRST_MEMO_ROW))
        self.settle(run, "clic dans la liste des mémos")

    def select(self, run, key, what):
        """Milliseconds from the key to the first paint of the content box."""
        self.x.drain()
        sent = self.x.key(key)
        try:
            painted = self.x.first_paint(sent, CONTENT_BOX, RESPONSE_SECONDS,
                                         f"{run.name}, {what}")
        except MeasureError as error:
            raise MeasureError(f"{error}\n{run.output()}") from None
        self.settle(run, what)
        return (painted - sent) * 1000

    def edit(self, run, window):
        self.x.click(*self.point(window, CONTENT_POINT))
        self.settle(run, "clic dans le contenu")
        for letter in TYPED:
            self.x.key(letter)
        self.settle(run, "saisie")

    def autosave(self, run, window, marker=None):
        """Milliseconds from the Tab out of the edited box to the settled screen."""
        before = run.typed()
        self.edit(run, window)
        if marker:
            os.kill(run.pid(), marker)
            time.sleep(0.05)
        self.x.drain()
        sent = self.x.key("Tab")
        try:
            painted = self.x.last_paint(sent, QUIET, RESPONSE_SECONDS,
                                        f"{run.name}, enregistrement")
        except MeasureError as error:
            raise MeasureError(f"{error}\n{run.output()}") from None
        self.settle(run, "enregistrement")
        # What was measured was a save indeed.
        if run.typed() != before + 1:
            raise MeasureError(f"{run.name} : le texte saisi n'est pas dans la base après "
                               f"l'enregistrement\n{run.output()}")
        return (painted - sent) * 1000

    @staticmethod
    def memory(run):
        values = {}
        try:
            text = pathlib.Path(f"/proc/{run.pid()}/smaps_rollup").read_text()
        except OSError as error:
            raise MeasureError(f"{run.name} : smaps_rollup illisible ({error})") from None
        for line in text.splitlines():
            field = line.split()
            if len(field) >= 2 and field[0] in ("Rss:", "Pss:"):
                values[field[0][:-1]] = int(field[1]) / 1024  # kB to MiB
        if set(values) != {"Rss", "Pss"}:
            raise MeasureError(f"{run.name} : Rss ou Pss absent de smaps_rollup")
        return values["Rss"], values["Pss"]

    # One function per store: the run's measurements by row key.

    def case_empty(self, run):
        _, mapped = self.launch(run)
        return {"start_empty": (mapped - run.started) * 1000}

    def case_100(self, run):
        window, _ = self.launch(run)
        return {"save_100": self.autosave(run, window)}

    def case_32767(self, run):
        window, mapped = self.launch(run)
        rss, pss = self.memory(run)
        self.focus_memo_list(run, window)
        found = {"start_32767": (mapped - run.started) * 1000, "rss_32767": rss,
                 "pss_32767": pss}
        found["select_last"] = self.select(run, "End", "dernier mémo")
        found["select_first"] = self.select(run, "Home", "premier mémo")
        found["select_middle"] = self.select(run, "m", "mémo du milieu")
        found["save_32767"] = self.autosave(run, window)
        return found

    def case_1mb(self, run):
        window, _ = self.launch(run)
        self.focus_memo_list(run, window)
        first = self.select(run, "Down", "mémo de 1 Mio")
        self.select(run, "Up", "mémo voisin")
        second = self.select(run, "Down", "mémo de 1 Mio, 2e fois")
        return {"big_first": first, "big_second": second}

    def syncs_sigterm(self, run):
        self.launch(run)
        os.kill(run.pid(), signal.SIGTERM)
        try:
            run.process.wait(60)
        except subprocess.TimeoutExpired:
            raise MeasureError(f"{run.name} : pas de fin 60 s après SIGTERM\n"
                               f"{run.output()}") from None
        return {"sync_sigterm": syncs_after(run, "SIGTERM", 1)[0]}

    def syncs_save(self, run):
        # The first write of a session also makes the store's journal.
        window, _ = self.launch(run)
        self.autosave(run, window, marker=signal.SIGWINCH)
        self.autosave(run, window, marker=signal.SIGWINCH)
        # The program alone: strace then writes out its trace and ends.
        os.kill(run.pid(), signal.SIGKILL)
        try:
            run.process.wait(30)
        except subprocess.TimeoutExpired:
            raise MeasureError(f"{run.name} : strace ne se termine pas") from None
        first, following = syncs_after(run, "SIGWINCH", 2)
        return {"sync_first_save": first, "sync_next_save": following}


SYNC_CALL = re.compile(r"^\d+\s+(fsync|fdatasync)\(")


def syncs_after(run, marker, count):
    """fsync and fdatasync calls that strace saw after each of the `count`
    marker signals, up to the next one."""
    found = []
    for line in run.trace.read_text(errors="replace").splitlines():
        if f"--- {marker} " in line:
            found.append(0)
        elif found and SYNC_CALL.match(line):
            found[-1] += 1
    if len(found) != count:
        raise MeasureError(f"{run.name} : le signal {marker} apparaît {len(found)} fois dans la "
                           f"trace au lieu de {count}")
    return found


CASES = [("empty", "case_empty"), ("100", "case_100"), ("32767", "case_32767"),
         ("1mb", "case_1mb")]


def measure(bench, rounds, traced):
    samples = {key: {program: [] for program in PROGRAMS} for key, _, _ in ROWS}

    def one(program, case, method, round_, traced_run=False):
        run = Run(bench, program, case, traced_run)
        try:
            found = getattr(bench, method)(run)
        finally:
            run.stop()
        for key, value in found.items():
            samples[key][program].append((round_, value))

    for round_ in range(rounds):
        # Each program goes first in turn, so that none always runs on a
        # machine warmed by the others.
        order = PROGRAMS[round_ % 3:] + PROGRAMS[:round_ % 3]
        for case, method in CASES:
            for program in order:
                one(program, case, method, round_ + 1)
            log(f"tour {round_ + 1}/{rounds} : base {case} mesurée")
    if traced:
        for program in PROGRAMS:
            one(program, "100", "syncs_sigterm", 1, True)
            one(program, "100", "syncs_save", 1, True)
        log("appels de synchronisation comptés")
    return samples


def number(value, unit):
    if unit == "appels":
        return f"{value:.0f}"
    return f"{value:.1f}" if value < 1000 else f"{value:.0f}"


def table(samples, traced):
    lines = ["| mesure | " + " | ".join(COLUMNS[p] for p in PROGRAMS) +
             " | rapport --titles | rapport --all |",
             "|---|---|---|---|---|---|"]
    for key, label, unit in ROWS:
        if key in SYNC_ROWS and not traced:
            continue
        medians = {p: statistics.median(v for _, v in samples[key][p]) for p in PROGRAMS}
        cells = [number(medians[p], unit) for p in PROGRAMS]
        for floor in ("titles", "all"):
            cells.append(f"{medians['memo'] / medians[floor]:.2f}" if medians[floor] else "–")
        lines.append(f"| {label} ({unit}) | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main(arguments):
    raw = None
    shots = None
    traced = True
    positional = []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--raw" and arguments:
            raw = pathlib.Path(arguments.pop(0))
        elif argument == "--shots" and arguments:
            shots = pathlib.Path(arguments.pop(0))
        elif argument == "--no-strace":
            traced = False
        else:
            positional.append(argument)
    if len(positional) != 3 or not positional[2].isdigit() or int(positional[2]) < 1:
        log("usage : measure.py DOSSIER MEMOFLOOR TOURS [--raw FICHIER] [--shots DOSSIER] "
            "[--no-strace]")
        return 2
    work, floor, rounds = pathlib.Path(positional[0]), pathlib.Path(positional[1]), \
        int(positional[2])
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    desktop = None
    try:
        desktop = Desktop(work)
        bench = Bench(work, floor, desktop, shots)
        started = time.strftime("%Y-%m-%d %H:%M")
        samples = measure(bench, rounds, traced)
    except MeasureError as error:
        log(f"mesure impossible : {error}")
        return 1
    except Interrupted as signal_name:
        log(f"benchmark interrompu ({signal_name})")
        return 1
    finally:
        if desktop:
            desktop.close()
    print(f"{started}, {rounds} tour(s), médianes, Xvfb {SCREEN[0]}x{SCREEN[1]}, "
          f"{os.cpu_count()} processeurs")
    print()
    print(table(samples, traced))
    if not traced:
        print()
        print("strace absent : appels de synchronisation non comptés")
    if raw:
        with open(raw, "w") as out:
            out.write("mesure\tprogramme\ttour\tvaleur\n")
            for key, _, _ in ROWS:
                for program in PROGRAMS:
                    for round_, value in samples[key][program]:
                        out.write(f"{key}\t{COLUMNS[program]}\t{round_}\t{value:.3f}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
