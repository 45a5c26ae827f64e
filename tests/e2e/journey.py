#!/usr/bin/env python3
"""A user's whole journey with the built program, under the X display and the
notification area (trayer) that `with-display.sh --tray` provides, driven from
outside with xdotool and checked in the store with the sqlite3 command.

Arguments: MEMO MAKESTORE REGSERVER ZORBIN_LIBRARY ARTIFACTS_FOLDER

The program runs from a program folder of the journey's own (a copy of the
program, its store, lib/ beside it), with settings and a class registry of its
own. Each step says what it checks; a failing step is reported by name, and the
steps that need it are reported as not run. Screenshots go to ARTIFACTS_FOLDER
as journey-*.png. The last step kills the X server that with-display.sh started
for this run, so it must stay last."""

import configparser
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import xwindows  # noqa: E402
from xwindows import docked_icons, geometry, visible_windows, wait_for  # noqa: E402

memo_binary, makestore, regserver, zorbin, artifacts = sys.argv[1:6]
os.makedirs(artifacts, exist_ok=True)
# Pictures of an earlier run would pass for this one's.
for old in os.listdir(artifacts):
    if old.startswith("journey-") and old.endswith(".png"):
        os.remove(os.path.join(artifacts, old))

# The main window's design, in twips: containers' positions first, then the
# controls inside them. The window has no frame, so its client area is the
# window itself; 15 twips to a pixel.
TWIPS = 15
FRAMES = {"fra_theme": (120, 960), "fra_memo": (120, 3240), "fra_contenu": (120, 5520),
          None: (0, 0)}
