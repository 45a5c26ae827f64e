#!/usr/bin/env python3
"""Runs memo and the floor program interleaved under one private X server and
measures them from outside the process. Called by bench/run.sh, which makes
the work folder: stores/<case>.mdb (pristine stores), data/ (the class
registry with the tray icon control), program/bin/memo and program/lib.

Usage: measure.py WORK FLOOR ROUNDS [--raw FILE] [--shots FOLDER] [--no-strace] [--quick]

Definitions, the same for every program:
- start: from just before the process is spawned to the MapNotify of its
  top-level window of 593x504 px; "caches dropped": after sync and
  echo 3 > /proc/sys/vm/drop_caches, when the benchmark may write there;
- a selection: from just before the key press (sent with XTEST) to the first
  damage of the window that meets the content box's rectangle;
- an automatic save: from just before the Tab that takes the focus out of the
  content box to the last damage of the window before 300 ms without any;
- "settled": neither painted nor moved for 300 ms, which is awaited before
  every input (memo slides its window in from the left first);
- RSS and PSS: /proc/PID/smaps_rollup once the window has settled after start;
  RSS again once settled after one automatic save, and after 100 more made
  in a row (a click in the content box, the typed text, Tab);
- CPU of the slide in: utime + stime of /proc/PID/stat, from the MapNotify
  to the window's last change of place (ConfigureNotify), in ms of one core;
- pages read before the window shows: bytes that pread64 calls on the store
  and its journals returned (strace -f -y) before a marker signal sent at the
  MapNotify, divided by the store's page size, in one run of each program;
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
SEARCH_DIALOG = (480, 328)  # memo's search dialog: 7200 x 4920 twips
SEARCH_LIST = (8, 35, 464, 251)  # its result list, in the dialog
# The texts searched at 32,767 memos, by row: the last key of each is timed.
SEARCHES = [("search_1", "p"), ("search_3", "pro"), ("search_2w", "note hiver"),
            ("search_none", "xyzzy")]
TYPED = "abc"  # typed into the content box before a save
START_SECONDS = 180
RESPONSE_SECONDS = 180
SETTLE_SECONDS = 60

SAVES_IN_A_ROW = 100
QUICK_SAVES = 3  # the short round runs the saves in a row, not all of them
DROP_CACHES = pathlib.Path("/proc/sys/vm/drop_caches")

PROGRAMS = ("memo", "titles", "all")
COLUMNS = {"memo": "memo", "titles": "memofloor --titles", "all": "memofloor --all"}

# key, label, unit
ROWS = [
    ("start_empty", "démarrage → fenêtre affichée, base vide", "ms"),
    ("start_32767", "démarrage → fenêtre affichée, 32 767 mémos", "ms"),
    ("start_cold", "démarrage → fenêtre affichée, 32 767 mémos, caches vidés", "ms"),
    ("start_themes", "démarrage → fenêtre affichée, 32 767 mémos en 300 thèmes, 110 montrés",
     "ms"),
    ("pages_32767", "pages de la base lues avant la fenêtre, 32 767 mémos", "pages"),
    ("pages_themes", "pages de la base lues avant la fenêtre, 32 767 mémos en 300 thèmes",
     "pages"),
    ("slide_cpu", "CPU de la glissade d'entrée, 32 767 mémos", "ms de cœur"),
    ("select_first", "choix du premier mémo sur 32 767 (Home) → contenu peint", "ms"),
    ("select_middle", "choix du mémo du milieu sur 32 767 (m) → contenu peint", "ms"),
    ("select_last", "choix du dernier mémo sur 32 767 (End) → contenu peint", "ms"),
    ("save_100", "enregistrement automatique du 1er mémo, 100 mémos (Tab) → fenêtre stable",
     "ms"),
    ("save_32767",
     "enregistrement automatique du mémo du milieu, 32 767 mémos (Tab) → fenêtre stable", "ms"),
    ("rss_32767", "RSS, 32 767 mémos", "Mio"),
    ("pss_32767", "PSS, 32 767 mémos", "Mio"),
    ("rss_save1", "RSS après 1 enregistrement automatique, 32 767 mémos", "Mio"),
    ("rss_save100", "RSS après 100 enregistrements automatiques de plus, 32 767 mémos", "Mio"),
    ("big_first", "mémo de 1 Mio, 1re fois (Down) → contenu peint", "ms"),
    ("big_second", "mémo de 1 Mio, 2e fois (Down) → contenu peint", "ms"),
    ("search_1", "recherche, 32 767 mémos : 1 lettre (p) → résultats peints", "ms"),
    ("search_3", "recherche, 32 767 mémos : 3 lettres (pro, le o) → résultats peints", "ms"),
    ("search_2w", "recherche, 32 767 mémos : 2 mots (note hiver, le r) → résultats peints",
     "ms"),
    ("search_none", "recherche, 32 767 mémos : aucun résultat (xyzzy, le y) → liste peinte",
     "ms"),
    ("sync_sigterm", "fsync + fdatasync, fin par SIGTERM, positions inchangées", "appels"),
    ("sync_first_save", "fsync + fdatasync, 1er enregistrement automatique", "appels"),
    ("sync_next_save", "fsync + fdatasync, enregistrement automatique suivant", "appels"),
]
# Counted under strace, in one run of each program.
TRACED_ROWS = {"sync_sigterm", "sync_first_save", "sync_next_save", "pages_32767",
               "pages_themes"}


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

    def __init__(self, bench, program, case, traced=None):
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
            # traced: the system calls to log.
            command = ["strace", "-f", "-qq", "-y", "-e", f"trace={traced}", "-o",
                       str(self.trace)] + command
        self.command, self.env = command, env
        self.process = None
        self.started = None
        self.slide_cpu = None
        if program == "memo":
            self.leave_as_memo_left_it()

    def leave_as_memo_left_it(self):
        """One start and end of memo on the run's folder before the measured
        start, as a user's memo finds its store the next time: closed cleanly
        (memo then reads only the pages it shows, not every page to check
        them), the day's copy taken."""
        memo = [str(self.folder / "bin" / "memo")]
        log = open(self.folder / "before.log", "wb")
        before = subprocess.Popen(memo + ["--tray"], env=self.env, stdout=log,
                                  stderr=subprocess.STDOUT, start_new_session=True)
        try:
            deadline = time.monotonic() + START_SECONDS
            while time.monotonic() < deadline:
                # Says that no memo runs until the one started takes requests.
                if subprocess.run(memo + ["--quit"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    before.wait(START_SECONDS)
                    if before.returncode == 0:
                        return
                    break
                if before.poll() is not None:
                    break
                time.sleep(0.05)
        finally:
            if before.poll() is None:
                _end(before, signal.SIGTERM, 5)
        raise MeasureError(f"{self.name} : le démarrage qui précède la mesure a échoué\n"
                           + (self.folder / "before.log").read_text(errors="replace")[-2000:])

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
    def __init__(self, work, floor, desktop, shots=None, quick=False):
        self.work, self.floor, self.desktop, self.shots = work, floor, desktop, shots
        self.quick = quick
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

    def launch(self, run, mapped_now=None):
        """Starts the run's program; its window and the time it was mapped.
        `mapped_now` is called as soon as the window is seen mapped. Sets the
        run's slide_cpu."""
        self.x.drain()
        run.start()
        pid = None if run.trace else run.process.pid
        try:
            window, mapped = self.x.wait_map(WINDOW, pid, START_SECONDS, run.alive)
        except MeasureError as error:
            raise MeasureError(f"{run.name} : {error}\n{run.output()}") from None
        if mapped_now:
            mapped_now()
        at_map = cpu_ms(run)
        slide = {"x": None, "cpu": at_map}

        def moved(activity):
            # Only a change of place: a change of stacking order is no step.
            if activity.rect[0] != slide["x"]:
                slide["x"] = activity.rect[0]
                slide["cpu"] = cpu_ms(run)

        self.x.watch(window)
        # At rest, wholly on the screen: the slide in from the left is over.
        for _ in range(20):
            self.settle(run, "démarrage", moved)
            run.slide_cpu = slide["cpu"] - at_map
            a = self.x.attributes(window)
            if a is not None and a.x >= 0:
                return window, mapped
        raise MeasureError(f"{run.name} : la fenêtre ne vient pas sur l'écran\n{run.output()}")

    def settle(self, run, what, moved=None):
        try:
            self.x.settle(QUIET, SETTLE_SECONDS, f"{run.name}, {what}", moved)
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

    def saves_in_a_row(self, run, window, count):
        """`count` automatic saves, each input awaiting only the first paint
        after the one before; checks that each of them reached the store."""
        before = run.typed()

        def painted(sent, what):
            try:
                self.x.first_paint(sent, None, RESPONSE_SECONDS, f"{run.name}, {what}")
            except MeasureError as error:
                raise MeasureError(f"{error}\n{run.output()}") from None

        for _ in range(count):
            self.x.drain()
            painted(self.x.click(*self.point(window, CONTENT_POINT)), "clic dans le contenu")
            # The box may select its whole text as it takes the focus: the
            # text is typed after it, not in place of it.
            painted(self.x.key("End"), "fin du contenu")
            for letter in TYPED:
                painted(self.x.key(letter), "saisie")
            painted(self.x.key("Tab"), "enregistrement")
        self.settle(run, "enregistrements à la suite")
        if run.typed() != before + count:
            raise MeasureError(f"{run.name} : {run.typed() - before} textes saisis dans la base "
                               f"après {count} enregistrements\n{run.output()}")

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

    def case_cold(self, run):
        drop_caches()
        _, mapped = self.launch(run)
        return {"start_cold": (mapped - run.started) * 1000}

    def case_themes(self, run):
        _, mapped = self.launch(run)
        return {"start_themes": (mapped - run.started) * 1000}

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
        found["rss_save1"] = self.memory(run)[0]
        found["slide_cpu"] = run.slide_cpu
        if self.quick:
            self.saves_in_a_row(run, window, QUICK_SAVES)
        else:
            self.saves_in_a_row(run, window, SAVES_IN_A_ROW)
            found["rss_save100"] = self.memory(run)[0]
        return found

    def case_1mb(self, run):
        window, _ = self.launch(run)
        self.focus_memo_list(run, window)
        first = self.select(run, "Down", "mémo de 1 Mio")
        self.select(run, "Up", "mémo voisin")
        second = self.select(run, "Down", "mémo de 1 Mio, 2e fois")
        return {"big_first": first, "big_second": second}

    def case_search(self, run):
        """Ctrl+F in the window, then each text typed in the dialog's box: the
        last key of the text to the first paint of the result list."""
        window, _ = self.launch(run)
        self.x.focus(window)
        self.settle(run, "prise du focus")
        self.x.drain()
        self.x.chord("Control_L", "f")
        pid = None if run.trace else run.process.pid
        try:
            dialog, _ = self.x.wait_map(SEARCH_DIALOG, pid, RESPONSE_SECONDS, run.alive)
        except MeasureError as error:
            raise MeasureError(f"{run.name}, recherche : {error}\n{run.output()}") from None
        self.x.watch(dialog)
        self.x.focus(dialog)
        self.settle(run, "boîte de recherche")
        found = {}
        for key, text in SEARCHES:
            names = ["space" if c == " " else c for c in text]
            for name in names[:-1]:
                self.x.key(name)
                self.settle(run, f"recherche « {text} »")
            self.x.drain()
            sent = self.x.key(names[-1])
            try:
                painted = self.x.first_paint(sent, SEARCH_LIST, RESPONSE_SECONDS,
                                             f"{run.name}, recherche « {text} »")
            except MeasureError as error:
                raise MeasureError(f"{error}\n{run.output()}") from None
            found[key] = (painted - sent) * 1000
            self.settle(run, f"recherche « {text} »")
            self.x.chord("Control_L", "a")
            self.x.key("BackSpace")
            self.settle(run, "boîte vidée")
        return found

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


    def pages_read(self, run):
        self.launch(run, lambda: os.kill(run.pid(), signal.SIGWINCH))
        os.kill(run.pid(), signal.SIGKILL)
        try:
            run.process.wait(30)
        except subprocess.TimeoutExpired:
            raise MeasureError(f"{run.name} : strace ne se termine pas") from None
        key = "pages_themes" if run.case == "themes" else "pages_32767"
        return {key: bytes_read_before(run, "SIGWINCH") / page_size(run.bench, run.case)}


def cpu_ms(run):
    """utime + stime of the run's process so far, in ms."""
    try:
        text = pathlib.Path(f"/proc/{run.pid()}/stat").read_text()
    except OSError as error:
        raise MeasureError(f"{run.name} : /proc/PID/stat illisible ({error})") from None
    # The fields after the command's name, which is in parentheses.
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def drop_caches():
    """Writes the dirty pages out, then drops the page cache."""
    os.sync()
    DROP_CACHES.write_text("3\n")


def may_drop_caches():
    """None when the benchmark may drop the caches, else why not."""
    try:
        with open(DROP_CACHES, "w") as control:
            control.write("1\n")
    except OSError as error:
        return f"{DROP_CACHES} non modifiable ({error.strerror})"
    return None


def page_size(bench, case):
    db = sqlite3.connect(f"file:{bench.work / 'stores' / f'{case}.mdb'}?mode=ro", uri=True)
    try:
        return db.execute("PRAGMA page_size").fetchone()[0]
    finally:
        db.close()


PREAD = re.compile(r"^(\d+)\s+pread64\((\d+)<([^>]*)>,")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. pread64 resumed>")
RESULT = re.compile(r"\)\s+=\s+(-?\d+)")


def bytes_read_before(run, marker):
    """Bytes that pread64 returned from the store and its journals, in the
    trace, before the marker signal; a call the signal interrupts counts."""
    store = os.path.realpath(run.store)
    total = 0
    pending = set()  # threads whose unfinished call reads the store
    for line in run.trace.read_text(errors="replace").splitlines():
        if f"--- {marker} " in line:
            return total
        call = PREAD.match(line)
        if call:
            if not call.group(3).startswith(store):
                continue
            if line.endswith("<unfinished ...>"):
                pending.add(call.group(1))
                continue
        else:
            resumed = RESUMED.match(line)
            if not resumed or resumed.group(1) not in pending:
                continue
            pending.discard(resumed.group(1))
        result = RESULT.search(line)
        if result and int(result.group(1)) > 0:
            total += int(result.group(1))
    raise MeasureError(f"{run.name} : le signal {marker} n'apparaît pas dans la trace")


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
         ("32767", "case_cold"), ("themes", "case_themes"), ("1mb", "case_1mb"),
         ("search", "case_search")]


def measure(bench, rounds, traced, left_out):
    """The samples by row and program; `left_out` gets why a row is not
    measured, by row key."""
    samples = {key: {program: [] for program in PROGRAMS} for key, _, _ in ROWS}
    cases = CASES
    cold = may_drop_caches()
    if cold:
        left_out["start_cold"] = cold
        cases = [case for case in CASES if case[1] != "case_cold"]
    if not traced:
        for key in TRACED_ROWS:
            left_out[key] = "strace absent"
    if bench.quick:
        left_out["rss_save100"] = f"tour court, {QUICK_SAVES} enregistrements seulement"

    def one(program, case, method, round_, traced_run=None):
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
        for case, method in cases:
            for program in order:
                one(program, case, method, round_ + 1)
            cold = ", caches vidés" if method == "case_cold" else ""
            log(f"tour {round_ + 1}/{rounds} : base {case}{cold} mesurée")
    if traced:
        for program in PROGRAMS:
            one(program, "100", "syncs_sigterm", 1, "fsync,fdatasync")
            one(program, "100", "syncs_save", 1, "fsync,fdatasync")
            one(program, "32767", "pages_read", 1, "pread64")
            one(program, "themes", "pages_read", 1, "pread64")
        log("appels de synchronisation et pages lues comptés")
    return samples


def number(value, unit):
    if unit in ("appels", "pages"):
        return f"{value:.0f}"
    return f"{value:.1f}" if value < 1000 else f"{value:.0f}"


def table(samples, left_out):
    lines = ["| mesure | " + " | ".join(COLUMNS[p] for p in PROGRAMS) +
             " | rapport --titles | rapport --all |",
             "|---|---|---|---|---|---|"]
    for key, label, unit in ROWS:
        if key in left_out:
            continue
        medians = {p: statistics.median(v for _, v in samples[key][p]) for p in PROGRAMS}
        cells = [number(medians[p], unit) for p in PROGRAMS]
        for floor in ("titles", "all"):
            cells.append(f"{medians['memo'] / medians[floor]:.2f}" if medians[floor] else "–")
        lines.append(f"| {label} ({unit}) | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def left_out_lines(left_out):
    return [f"non mesuré : {label} ({left_out[key]})" for key, label, _ in ROWS
            if key in left_out]


def main(arguments):
    raw = None
    shots = None
    traced = True
    quick = False
    positional = []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--raw" and arguments:
            raw = pathlib.Path(arguments.pop(0))
        elif argument == "--shots" and arguments:
            shots = pathlib.Path(arguments.pop(0))
        elif argument == "--no-strace":
            traced = False
        elif argument == "--quick":
            quick = True
        else:
            positional.append(argument)
    if len(positional) != 3 or not positional[2].isdigit() or int(positional[2]) < 1:
        log("usage : measure.py DOSSIER MEMOFLOOR TOURS [--raw FICHIER] [--shots DOSSIER] "
            "[--no-strace] [--quick]")
        return 2
    work, floor, rounds = pathlib.Path(positional[0]), pathlib.Path(positional[1]), \
        int(positional[2])
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    desktop = None
    try:
        desktop = Desktop(work)
        bench = Bench(work, floor, desktop, shots, quick)
        started = time.strftime("%Y-%m-%d %H:%M")
        left_out = {}
        samples = measure(bench, rounds, traced, left_out)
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
    print(table(samples, left_out))
    if left_out:
        print()
        print("\n".join(left_out_lines(left_out)))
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
