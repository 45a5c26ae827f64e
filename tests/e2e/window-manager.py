#!/usr/bin/env python3
"""The program's windows under a window manager (openbox) and beside a
notification area (trayer), as `with-display.sh --openbox --tray` provides
them, read through the manager's own properties and driven with xdotool.

- The main window stays out of the taskbar and has no decorations; each
  dialog is a dialog of the main window, fixed in size, without minimise or
  maximise in its Motif hints, and the manager offers neither maximise nor
  resize. openbox still offers minimise: a dialog it has minimised comes back
  with the keyboard on a tray click and on a second start.
- A tray click while a dialog is open leaves the window and the dialog on
  the screen, with the keyboard in the dialog.
- When a dialog or an input box closes, the keys typed next land in the main
  window, at the control that had them.
- The move dialog's caption shows whole in the manager's title bar.

Arguments: MEMO MAKESTORE REGSERVER ZORBIN_LIBRARY ARTIFACTS_FOLDER"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import trayhost  # noqa: E402
import xwindows  # noqa: E402
from xwindows import geometry, visible_windows, wait_for  # noqa: E402

memo_binary, makestore, regserver, zorbin, artifacts = sys.argv[1:6]
os.makedirs(artifacts, exist_ok=True)

TWIPS = 15
MAIN_SIZE = (8895 // TWIPS, 7560 // TWIPS)
# Buttons of the main window, in twips inside it: frame position plus place.
BUTTONS = {"cmd_add_memo": (120 + 120, 3240 + 240), "cmd_move_memo": (120 + 1200, 3240 + 240),
           "cmd_ren_memo": (120 + 1200, 3240 + 1200), "cmd_add_theme": (120 + 120, 960 + 240)}
BUTTON_SIZE = (975, 855)
DIALOGS = {"cmd_add_memo": ("Ajouter un mémo", False),
           "cmd_add_theme": ("Ajouter un thème", False),
           "cmd_move_memo": ("Déplacer un mémo", True)}  # title, shown in the taskbar

# Motif hints (flags, functions, decorations): what a dialog must not have.
MWM_FLAG_FUNCTIONS, MWM_FLAG_DECORATIONS = 1, 2
MWM_FUNC_ALL, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE = 1, 8, 16
MWM_DECOR_ALL, MWM_DECOR_MENU, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 1, 16, 32, 64

failures = []


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def run(*command, env=None, timeout=30):
    command = [str(part) for part in command]
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    check(result.returncode == 0, "%s a échoué : %s" % (command[0], result.stderr.strip()))
    return result.stdout


def xdo(*args):
    return run("xdotool", *args)


def prop(window, name):
    """A property of a window as xprop prints it after its name, or None."""
    out = subprocess.run(["xprop", "-id", str(window), "-notype", name], capture_output=True,
                         text=True, timeout=10).stdout.strip()
    if not out.startswith(name) or "not found" in out or "no such atom" in out:
        return None
    return re.sub(r"^%s\s*[:=]?\s*" % re.escape(name), "", out, count=1)


def atoms(window, name):
    value = prop(window, name)
    return [a.strip() for a in value.split(",")] if value else []


def numbers(window, name):
    return [int(v, 0) for v in atoms(window, name)]


def pointer():
    found = re.search(r"x:(\d+) y:(\d+)", run("xdotool", "getmouselocation"))
    return (int(found.group(1)), int(found.group(2))) if found else None


def focused():
    return int(run("xdotool", "getwindowfocus").strip() or 0)


def shot(name):
    path = os.path.join(artifacts, "window-manager-%s.png" % name)
    run("import", "-window", "root", path)
    print("capture :", path, flush=True)
    return path


def user_time(window):
    """The time of the last key or click the program took in the window, as
    the toolkit notes it, on the window it names for it if it names one."""
    holder = re.search(r"0x[0-9a-f]+", prop(window, "_NET_WM_USER_TIME_WINDOW") or "")
    value = re.search(r"\d+", prop(holder.group(0) if holder else window, "_NET_WM_USER_TIME")
                      or "")
    return value.group(0) if value else None


def send(window, *args):
    """Sends one key or click (xdotool's arguments) meant for the window and
    waits until the program has taken it."""
    before = user_time(window)
    xdo(*args)
    check(wait_for(lambda: user_time(window) != before, 5),
          "l'entrée « %s » n'est pas arrivée dans la fenêtre %s" % (" ".join(map(str, args)),
                                                                  window))


def type_text(text):
    # Key by key into the window with the keyboard, each one taken before the
    # next goes.
    window = focused()
    for letter in text:
        send(window, "type", letter)


class Program:
    def __init__(self, work):
        self.bin = os.path.join(work, "programme", "bin")
        self.store = os.path.join(self.bin, "Memo.mdb")
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_DATA_HOME=os.path.join(work, "data"))
        os.makedirs(self.bin)
        shutil.copy2(memo_binary, os.path.join(self.bin, "memo"))
        os.symlink(os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(memo_binary)),
                                                 "..", "lib")),
                   os.path.join(work, "programme", "lib"))
        run(makestore, self.store)
        run(regserver, zorbin, env=self.env)
        # A returning user with one theme and one memo, selected.
        self.sql("INSERT INTO Themes VALUES (1, 'Maison', 1); INSERT INTO Memos VALUES "
                 "(1, 1, 'Clés', 'sous le pot ', '2000-01-01 00:00:00', "
                 "'2000-01-01 00:00:00', 1)")
        settings = os.path.join(work, "config", "Tarvelle")
        os.makedirs(settings)
        with open(os.path.join(settings, "Tarvelle.ini"), "w") as f:
            f.write("[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\n"
                    "IndexCurrentMemo=0\n")
        self.log = open(os.path.join(work, "memo.log"), "w")
        self.process = None
        self.main = None

    def sql(self, statement):
        # The program may be writing at that moment: the reader waits for it.
        return run("sqlite3", "-cmd", ".timeout 5000", self.store, statement).strip()

    def start(self):
        self.process = subprocess.Popen([os.path.join(self.bin, "memo")], env=self.env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.main = wait_for(lambda: xwindows.find_main(MAIN_SIZE), 15)
        check(self.main, "la fenêtre principale n'est pas apparue")
        check(xwindows.wait_still(self.main, 10, 0.2), "la fenêtre ne s'arrête pas")

    def second_start(self):
        second = subprocess.run([os.path.join(self.bin, "memo")], env=self.env,
                                capture_output=True, text=True, timeout=15)
        check(second.returncode == 0, "second démarrage : statut %d, %s"
              % (second.returncode, second.stderr.strip()))

    def click(self, button):
        left, top = BUTTONS[button]
        xdo("mousemove", "--window", self.main, (left + BUTTON_SIZE[0] // 2) // TWIPS,
            (top + BUTTON_SIZE[1] // 2) // TWIPS, "click", 1)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def settled(checks, seconds):
    """Runs the checks until they pass, at most for that time: the failure
    of the last run, if none passed."""
    end = time.time() + seconds
    while True:
        try:
            return checks()
        except Failed:
            if time.time() >= end:
                raise
        time.sleep(0.1)


def wait_dialog(title, seconds=8):
    found = wait_for(lambda: visible_windows(name="^%s$" % title), seconds)
    check(found, "aucune fenêtre « %s »" % title)
    return int(found[0])


def wait_gone(title):
    check(wait_for(lambda: not visible_windows(name="^%s$" % title), 8),
          "la fenêtre « %s » est toujours ouverte" % title)


def wait_focus(window, what):
    check(wait_for(lambda: focused() == window, 5),
          "%s n'a pas le clavier (il est dans la fenêtre %s)" % (what, focused()))


def escape(dialog, title):
    """Closes the dialog with Escape once it has the keyboard: a key sent
    before the manager has moved the focus goes to the window the dialog
    blocks, and is lost. Called on the way out of a step that may have failed
    already, it leaves the reporting to wait_gone."""
    wait_for(lambda: focused() == dialog, 5)
    xdo("key", "Escape")
    wait_gone(title)


def tray_click():
    icons = wait_for(lambda: trayhost.icons("trayer", "memo"), 10)
    check(len(icons) == 1, "une icône attendue dans la zone de notification : %s" % icons)
    wid, x, y, w, h = icons[0]
    xdo("mousemove", "--window", wid, w // 2, h // 2)
    check(wait_for(lambda: pointer() == (x + w // 2, y + h // 2), 5),
          "le pointeur n'est pas sur l'icône : %s" % (pointer(),))
    send(wid, "click", 1)
    xdo("mousemove", 5, 1000)


def minimise(dialog):
    xdo("windowminimize", dialog)
    check(wait_for(lambda: not xwindows.viewable(dialog), 5), "le dialogue ne s'est pas réduit")


def check_main_window(p):
    state = atoms(p.main, "_NET_WM_STATE")
    check("_NET_WM_STATE_SKIP_TASKBAR" in state, "fenêtre principale dans la barre des tâches : %s"
          % state)
    hints = numbers(p.main, "_MOTIF_WM_HINTS")
    check(len(hints) >= 3 and hints[0] & MWM_FLAG_DECORATIONS and hints[2] == 0,
          "fenêtre principale décorée : _MOTIF_WM_HINTS = %s" % hints)


def check_dialog(p, dialog, title, in_taskbar):
    what = "« %s »" % title
    transient = prop(dialog, "WM_TRANSIENT_FOR") or ""
    check(transient.endswith(hex(int(p.main))), "%s n'appartient pas à la fenêtre principale : %s"
          % (what, transient))
    types = atoms(dialog, "_NET_WM_WINDOW_TYPE")
    check(types and types[0] == "_NET_WM_WINDOW_TYPE_DIALOG", "%s : type %s" % (what, types))
    state = atoms(dialog, "_NET_WM_STATE")
    check("_NET_WM_STATE_MODAL" in state, "%s n'est pas modal : %s" % (what, state))
    check(("_NET_WM_STATE_SKIP_TASKBAR" in state) != in_taskbar,
          "%s : barre des tâches, état %s" % (what, state))
    flags, functions, decorations = (numbers(dialog, "_MOTIF_WM_HINTS") + [0, 0, 0])[:3]
    check(flags & MWM_FLAG_FUNCTIONS and not functions & (
        MWM_FUNC_ALL | MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE),
        "%s : fonctions Motif %#x (drapeaux %#x)" % (what, functions, flags))
    check(flags & MWM_FLAG_DECORATIONS and not decorations & (
        MWM_DECOR_ALL | MWM_DECOR_MENU | MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE),
        "%s : décorations Motif %#x (drapeaux %#x)" % (what, decorations, flags))
    sizes = subprocess.run(["xprop", "-id", str(dialog), "WM_NORMAL_HINTS"], capture_output=True,
                           text=True).stdout
    smallest = re.search(r"minimum size: (\d+) by (\d+)", sizes)
    largest = re.search(r"maximum size: (\d+) by (\d+)", sizes)
    check(smallest and largest and smallest.groups() == largest.groups(),
          "%s n'a pas une taille fixe : %s" % (what, sizes.strip()))
    offered = atoms(dialog, "_NET_WM_ALLOWED_ACTIONS")
    for action in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
        check("_NET_WM_ACTION_" + action not in offered,
              "le gestionnaire propose %s pour %s : %s" % (action, what, offered))
    print("   %s : actions proposées %s" % (what, ", ".join(
        a.replace("_NET_WM_ACTION_", "") for a in offered)), flush=True)


def caption_width(picture, dialog):
    """Width in pixels of the caption drawn in the dialog's title bar: the
    widest run of columns holding white text, gaps between letters and words
    included (a word space is 5 or 6 columns), buttons and icon apart (16 and
    more)."""
    x, y, w, h, _ = geometry(dialog)
    left, right, top, bottom = (numbers(dialog, "_NET_FRAME_EXTENTS") + [0, 0, 0, 0])[:4]
    check(top > 4, "pas de barre de titre : _NET_FRAME_EXTENTS %s" % [left, right, top, bottom])
    out = run("convert", picture, "-crop", "%dx%d+%d+%d" % (w, top - 4, x, y - top + 2),
              "-depth", "8", "txt:-")
    white = set()
    for m in re.finditer(r"^(\d+),(\d+): \((\d+),(\d+),(\d+)", out, re.M):
        if min(int(m.group(3)), int(m.group(4)), int(m.group(5))) > 235:
            white.add(int(m.group(1)))
    runs, start, last = [], None, None
    for column in sorted(white):
        if start is None or column - last > 10:
            if start is not None:
                runs.append(last - start + 1)
            start = column
        last = column
    if start is not None:
        runs.append(last - start + 1)
    print("   barre de titre, colonnes claires :", "".join(
        "#" if c in white else "." for c in range(w)), flush=True)
    return max(runs, default=0)


def rendered_width(text):
    """Width in pixels of the text drawn alone in the font openbox gives the
    title of the active window (its own settings, else its defaults)."""
    name, size, weight = "sans", 8, "bold"
    try:
        with open("/etc/xdg/openbox/rc.xml") as f:
            font = re.search(r'<font place="ActiveWindow">(.*?)</font>', f.read(), re.S)
        if font:
            found = dict(re.findall(r"<(name|size|weight)>\s*([^<]*?)\s*</", font.group(1)))
            name, size = found.get("name", name), float(found.get("size", size))
            weight = found.get("weight", weight)
    except OSError:
        pass
    path = run("fc-match", "-f", "%{file}", "%s:%s" % (name, weight)).strip()
    return int(run("convert", "-density", 96 * xwindows.desktop_scale(), "-font", path,
                   "-pointsize", size, "label:" + text, "-trim", "+repage", "-format", "%w",
                   "info:"))


steps = []


def step(name):
    def register(function):
        steps.append((name, function))
        return function
    return register


@step("fenêtre principale : hors de la barre des tâches, sans décorations")
def main_window(p):
    check_main_window(p)


@step("dialogues : de la fenêtre principale, fixes, sans réduire ni agrandir")
def dialog_properties(p):
    for button, (title, in_taskbar) in DIALOGS.items():
        p.click(button)
        dialog = wait_dialog(title)
        try:
            # The manager sets its part of them once it has taken the window in.
            settled(lambda: check_dialog(p, dialog, title, in_taskbar), 5)
        finally:
            escape(dialog, title)


@step("dialogue ouvert : un clic sur l'icône le laisse avec la fenêtre, sans la cacher")
def open_then_tray(p):
    p.click("cmd_add_memo")
    dialog = wait_dialog("Ajouter un mémo")
    wait_focus(dialog, "le dialogue")
    try:
        # Twice: a toggle would hide the window on one of the two.
        for number in (1, 2):
            tray_click()
            wait_focus(dialog, "le dialogue après le clic %d" % number)
            # Keys the program takes after the click: whatever the click did
            # to the windows is on the screen by then.
            send(dialog, "type", "x")
            send(dialog, "key", "BackSpace")
            check(xwindows.viewable(p.main), "la fenêtre principale a disparu au clic %d" % number)
            check(xwindows.viewable(dialog), "le dialogue a disparu au clic %d" % number)
    finally:
        escape(dialog, "Ajouter un mémo")


@step("dialogue réduit : un clic sur l'icône le ramène avec le clavier")
def minimised_then_tray(p):
    p.click("cmd_add_memo")
    dialog = wait_dialog("Ajouter un mémo")
    wait_focus(dialog, "le dialogue")
    minimise(dialog)
    shot("dialogue-reduit")
    tray_click()
    check(wait_for(lambda: xwindows.viewable(dialog), 5), "le dialogue n'est pas revenu")
    check(xwindows.viewable(p.main), "la fenêtre principale n'est pas revenue")
    wait_focus(dialog, "le dialogue revenu")
    type_text("Tiroir")


@step("dialogue réduit : un second démarrage le ramène avec le clavier")
def minimised_then_second_start(p):
    # The dialog of the step before, with what was typed in it.
    dialog = wait_dialog("Ajouter un mémo")
    minimise(dialog)
    p.second_start()
    check(wait_for(lambda: xwindows.viewable(dialog), 5), "le dialogue n'est pas revenu")
    wait_focus(dialog, "le dialogue revenu")
    type_text(" bas")
    xdo("key", "Tab")
    type_text("vis")
    shot("dialogue-revenu")
    # OK, by its place in the dialog.
    xdo("mousemove", "--window", dialog, (930 + 1215 // 2) // TWIPS, (4200 + 375 // 2) // TWIPS,
        "click", 1)
    wait_gone("Ajouter un mémo")
    stored = p.sql("SELECT NomMemo || '=' || Memo || '|' FROM Memos ORDER BY IdMemo")
    check(stored.splitlines() == ["Clés=sous le pot |", "Tiroir bas=vis |"],
          "mémos : %r" % stored)


@step("après un dialogue, le clavier revient au bouton qui l'a ouvert")
def keys_after_dialog(p):
    # The add dialog has just closed: Space presses the button that opened it.
    wait_focus(int(p.main), "la fenêtre principale")
    xdo("key", "space")
    dialog = wait_dialog("Ajouter un mémo")
    wait_focus(dialog, "le dialogue rouvert")
    escape(dialog, "Ajouter un mémo")
    wait_focus(int(p.main), "la fenêtre principale")


@step("après une boîte de saisie, le clavier revient à la fenêtre principale")
def keys_after_input_box(p):
    p.click("cmd_ren_memo")
    box = wait_dialog("Renommer un mémo")
    wait_focus(box, "la boîte de saisie")
    type_text("Clefs")
    xdo("key", "Return")
    wait_gone("Renommer un mémo")
    wait_focus(int(p.main), "la fenêtre principale")

    # The memo selected since the add dialog's cancel: the last one. The
    # program renames it once the box has gone from the screen.
    def renamed():
        names = p.sql("SELECT NomMemo FROM Memos ORDER BY IdMemo").splitlines()
        check(names == ["Clés", "Clefs"], "renommage : %s" % names)
    settled(renamed, 5)
    xdo("key", "space")
    box = wait_dialog("Renommer un mémo")
    wait_focus(box, "la boîte de saisie rouverte")
    escape(box, "Renommer un mémo")


@step("le titre du dialogue de déplacement s'affiche en entier")
def move_caption(p):
    p.click("cmd_move_memo")
    dialog = wait_dialog("Déplacer un mémo")
    wait_focus(dialog, "le dialogue")
    try:
        # The title bar as the manager has finished drawing it: the same
        # caption in two captures in a row.
        widths = []

        def drawn():
            widths.append(caption_width(shot("deplacer"), dialog))
            return len(widths) > 1 and widths[-1] == widths[-2] and widths[-1] > 0
        check(wait_for(drawn, 10, 0.2), "la barre de titre change encore : %s" % widths)
        width, whole = widths[-1], rendered_width("Déplacer un mémo")
        # The same font drawn here and by the manager differs by a few pixels
        # (hinting, the light edges of the letters); a cut caption, such as
        # "Déplac…mémo", is shorter by several letters, some 25 pixels.
        check(width >= whole - 8, "titre tronqué : %d pixels de texte pour %d (capture %s)"
              % (width, whole, os.path.join(artifacts, "window-manager-deplacer.png")))
        print("   titre : %d pixels, le texte entier %d" % (width, whole), flush=True)
    finally:
        escape(dialog, "Déplacer un mémo")


def main():
    run("setxkbmap", "fr")
    with tempfile.TemporaryDirectory() as work:
        program = Program(work)
        try:
            program.start()
            for number, (name, function) in enumerate(steps, 1):
                try:
                    function(program)
                    print("ÉTAPE %d « %s » : ok" % (number, name), flush=True)
                except Exception as problem:  # a step fails, the next ones still run
                    failures.append(name)
                    print("ÉTAPE %d « %s » : ÉCHEC : %s%s" % (
                        number, name, "" if isinstance(problem, Failed)
                        else type(problem).__name__ + " : ", problem), flush=True)
                    shot("echec-%d" % number)
                    # What the step left open goes, so that the next one starts clean.
                    for _ in range(3):
                        if wait_for(lambda: xwindows.viewable(program.main), 1):
                            break
                        program.second_start()
                    xdo("key", "Escape")
                    time.sleep(0.5)
        except Failed as problem:
            failures.append(str(problem))
            print("ÉCHEC :", problem, flush=True)
        finally:
            program.stop()
            program.log.close()
            with open(program.log.name) as f:
                output = f.read().strip()
            if output:
                print("sortie du programme :", output, flush=True)
    if failures:
        print("échecs : %s" % failures)
        return 1
    return 0


sys.exit(main())