CONTROLS = {
    "cmd_add_theme": ("fra_theme", 120, 240, 975, 855),
    "cmd_ren_theme": ("fra_theme", 1200, 1200, 975, 855),
    "cmd_del_theme": ("fra_theme", 120, 1200, 975, 855),
    "lst_themes": ("fra_theme", 2280, 240, 6255, 1815),
    "cmd_add_memo": ("fra_memo", 120, 240, 975, 855),
    "cmd_move_memo": ("fra_memo", 1200, 240, 975, 855),
    "cmd_ren_memo": ("fra_memo", 1200, 1200, 975, 855),
    "cmd_del_memo": ("fra_memo", 120, 1200, 975, 855),
    "lst_memos": ("fra_memo", 2280, 240, 6255, 1815),
    "txb_contenu": ("fra_contenu", 120, 480, 7095, 1335),
    "cmd_masquer": (None, 7680, 6600, 1095, 855),
}
MAIN_SIZE = (8895 // TWIPS, 7560 // TWIPS)
# The OK buttons of the dialogs, in twips inside the dialog.
OK_BUTTONS = {"frm_add_theme": (960, 5520, 1215, 375), "frm_add_memo": (930, 4200, 1215, 375),
              "frm_move_memo": (1110, 3120, 1335, 375)}
HIGHLIGHT_BLUE = 150  # a selected list entry is drawn on a strong blue


def rect(name):
    frame, left, top, width, height = CONTROLS[name]
    fx, fy = FRAMES[frame]
    return ((fx + left) // TWIPS, (fy + top) // TWIPS, width // TWIPS, height // TWIPS)


def centre(name):
    x, y, w, h = rect(name)
    return x + w // 2, y + h // 2


class StepFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise StepFailed(message)


def run(*command, timeout=15, check_status=True, env=None):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    if check_status and result.returncode != 0:
        raise StepFailed("%s a échoué (%d) : %s" % (command[0], result.returncode,
                                                   result.stderr.strip()))
    return result.stdout


def xdo(*args):
    return run("xdotool", *[str(a) for a in args])


def type_text(text):
    """Types like a person, then pauses: a key pressed at once after text that
    needed a changed keyboard map can be lost on the way."""
    xdo("type", "--delay", 40, text)
    time.sleep(0.2)


def wait_window(name, seconds=5):
    found = wait_for(lambda: visible_windows(name=name), seconds)
    check(found, "aucune fenêtre « %s »" % name)
    return found[0]


def wait_gone(window, seconds=5, title=None):
    """Waits until the window has gone; a dialog is also looked for by its title,
    since its native window may have been made anew under another id."""
    def gone():
        g = geometry(window)
        return (g is None or g[4] != "IsViewable") and not (
            title and visible_windows(name="^%s$" % title))
    check(wait_for(gone, seconds), "la fenêtre « %s » est toujours ouverte" % (title or window))


def wait_still(window, seconds=8):
    """Waits until the window has stopped moving (any slide is over)."""
    settled = xwindows.wait_still(window, seconds, 0.15)
    check(settled, "la fenêtre ne s'arrête pas")
    return settled


def find_main():
    return xwindows.find_main(MAIN_SIZE)




def pixel(png, x, y):
    out = run("convert", png, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "-format",
              "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:")
    return tuple(int(v) for v in out.split(","))


def column(png, x, y, height):
    """The pixels of one column, top down."""
    out = run("convert", png, "-crop", "1x%d+%d+%d" % (height, x, y), "-depth", "8", "txt:-")
    return [tuple(int(v) for v in m) for m in
            re.findall(r"^\d+,\d+: \((\d+),(\d+),(\d+)", out, re.M)]


shots = []


def screenshot(name):
    path = os.path.join(artifacts, "journey-%02d-%s.png" % (len(shots) + 1, name))
    run("import", "-window", "root", path)
    shots.append(path)
    return path


class Journey:
    def __init__(self, work):
        self.work = work
        self.bin = os.path.join(work, "programme", "bin")
        self.store_path = os.path.join(self.bin, "Memo.mdb")
        self.settings_path = os.path.join(work, "config", "Tarvelle", "Tarvelle.ini")
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_DATA_HOME=os.path.join(work, "data"))
        self.process = None
        self.main = None
        self.log = None

    # --- the program -------------------------------------------------------
    def launch(self, log_name):
        self.log = open(os.path.join(self.work, log_name), "w")
        self.process = subprocess.Popen([os.path.join(self.bin, "memo")], env=self.env,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def ended(self, seconds):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def log_text(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read().strip()

    def wait_main(self, seconds=10):
        self.main = wait_for(find_main, seconds)
        check(self.main, "la fenêtre principale n'est pas apparue (sortie : %s)" % self.log_text())
        return wait_still(self.main)

    def click(self, name, offset=None):
        x, y = centre(name) if offset is None else (rect(name)[0] + offset[0],
                                                    rect(name)[1] + offset[1])
        xdo("mousemove", "--window", self.main, x, y, "click", 1)
        time.sleep(0.25)

    def select(self, listname, position):
        """Clicks the first entry of a list, then goes down with the arrow key."""
        self.click(listname, (60, 7))
        for _ in range(position):
            xdo("key", "Down")
        time.sleep(0.25)

    def selected(self, listname, shot):
        """The position of the highlighted entry of a list in a screenshot, or -1."""
        x, y, w, h = rect(listname)
        wx, wy = geometry(self.main)[:2]
        pixels = column(shot, wx + x + 60, wy + y + 1, h - 2)
        band = [i for i, (r, g, b) in enumerate(pixels) if b > HIGHLIGHT_BLUE and r < 100]
        if not band:
            return -1
        return round(band[0] / (band[-1] - band[0] + 1))

    def type_in_content(self, text):
        """Clicks into the content box, goes to the end and types."""
        self.click("txb_contenu")
        xdo("key", "ctrl+End")
        type_text(text)
        time.sleep(0.3)

    def no_error_box(self):
        # The error box is titled with the program's name; the main window has no title.
        boxes = [b for b in visible_windows(name="^memo$")
                 if b != self.main and (geometry(b) or (0, 0, 0, 0))[2:4] != MAIN_SIZE]
        if boxes:
            shot = screenshot("boite-erreur")
            for box in boxes:
                xdo("windowfocus", "--sync", box, "key", "Return")
            raise StepFailed("boîte d'erreur inattendue (capture %s)" % shot)

    # --- the store and the settings ----------------------------------------
    def store(self, query):
        # Waits for a write in progress rather than failing on the store's lock.
        out = run("sqlite3", "-cmd", ".timeout 5000", "-json", self.store_path, query)
        return json.loads(out) if out.strip() else []

    def memos(self):
        return [(r["NomTheme"], r["NomMemo"], r["Memo"]) for r in self.store(
            "SELECT t.NomTheme, m.NomMemo, m.Memo FROM Memos m JOIN Themes t USING (IdTheme) "
            "ORDER BY t.Rang, m.Rang")]

    def themes(self):
        return [r["NomTheme"] for r in self.store("SELECT NomTheme FROM Themes ORDER BY Rang")]

    def settings(self):
        parser = configparser.ConfigParser()
        parser.optionxform = str
        parser.read(self.settings_path, encoding="utf-8")
        return dict(parser["ApplicationSettings"]) if parser.has_section(
            "ApplicationSettings") else {}

    # --- dialogs -------------------------------------------------------------
    def dialog(self, title, form):
        self.dialog_title = title
        window = wait_window("^%s$" % title)
        time.sleep(0.3)
        return window, screenshot(form)

    def press_ok(self, window, form):
        left, top, width, height = OK_BUTTONS[form]
        xdo("mousemove", "--window", window, (left + width // 2) // TWIPS,
            (top + height // 2) // TWIPS, "click", 1)
        wait_gone(window, title=self.dialog_title)
        time.sleep(0.3)


steps = []


def step(name, needs=()):
    def register(function):
        steps.append((name, function, needs))
        return function
    return register


@step("préparation")
def prepare(j):
    os.makedirs(j.bin)
    shutil.copy2(memo_binary, os.path.join(j.bin, "memo"))
    # The program finds its libraries in ../lib beside its own folder.
    os.symlink(os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(memo_binary)),
                                             "..", "lib")),
               os.path.join(j.work, "programme", "lib"))
    run(makestore, j.store_path)
    run(regserver, zorbin, env=j.env)
    check(j.themes() == [], "la base neuve n'est pas vide")


@step("premier démarrage : message de bienvenue", needs=["préparation"])
def first_start(j):
    j.launch("memo.log")
    greeting = wait_window("^Bienvenue dans le Tarvelle !$", 10)
    time.sleep(0.3)
    screenshot("bienvenue")
    # The slide-in starts once the greeting is answered: watch it from outside.
    j.slide = []
    j.slide_frames = []
    watching = threading.Event()
    watching.set()

    def watch_positions():
        window = None
        while watching.is_set():
            window = window or find_main()
            g = window and geometry(window)
            if g and g[4] == "IsViewable" and (not j.slide or j.slide[-1] != g[0]):
                j.slide.append(g[0])
            time.sleep(0.005)

    def take_frames():
        while watching.is_set() and len(j.slide_frames) < 12:
            path = os.path.join(j.work, "glissement-%02d.png" % len(j.slide_frames))
            subprocess.run(["import", "-window", "root", path], capture_output=True)
            j.slide_frames.append(path)
    threads = [threading.Thread(target=watch_positions), threading.Thread(target=take_frames)]
    xdo("windowfocus", "--sync", greeting, "key", "Return")
    for t in threads:
        t.start()
    try:
        j.wait_main()
    finally:
        time.sleep(0.3)
        watching.clear()
        for t in threads:
            t.join()
    check(j.settings().get("FirstLaunch") == "0", "FirstLaunch : %s" % j.settings())


@step("fenêtre principale vide", needs=["premier démarrage : message de bienvenue"])
def empty_window(j):
    x, y, w, h, state = geometry(j.main)
    time.sleep(0.3)
    shot = screenshot("fenetre-vide")
    screen = run("xdotool", "getdisplaygeometry").split()
    sw, sh = int(screen[0]) * TWIPS, int(screen[1]) * TWIPS
    top = (sh - h * TWIPS) // 2
    check(abs(y * TWIPS - top) < TWIPS, "haut de la fenêtre %d px, attendu %d twips" % (y, top))
    face = pixel(shot, x + 20, y + h - 20)
    check(face != (0, 0, 0), "la fenêtre n'est pas dessinée (%s)" % (face,))
    j.no_error_box()


@step("glissement depuis le bord gauche", needs=["fenêtre principale vide"])
def slide_in(j):
    screen = run("xdotool", "getdisplaygeometry").split()
    sw = int(screen[0]) * TWIPS
    width = MAIN_SIZE[0] * TWIPS
    target = (sw - width) // 2
    rest = -width + 500 * ((target + width) // 500)
    positions = j.slide
    print("positions relevées pendant le glissement :", positions, flush=True)
    # Frames where the window stands across the screen's left edge or short of
    # its place are the slide seen from outside.
    kept = []
    final_x, final_y = geometry(j.main)[:2]
    for frame in j.slide_frames:
        row = pixel_row_extent(frame, final_y + 250)
        if row and (row[0] == 0 or (row[0] < final_x - 5
                                    and row[1] - row[0] + 1 >= MAIN_SIZE[0] - 2)):
            kept.append(frame)
    for i, frame in enumerate(kept[:3]):
        path = os.path.join(artifacts, "journey-%02d-glissement.png" % (len(shots) + 1))
        shutil.copy(frame, path)
        shots.append(path)
    print("images du glissement gardées :", len(kept), flush=True)
    check(geometry(j.main)[0] == round(rest / TWIPS),
          "la fenêtre s'est arrêtée à x = %d px, attendu le dernier pas %d twips (%d px)"
          % (geometry(j.main)[0], rest, round(rest / TWIPS)))
    # Sampled from outside, so some steps may be missed: what counts is that it
    # was seen travelling rightwards from well left of its resting place.
    check(len(positions) >= 3 and positions[0] < round(rest / TWIPS) - 100
          and positions == sorted(positions),
          "pas de glissement vers la droite depuis le bord gauche : %s" % positions)


def pixel_row_extent(png, y):
    """First and last column that is not black on one row of a screenshot."""
    out = subprocess.run(["convert", png, "-crop", "x1+0+%d" % y, "-depth", "8", "txt:-"],
                         capture_output=True, text=True).stdout
    lit = [int(m.group(1)) for m in re.finditer(r"^(\d+),\d+: \((\d+),(\d+),(\d+)", out, re.M)
           if (m.group(2), m.group(3), m.group(4)) != ("0", "0", "0")]
    return (min(lit), max(lit)) if lit else None


@step("icône dans la zone de notification", needs=["fenêtre principale vide"])
def tray_docked(j):
    icons = wait_for(lambda: docked_icons("memo"), 8)
    check(len(icons) == 1, "une icône attendue sous trayer, trouvé %s" % icons)
    j.icon = icons[0]


@step("ajouter un thème et son mémo", needs=["fenêtre principale vide"])
def add_theme(j):
    j.click("cmd_add_theme")
    window, _ = j.dialog("Ajouter un thème", "frm_add_theme")
    type_text("Courses")
    xdo("key", "Tab")
    type_text("Marché")
    xdo("key", "Tab")
    type_text("pain")
    j.press_ok(window, "frm_add_theme")
    j.no_error_box()
    check(j.themes() == ["Courses"], "thèmes : %s" % j.themes())
    check(j.memos() == [("Courses", "Marché", "pain ")], "mémos : %s" % j.memos())


@step("ajouter un second mémo", needs=["ajouter un thème et son mémo"])
def add_memo(j):
    j.click("cmd_add_memo")
    window, _ = j.dialog("Ajouter un mémo", "frm_add_memo")
    # OK without a title: the warning, and the dialog stays open.
    left, top, width, height = OK_BUTTONS["frm_add_memo"]
    xdo("mousemove", "--window", window, (left + width // 2) // TWIPS,
        (top + height // 2) // TWIPS, "click", 1)
    warning, _ = j.dialog("Titre du mémo", "titre-manquant")
    xdo("windowfocus", "--sync", warning, "key", "Return")
    wait_gone(warning, title="Titre du mémo")
    check(geometry(window)[4] == "IsViewable", "le dialogue s'est fermé après l'avertissement")
    check(len(j.memos()) == 1, "mémo enregistré sans titre : %s" % j.memos())
    # Without a window manager nothing gives the dialog the keyboard back:
    # click into the title box as the user would.
    xdo("mousemove", "--window", window, (150 + 4095 // 2) // TWIPS, (480 + 285 // 2) // TWIPS,
        "click", 1)
    time.sleep(0.2)
    type_text("Pharmacie")
    xdo("key", "Tab")
    type_text("sirop")
    j.press_ok(window, "frm_add_memo")
    j.no_error_box()
    check(j.memos() == [("Courses", "Marché", "pain "), ("Courses", "Pharmacie", "sirop ")],
          "mémos : %s" % j.memos())
    shot = screenshot("deux-memos")
    # The entry that was last before the reload is selected: the first memo.
    check(j.selected("lst_memos", shot) == 0, "mémo sélectionné : %d"
          % j.selected("lst_memos", shot))


@step("saisie enregistrée quand la case perd le focus", needs=["ajouter un second mémo"])
def type_and_leave(j):
    j.type_in_content("et lait")
    check(j.memos()[0][2] == "pain ", "enregistré avant la perte du focus : %s" % j.memos())
    xdo("key", "Tab")
    time.sleep(0.5)
    j.no_error_box()
    check(j.memos()[0] == ("Courses", "Marché", "pain et lait "), "mémos : %s" % j.memos())


@step("« Masquer » cache la fenêtre", needs=["fenêtre principale vide"])
def hide(j):
    j.click("cmd_masquer")
    check(wait_for(lambda: geometry(j.main)[4] != "IsViewable", 3), "la fenêtre est restée visible")
    screenshot("masquee")
    check(j.process.poll() is None, "le programme s'est arrêté")
    if getattr(j, "icon", None):
        check(docked_icons("memo"), "l'icône a quitté la zone de notification")


@step("un clic sur l'icône montre la fenêtre",
      needs=["« Masquer » cache la fenêtre", "icône dans la zone de notification"])
def show_from_tray(j):
    wid, x, y, w, h = j.icon
    xdo("mousemove", "--window", wid, w // 2, h // 2)
    time.sleep(0.2)
    xdo("click", 1)
    check(wait_for(lambda: geometry(j.main)[4] == "IsViewable", 3),
          "la fenêtre n'est pas revenue")
    time.sleep(0.3)
    screenshot("montree-par-l-icone")
    focused = int(run("xdotool", "getwindowfocus").strip() or 0)
    check(focused == int(j.main), "la fenêtre montrée n'a pas le focus (fenêtre %s)" % focused)
    xdo("mousemove", 20, 1000)


@step("double clic sur l'icône : la fenêtre finit comme elle était",
      needs=["un clic sur l'icône montre la fenêtre"])
def double_click_tray(j):
    wid, x, y, w, h = j.icon
    time.sleep(0.6)
    xdo("mousemove", "--window", wid, w // 2, h // 2)
    time.sleep(0.2)
    xdo("click", "--repeat", 2, "--delay", 80, 1)
    time.sleep(0.6)
    check(geometry(j.main)[4] == "IsViewable", "la fenêtre n'est plus visible")
    xdo("mousemove", 20, 1000)


@step("reprise si la fenêtre est restée cachée", needs=["« Masquer » cache la fenêtre"])
def recover(j):
    """Without the tray icon there is no way back to a hidden window but a new
    start: close it from outside and start again, so that the rest of the
    journey still runs (the failure of the tray step is already reported)."""
    if geometry(j.main)[4] == "IsViewable":
        return
    print("   fenêtre cachée : fermeture par SIGTERM et nouveau démarrage", flush=True)
    j.process.send_signal(signal.SIGTERM)
    check(j.ended(10) == 0, "le programme caché ne s'est pas arrêté proprement")
    j.launch("memo-recovery.log")
    j.wait_main()


@step("renommer un mémo", needs=["ajouter un second mémo"])
def rename_memo(j):
    j.click("cmd_ren_memo")
    window, _ = j.dialog("Renommer un mémo", "renommer-memo")
    type_text("Marché du samedi")
    xdo("key", "Return")
    wait_gone(window, title=j.dialog_title)
    # The box goes first, and the rename is written once it has gone: on a busy
    # disk the store may hold the old name a moment longer.
    renamed = ["Marché du samedi", "Pharmacie"]
    wait_for(lambda: [m[1] for m in j.memos()] == renamed, 5)
    j.no_error_box()
    check([m[1] for m in j.memos()] == renamed, "mémos : %s" % j.memos())


@step("ajouter un second thème", needs=["ajouter un thème et son mémo"])
def add_second_theme(j):
    j.click("cmd_add_theme")
    window, _ = j.dialog("Ajouter un thème", "frm_add_theme-second")
    type_text("Travail")
    xdo("key", "Tab")
    type_text("Réunion")
    xdo("key", "Tab")
    type_text("lundi 9 h")
    j.press_ok(window, "frm_add_theme")
    j.no_error_box()
    check(j.themes() == ["Courses", "Travail"], "thèmes : %s" % j.themes())


@step("renommer un thème", needs=["ajouter un second thème"])
def rename_theme(j):
    j.select("lst_themes", 0)
    j.click("cmd_ren_theme")
    window, _ = j.dialog("Renommer un thème", "renommer-theme")
    type_text("Courses à faire")
    xdo("key", "Return")
    wait_gone(window, title=j.dialog_title)
    wait_for(lambda: j.themes() == ["Courses à faire", "Travail"], 5)
    j.no_error_box()
    check(j.themes() == ["Courses à faire", "Travail"], "thèmes : %s" % j.themes())


@step("déplacer un mémo vers l'autre thème", needs=["renommer un mémo", "ajouter un second thème"])
def move_memo(j):
    j.select("lst_themes", 0)
    j.select("lst_memos", 0)
    j.click("cmd_move_memo")
    window, _ = j.dialog("Déplacer un mémo", "frm_move_memo")
    xdo("key", "Down")
    time.sleep(0.2)
    j.press_ok(window, "frm_move_memo")
    j.no_error_box()
    where = {m[1]: m[0] for m in j.memos()}
    check(where.get("Marché du samedi") == "Travail" and where.get("Pharmacie", "").startswith(
        "Courses"), "mémos : %s" % j.memos())


@step("supprimer un mémo", needs=["déplacer un mémo vers l'autre thème"])
def delete_memo(j):
    j.select("lst_themes", 0)
    j.click("cmd_del_memo")
    window, _ = j.dialog("Supprimer un mémo", "supprimer-memo")
    xdo("key", "Return")  # Oui, the first button, is the default
    wait_gone(window, title=j.dialog_title)
    time.sleep(0.3)
    j.no_error_box()
    check("Pharmacie" not in [m[1] for m in j.memos()], "mémos : %s" % j.memos())
    screenshot("apres-suppression")


def last_memo(j):
    """The last memo of the last theme that has memos, with the positions that
    select it: (theme position, memo position, title, content)."""
    themes = j.themes()
    rows = j.memos()
    for t in range(len(themes) - 1, -1, -1):
        mine = [m for m in rows if m[0] == themes[t]]
        if mine:
            return t, len(mine) - 1, mine[-1][1], mine[-1][2]
    raise StepFailed("aucun mémo dans la base : %s" % rows)


def content_of(j, title):
    found = [m[2] for m in j.memos() if m[1] == title]
    return found[0] if found else None


@step("SIGTERM pendant la saisie : le programme s'arrête", needs=["ajouter un thème et son mémo"])
def sigterm_while_typing(j):
    theme, memo, j.title, content = last_memo(j)
    j.positions = (str(theme), str(memo))
    j.select("lst_themes", theme)
    j.select("lst_memos", memo)
    j.type_in_content("beurre")
    j.expected = content + "beurre "
    check(content_of(j, j.title) == content, "enregistré avant SIGTERM : %s" % j.memos())
    j.exit_positions = []
    watching = threading.Event()
    watching.set()

    def watch():
        while watching.is_set():
            g = geometry(j.main)
            if g and g[4] == "IsViewable" and (not j.exit_positions or j.exit_positions[-1] != g[0]):
                j.exit_positions.append(g[0])
            time.sleep(0.005)
    watcher = threading.Thread(target=watch)
    watcher.start()
    j.process.send_signal(signal.SIGTERM)
    status = j.ended(10)
    watching.clear()
    watcher.join()
    check(status == 0, "statut de fin après SIGTERM : %s (sortie : %s)" % (status, j.log_text()))
    s = j.settings()
    check((s.get("IndexCurrentTheme"), s.get("IndexCurrentMemo")) == j.positions,
          "positions enregistrées : %s, attendu %s" % (s, j.positions))


@step("SIGTERM pendant la saisie : le texte est enregistré",
      needs=["SIGTERM pendant la saisie : le programme s'arrête"])
def sigterm_saved_the_text(j):
    check(content_of(j, j.title) == j.expected, "saisie perdue : %r, attendu %r"
          % (content_of(j, j.title), j.expected))


@step("glissement vers la droite à la fermeture",
      needs=["SIGTERM pendant la saisie : le programme s'arrête"])
def slide_out(j):
    print("positions relevées pendant la sortie :", j.exit_positions, flush=True)
    screen_width = int(run("xdotool", "getdisplaygeometry").split()[0])
    check(len(j.exit_positions) >= 3 and j.exit_positions == sorted(j.exit_positions)
          and max(j.exit_positions) > screen_width * 3 // 4,
          "pas de glissement jusqu'au bord droit : %s" % j.exit_positions)


@step("nouveau démarrage : la même sélection et le texte",
      needs=["SIGTERM pendant la saisie : le programme s'arrête"])
def restart(j):
    j.launch("memo-again.log")
    j.wait_main()
    time.sleep(0.4)
    shot = screenshot("redemarrage")
    j.no_error_box()
    found = (str(j.selected("lst_themes", shot)), str(j.selected("lst_memos", shot)))
    check(found == j.positions, "sélection %s, attendu %s" % (found, j.positions))


@step("serveur X tué avec une saisie en cours",
      needs=["nouveau démarrage : la même sélection et le texte"])
def kill_display(j):
    content = content_of(j, j.title)
    j.type_in_content("confiture")
    time.sleep(0.3)
    check(content_of(j, j.title) == content, "enregistré avant la fin du serveur : %s"
          % j.memos())
    servers = [pid for pid in os.listdir("/proc") if pid.isdigit() and parent_of(pid) ==
               os.getppid() and command_of(pid) == "Xvfb"]
    check(len(servers) == 1, "serveur X de with-display.sh introuvable : %s" % servers)
    os.kill(int(servers[0]), signal.SIGKILL)
    status = j.ended(10)
    check(status is not None, "le programme ne s'est pas arrêté sans serveur X")
    print("   statut de fin sans serveur X : %s ; sortie : %s" % (status, j.log_text()), flush=True)
    expected = content + "confiture "
    check(content_of(j, j.title) == expected, "saisie perdue avec le serveur X : %r, attendu %r"
          % (content_of(j, j.title), expected))


def parent_of(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def command_of(pid):
    try:
        with open("/proc/%s/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def main():
    failed, skipped = [], []
    started = time.time()
    # A French keyboard, as the program's users have: accented letters then have
    # keys of their own. Otherwise xdotool maps a spare key for each one and
    # puts the map back at once, and a program slowed down by a loaded machine
    # reads the key with the map already put back: the letter is lost.
    run("setxkbmap", "fr")
    with tempfile.TemporaryDirectory() as work:
        journey = Journey(work)
        try:
            for number, (name, function, needs) in enumerate(steps, 1):
                missing = [n for n in needs if n in failed or n in skipped]
                if missing:
                    skipped.append(name)
                    print("ÉTAPE %d « %s » : non jouée (faute de : %s)"
                          % (number, name, ", ".join(missing)), flush=True)
                    continue
                began = time.time()
                try:
                    function(journey)
                    print("ÉTAPE %d « %s » : ok (%.1f s)" % (number, name, time.time() - began),
                          flush=True)
                except Exception as problem:  # a step fails, the journey goes on
                    failed.append(name)
                    print("ÉTAPE %d « %s » : ÉCHEC : %s%s" % (
                        number, name, "" if isinstance(problem, StepFailed)
                        else type(problem).__name__ + " : ", problem), flush=True)
                    try:
                        print("   capture de l'échec :", screenshot("echec-etape-%d" % number),
                              flush=True)
                    except Exception:  # no display left to look at
                        pass
                    if journey.process and journey.process.poll() is not None and \
                            name != "serveur X tué avec une saisie en cours":
                        print("   le programme s'est arrêté (statut %s) ; sortie : %s"
                              % (journey.process.returncode, journey.log_text()), flush=True)
        finally:
            if journey.process and journey.process.poll() is None:
                journey.process.kill()
                journey.process.wait()
    print("captures :", *shots, sep="\n  ")
    print("durée : %.0f s" % (time.time() - started))
    if failed or skipped:
        print("échecs : %s ; non jouées : %s" % (failed, skipped))
        return 1
    return 0


sys.exit(main())
