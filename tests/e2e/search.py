#!/usr/bin/env python3
"""search.py MEMO MAKESTORE REGSERVER ZORBIN_LIBRARY ARTIFACTS_FOLDER: the search
from outside, under `with-display.sh --openbox --tray`. Memos written into the
store by another program, the program started, Ctrl+F typed in its window: the
dialog "Rechercher un mémo" comes, a typed word lists its memo (the best match
selected), a word of no memo lists none selected, and Enter on the first shows
that memo in the window, which the program remembers on its way out."""

import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from xwindows import fail, find_main, geometry, run, stop, visible_windows, wait_for  # noqa: E402

memo_binary, makestore, regserver, zorbin, artifacts = sys.argv[1:6]
os.makedirs(artifacts, exist_ok=True)
TWIPS = 15
MAIN_SIZE = (8895 // TWIPS, 7560 // TWIPS)
# The dialog's result list, in twips inside the dialog.
RESULTS = (120, 525, 6960, 3765)
TITLE = "Rechercher un mémo"
HIGHLIGHT_BLUE = 150  # a selected list entry is drawn on a strong blue


def screenshot(name):
    path = os.path.join(artifacts, "search-%s.png" % name)
    run("import", "-window", "root", path)
    return path


def highlighted_rows(shot, dialog):
    """The rows of the result list drawn highlighted, top down, in pixels."""
    x, y = geometry(dialog)[:2]
    left, top, _, height = (v // TWIPS for v in RESULTS)
    out = run("convert", shot, "-crop", "1x%d+%d+%d" % (height - 2, x + left + 40, y + top + 1),
              "-depth", "8", "txt:-")
    pixels = [tuple(int(v) for v in m) for m in
              re.findall(r"^\d+,\d+: \((\d+),(\d+),(\d+)", out, re.M)]
    return [i for i, (r, g, b) in enumerate(pixels) if b > HIGHLIGHT_BLUE and r < 100]


def type_text(text):
    run("xdotool", "type", "--delay", "60", text)
    time.sleep(0.5)


def main():
    # A French keyboard: accented letters have keys of their own.
    run("setxkbmap", "fr")
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "programme", "bin")
        os.makedirs(folder)
        shutil.copy2(memo_binary, os.path.join(folder, "memo"))
        os.symlink(os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(memo_binary)),
                                                 "..", "lib")),
                   os.path.join(work, "programme", "lib"))
        store = os.path.join(folder, "Memo.mdb")
        run(makestore, store)
        run("sqlite3", store,
            "INSERT INTO Themes VALUES (1, 'Maison', 1), (2, 'Travail', 2);"
            "INSERT INTO Memos VALUES (1, 1, 'Clés', 'sous le pot', datetime('now'), "
            "datetime('now'), 1), (2, 2, 'Badge', 'à renouveler', datetime('now'), "
            "datetime('now'), 2), (3, 2, 'Réunion budget', 'lundi à 9 h', datetime('now'), "
            "datetime('now'), 3);")
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "Tarvelle"))
        settings = os.path.join(config, "Tarvelle", "Tarvelle.ini")
        with open(settings, "w") as f:
            f.write("[ApplicationSettings]\nFirstLaunch=0\n")
        env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(work, "data"))
        run(regserver, zorbin, env=env)
        log = open(os.path.join(work, "memo.log"), "w")
        process = subprocess.Popen([os.path.join(folder, "memo")], env=env, stdout=log,
                                   stderr=subprocess.STDOUT)
        try:
            main_window = wait_for(lambda: find_main(MAIN_SIZE), 20)
            if not main_window:
                fail("la fenêtre principale n'est pas apparue")
            # The slide in is over once the window stands on the screen.
            if not wait_for(lambda: (geometry(main_window) or (-1,))[0] >= 0, 20, 0.2):
                fail("la fenêtre principale ne s'arrête pas")
            time.sleep(0.5)
            run("xdotool", "windowactivate", "--sync", main_window)
            run("xdotool", "key", "ctrl+f")
            found = wait_for(lambda: visible_windows(name="^%s$" % TITLE), 10)
            if not found:
                fail("Ctrl+F n'a pas ouvert « %s »" % TITLE)
            dialog = found[0]
            time.sleep(0.5)
            d = geometry(dialog)
            m = geometry(main_window)
            if abs((d[0] + d[2] // 2) - (m[0] + m[2] // 2)) > 2:
                fail("la boîte n'est pas centrée sur la fenêtre : %s / %s" % (d, m))

            type_text("zzz")
            shot = screenshot("aucun")
            if highlighted_rows(shot, dialog):
                fail("un résultat est choisi pour un texte qui n'en a pas (%s)" % shot)

            run("xdotool", "key", "ctrl+a", "BackSpace")
            type_text("réu")
            shot = screenshot("resultats")
            rows = highlighted_rows(shot, dialog)
            if not rows or rows[0] > 2:
                fail("aucun résultat choisi en tête de liste (%s)" % shot)

            run("xdotool", "key", "Return")
            if not wait_for(lambda: not visible_windows(name="^%s$" % TITLE), 10):
                fail("Entrée n'a pas fermé la boîte")
            time.sleep(0.5)
            screenshot("choisi")
        finally:
            stop(process)
            log.close()
        status = process.returncode
        if status != 0:
            with open(log.name) as f:
                fail("memo a fini avec le statut %s : %s" % (status, f.read()))
        parser = configparser.ConfigParser()
        parser.optionxform = str
        parser.read(settings, encoding="utf-8")
        kept = dict(parser["ApplicationSettings"])
        # Travail is the second theme, the meeting its second memo.
        if (kept.get("IndexCurrentTheme"), kept.get("IndexCurrentMemo")) != ("1", "1"):
            fail("la fenêtre n'a pas montré le mémo choisi : %s" % kept)
    print("ok")
    return 0


sys.exit(main())
