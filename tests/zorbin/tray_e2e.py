#!/usr/bin/env python3
"""The tray icon control on a real notification area: a host registers and
makes it, the icon shows, each button's click on it reaches the host as
MouseDown, MouseUp and Click, a right click opening no menu, and the icon goes
once the host lets the control go, while the host still runs.
The notification area then crashes and starts again: the icon comes back with
its tooltip, and clicks on it still reach the host. Last, a host that started
while there was no notification area at all (its Show refused, EstAffiche
false) gets its icon once one starts, and the icon still goes with the control.
Two notification areas: trayer, which docks icons as XEmbed windows of the
program (run under tests/e2e/with-display.sh --tray), and xfce4-panel's status
tray, which draws StatusNotifierItems itself (run under --xfce-panel).
Arguments: trayer|xfce HOST LIBRARY ARTIFACTS_FOLDER"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.dont_write_bytecode = True
import trayhost  # noqa: E402

tray, host, library, artifacts = sys.argv[1:5]
failures = []
TIP = "Tarvelle\nClic : Afficher / Masquer"

PROGRAM = os.path.basename(host)


def check(condition, message):
    if not condition:
        failures.append(message)
        print("ÉCHEC :", message, flush=True)


def icons():
    return trayhost.icons(tray, PROGRAM)


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def click_and_listen(lines, icon, button):
    """Points at the icon, clicks it well apart from any earlier click (a click
    soon after another would be a double click), and returns the host's lines
    that followed."""
    time.sleep(0.6)
    trayhost.point_at(icon)
    before = len(lines)
    subprocess.run(["xdotool", "click", str(button)], check=True)
    wait_for(lambda: len(lines) >= before + 3, 5)
    time.sleep(0.3)
    return lines[before:]


def colour_of(area, shot):
    """Mean colour of an area of a screenshot, as (r, g, b) from 0 to 255."""
    wid, x, y, w, h = area
    crop = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                           "-scale", "1x1!", "-format",
                           "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"],
                          capture_output=True, text=True)
    m = re.match(r"(\d+),(\d+),(\d+)", crop.stdout)
    return tuple(int(v) for v in m.groups()) if m else None


def check_tooltip(icon, name):
    """The icon's tooltip is the host's, from the host or the panel; a picture of
    it goes to the artifacts."""
    for fault in trayhost.tooltip_faults(tray, PROGRAM, icon, TIP):
        check(False, fault)
    shot(name)
    subprocess.run(["xdotool", "mousemove", "600", "600"], check=True)
    time.sleep(0.3)


def shot(name):
    os.makedirs(artifacts, exist_ok=True)
    path = os.path.join(artifacts, "zorbin-tray-%s%s.png" % (tray, name))
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def check_green(icon, name):
    path = shot(name)
    # The host's icon is green with a yellow disc, on a grey tray.
    colour = colour_of(icon, path)
    print("capture :", path, "couleur moyenne de l'icône :", colour, flush=True)
    check(colour and colour[1] > colour[0] + 10 and colour[1] > 100,
          "l'icône n'est pas verte à l'écran : %s" % (colour,))


def check_clicks(lines, icon, buttons):
    """Clicks the buttons in turn; each one's events reach the host. Before
    them, a left press and release apart: a tray that docks the icon as a window
    of the host's tells of the press alone, one that draws it tells of nothing
    before the release."""
    time.sleep(0.6)
    trayhost.point_at(icon)
    before = len(lines)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    docked = bool(trayhost.docked_windows(tray, PROGRAM))
    wait_for(lambda: len(lines) > before, 3)
    time.sleep(0.3)
    pressed = lines[before:]
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    wait_for(lambda: len(lines) >= before + 3, 5)
    time.sleep(0.3)
    check(pressed == (["MouseDown 0"] if docked else []), "au seul appui : %s" % pressed)
    check(lines[before:] == ["MouseDown 0", "MouseUp 0", "Click"],
          "appui puis relâchement : %s" % lines[before:])
    events = {1: ["MouseDown 0", "MouseUp 0", "Click"], 3: ["MouseDown 2", "MouseUp 2", "Click"],
              2: ["MouseDown 1", "MouseUp 1", "Click"]}
    for button in buttons:
        heard = click_and_listen(lines, icon, button)
        check(heard == events[button], "événements du bouton %d : %s" % (button, heard))
        if button == 3:
            # The right click is the host's alone: no menu, the tray's or the control's.
            menus = wait_for(trayhost.open_menus, 1)
            check(not menus, "un menu s'est ouvert au clic droit : %s (voir %s)"
                  % (menus, shot("-menu") if menus else ""))
            if menus:
                subprocess.run(["xdotool", "key", "Escape"], check=True)
    subprocess.run(["xdotool", "mousemove", "600", "600"], check=True)
    time.sleep(0.3)


def wait_icon(seconds):
    shown = wait_for(icons, seconds)
    check(len(shown) == 1, "une icône attendue dans la zone de notification, trouvé %s" % shown)
    return shown[0] if len(shown) == 1 else None


class Host:
    """The host, run with its output kept line by line."""

    def __init__(self, env):
        self.process = subprocess.Popen([host, library], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=env)
        self.lines = []
        self.reader = threading.Thread(
            target=lambda: [self.lines.append(l.rstrip("\n")) for l in self.process.stdout])
        self.reader.start()

    def release_and_end(self):
        """Lets the control go: its icon goes while the host runs on; then ends the host."""
        self.process.stdin.write("release\n")
        self.process.stdin.flush()
        check(wait_for(lambda: "relâché" in self.lines, 5),
              "l'hôte n'a pas lâché le contrôle : %s" % self.lines)
        check(wait_for(lambda: not icons(), 5),
              "l'icône est restée dans la zone de notification après que l'hôte a lâché le contrôle")
        check(self.process.poll() is None, "l'hôte s'est arrêté en lâchant le contrôle")
        self.process.stdin.close()
        self.process.wait(timeout=10)
        check("fin" in self.lines, "l'hôte ne s'est pas terminé proprement : %s" % self.lines)
        check(self.process.returncode == 0, "code de sortie de l'hôte : %s" % self.process.returncode)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.reader.join(timeout=5)
        print("\n".join(self.lines), flush=True)


def crash_tray():
    check(trayhost.end(), "la zone de notification ne s'est pas arrêtée")
    check(wait_for(lambda: not icons(), 5), "l'icône est restée sans zone de notification")


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    first = Host(env)
    lines = first.lines
    try:
        check(wait_for(lambda: "EstAffiche Vrai" in lines, 10), "l'icône n'a pas été affichée : %s" % lines)
        icon = wait_icon(10)
        if icon:
            # Left, right, middle; a last left one shows that the right click
            # left nothing open on the tray that would take the next click.
            check_clicks(lines, icon, [1, 3, 2, 1])
            check_green(icon, "")

        print("--- la zone de notification tombe et revient", flush=True)
        crash_tray()
        check(first.process.poll() is None, "l'hôte s'est arrêté avec la zone de notification")
        trayhost.start()
        icon = wait_icon(15)
        if icon:
            check_tooltip(icon, "-retour-infobulle")
            check_clicks(lines, icon, [1, 3, 1])
            check_green(icon, "-retour")
        first.release_and_end()
    finally:
        first.stop()

    print("--- un hôte démarré sans zone de notification", flush=True)
    crash_tray()
    late = Host(env)
    lines = late.lines
    try:
        check(wait_for(lambda: "EstAffiche Faux" in lines, 10),
              "Show accepté sans zone de notification : %s" % lines)
        trayhost.start()
        icon = wait_icon(15)
        if icon:
            check_tooltip(icon, "-tardive-infobulle")
            check_clicks(lines, icon, [1, 3, 1])
            check_green(icon, "-tardive")
        # The control, told there was no icon, removes none: it goes with it all the same.
        late.release_and_end()
    finally:
        late.stop()

sys.exit(1 if failures else 0)
