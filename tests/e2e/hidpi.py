#!/usr/bin/env python3
"""The program on a desktop that asks for more device pixels per logical pixel
(Xft.dpi above 96 in the X resources, as at-dpi.sh sets them), under the X
display and notification area that `with-display.sh --tray` provides.

Arguments: MEMO MAKESTORE REGSERVER ZORBIN_LIBRARY ARTIFACTS_FOLDER

The greeting, the main window and each dialog are drawn at that many device
pixels to the logical pixel, in the places and sizes their twips give; the
pictures are drawn for the device pixels, not enlarged from logical ones.
Screenshots of each go to ARTIFACTS_FOLDER as hidpi-*.png, to be looked at.
"""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import xwindows  # noqa: E402
from xwindows import desktop_scale, fail, geometry, run, start_memo, stop, wait_for  # noqa: E402

memo_binary, makestore, regserver, zorbin, artifacts = sys.argv[1:6]
os.makedirs(artifacts, exist_ok=True)
for old in os.listdir(artifacts):
    if old.startswith("hidpi-") and old.endswith(".png"):
        os.remove(os.path.join(artifacts, old))

TWIPS = 15
MAIN = (8895, 7560)  # the main window's size in twips
# Controls of the main window: left, top, width, height in twips inside the window.
CONTROLS = {
    "cmd_add_theme": (120 + 120, 960 + 240, 975, 855),
    "cmd_add_memo": (120 + 120, 3240 + 240, 975, 855),
    "cmd_move_memo": (120 + 1200, 3240 + 240, 975, 855),
    "cmd_ren_memo": (120 + 1200, 3240 + 1200, 975, 855),
}
# The dialogs: caption, client size and OK button in twips.
DIALOGS = {
    "frm_add_theme": ("Ajouter un thème", (4350, 5970), (960, 5520, 1215, 375)),
    "frm_add_memo": ("Ajouter un mémo", (4395, 4665), (930, 4200, 1215, 375)),
    "frm_move_memo": ("Déplacer un mémo", (3600, 4065), (1110, 3120, 1335, 375)),
}
# The outline of the notes drawn in the button pictures: a line one logical
# pixel wide on the half pixel, so that only pictures drawn for the device
# pixels have pixels of its full colour. One enlarged from a logical-pixel
# picture has none, only blends.
OUTLINE = (120, 96, 20)


SCALE = desktop_scale()


def device(twips):
    """Device pixels for a length in twips: whole logical pixels, then the scale."""
    return int(round(round(twips / TWIPS) * SCALE))


def window_named(title):
    found = wait_for(lambda: xwindows.visible_windows(name="^%s$" % title), 8)
    if not found:
        fail("aucune fenêtre « %s »" % title)
    time.sleep(0.4)  # painted
    return found[0]


def gone(title):
    if not wait_for(lambda: not xwindows.visible_windows(name="^%s$" % title), 8):
        fail("la fenêtre « %s » reste ouverte" % title)
    time.sleep(0.3)


def screenshot(name):
    path = os.path.join(artifacts, "hidpi-%s.png" % name)
    run("import", "-window", "root", path)
    return path


def full_outline_pixels(png, left, top, width, height):
    """How many pixels of a screen area have the notes' outline colour."""
    out = run("convert", png, "-crop", "%dx%d+%d+%d" % (width, height, left, top),
              "-depth", "8", "txt:-")
    return sum(1 for m in re.finditer(r"^\d+,\d+: \((\d+),(\d+),(\d+)", out, re.M)
               if all(abs(int(v) - c) <= 6 for v, c in zip(m.groups(), OUTLINE)))


def click(window, twips_x, twips_y):
    run("xdotool", "mousemove", "--window", window, device(twips_x), device(twips_y),
        "click", 1)
    time.sleep(0.3)


def click_control(main, name):
    left, top, width, height = CONTROLS[name]
    click(main, left + width // 2, top + height // 2)


def check_dialog(form):
    title, (width, height), _ = DIALOGS[form]
    window = window_named(title)
    g = geometry(window)
    if not g or g[2:4] != (device(width), device(height)):
        fail("%s mesure %s, attendu %dx%d" % (form, g, device(width), device(height)))
    screenshot(form)
    return window


def main():
    if SCALE == 1:
        fail("le bureau ne demande pas plus d'un pixel par pixel logique (Xft.dpi)")
    print("pixels par pixel logique :", SCALE, flush=True)
    work = tempfile.mkdtemp()
    process = None
    try:
        process, log = start_memo(work, memo_binary, makestore, regserver, zorbin,
                                  greeted=False)

        greeting = window_named("Bienvenue dans le Tarvelle !")
        screenshot("bienvenue")
        run("xdotool", "windowfocus", "--sync", greeting, "key", "Return")

        # The main window: twice its size at 96 dpi, resting where its twips say
        # on a screen whose twips count logical pixels.
        size = (device(MAIN[0]), device(MAIN[1]))
        window = wait_for(lambda: xwindows.find_main(size), 10)
        if not window:
            fail("pas de fenêtre principale de %dx%d pixels" % size)
        screen = [int(v) for v in run("xdotool", "getdisplaygeometry").split()]
        screen_twips = [round(v / SCALE) * TWIPS for v in screen]
        target = (screen_twips[0] - MAIN[0]) // 2
        rest = -MAIN[0] + 500 * ((target + MAIN[0]) // 500)
        top = (screen_twips[1] - MAIN[1]) // 2
        if not wait_for(lambda: geometry(window)[:2] == (device(rest), device(top)), 10):
            fail("fenêtre principale en %s, attendue en %d, %d" % (
                geometry(window), device(rest), device(top)))
        time.sleep(0.3)
        shot = screenshot("fenetre-vide")
        x, y = geometry(window)[:2]
        left, top_, width, height = CONTROLS["cmd_add_theme"]
        sharp = full_outline_pixels(shot, x + device(left), y + device(top_), device(width),
                                    device(height))
        print("pixels du contour plein dans l'image d'Ajouter :", sharp, flush=True)
        if sharp < 20:
            fail("l'image du bouton Ajouter est agrandie, pas dessinée pour l'écran "
                 "(%d pixels du contour plein, voir hidpi-fenetre-vide.png)" % sharp)

        # Each dialog, at its size in twips; one memo to show with its dates.
        click_control(window, "cmd_add_theme")
        dialog = check_dialog("frm_add_theme")
        for text in ("Courses", "Tab", "Marche", "Tab", "pain"):
            if text == "Tab":
                run("xdotool", "key", "Tab")
            else:
                run("xdotool", "type", "--delay", 40, text)
        ok = DIALOGS["frm_add_theme"][2]
        click(dialog, ok[0] + ok[2] // 2, ok[1] + ok[3] // 2)
        gone(DIALOGS["frm_add_theme"][0])
        screenshot("memo")

        for form, control in (("frm_add_memo", "cmd_add_memo"),
                              ("frm_move_memo", "cmd_move_memo")):
            click_control(window, control)
            dialog = check_dialog(form)
            run("xdotool", "windowfocus", "--sync", dialog, "key", "Escape")
            gone(DIALOGS[form][0])

        click_control(window, "cmd_ren_memo")
        box = window_named("Renommer un mémo")
        screenshot("renommer-memo")
        run("xdotool", "windowfocus", "--sync", box, "key", "Escape")
        gone("Renommer un mémo")

        if process.poll() is not None:
            fail("le programme s'est arrêté : %s" % open(log.name).read())
        print("écran à %g pixels par pixel logique : fenêtre, dialogues et images vus"
              % SCALE, flush=True)
    finally:
        stop(process)
        shutil.rmtree(work, ignore_errors=True)


main()
