#!/usr/bin/env python3
"""The tray icon control on a real notification area: a host registers and
makes it, the icon shows, each button's click on it reaches the host as
MouseDown, MouseUp and Click, and the icon goes once the host lets the control
go, while the host still runs.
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

tray, host, library, artifacts = sys.argv[1:5]
failures = []

WINDOW = re.compile(r'^(\s*)(0x[0-9a-f]+) "([^"]*)".*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$')


def check(condition, message):
    if not condition:
        failures.append(message)
        print("ÉCHEC :", message, flush=True)


def windows():
    """The server's windows as (indent, id, name, line, x, y, w, h), in tree order."""
    for _ in range(10):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
        if tree.returncode == 0:
            break
    found = []
    for line in tree.stdout.splitlines():
        m = WINDOW.match(line)
        if m:
            found.append((len(m.group(1)), m.group(2), m.group(3), line, int(m.group(6)),
                          int(m.group(7)), int(m.group(4)), int(m.group(5))))
    return found


def below(is_parent, is_wanted):
    """Windows that is_wanted accepts, somewhere below a window is_parent accepts."""
    found, parent = [], -1
    for indent, wid, name, line, x, y, w, h in windows():
        if parent >= 0 and indent <= parent:
            parent = -1
        if parent < 0:
            if is_parent(name, line, w):
                parent = indent
            continue
        if is_wanted(name, line, w):
            found.append((wid, x, y, w, h))
    return found


def icons():
    """Where the host's icon shows: (id, x, y, w, h) of each, on the screen."""
    if tray == "trayer":
        # A window of the host's own below trayer's panel, once moved into place.
        name = os.path.basename(host)
        return [i for i in below(lambda n, line, w: '("panel" "trayer")' in line,
                                 lambda n, line, w: n == name) if i[1] >= 0 and i[2] >= 0]
    # The status tray is a window of the panel's plugin process below the bar;
    # it takes room only for the icons it draws, and ours is the only one.
    return [i for i in below(lambda n, line, w: '("xfce4-panel" "Xfce4-panel")' in line and w >= 100,
                             lambda n, line, w: '("wrapper-2.0" "Wrapper-2.0")' in line and w >= 16)]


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
    wid, x, y, w, h = icon
    time.sleep(0.6)
    # Two moves inside the icon, so that it sees the pointer move.
    for px, py in [(x + w // 2 - 2, y + h // 2 - 2), (x + w // 2, y + h // 2)]:
        subprocess.run(["xdotool", "mousemove", str(px), str(py)], check=True)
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


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    process = subprocess.Popen([host, library], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, env=env)
    lines = []
    reader = threading.Thread(target=lambda: [lines.append(l.rstrip("\n")) for l in process.stdout])
    reader.start()
    try:
        check(wait_for(lambda: "EstAffiche Vrai" in lines, 10), "l'icône n'a pas été affichée : %s" % lines)
        shown = wait_for(icons, 10)
        check(len(shown) == 1, "une icône attendue dans la zone de notification, trouvé %s" % shown)
        if shown:
            icon = shown[0]
            # Left, right, middle; a last left one shows that the right click
            # left nothing open on the tray that would take the next click.
            for button, events in [(1, ["MouseDown 0", "MouseUp 0", "Click"]),
                                   (3, ["MouseDown 2", "MouseUp 2", "Click"]),
                                   (2, ["MouseDown 1", "MouseUp 1", "Click"]),
                                   (1, ["MouseDown 0", "MouseUp 0", "Click"])]:
                heard = click_and_listen(lines, icon, button)
                check(heard == events, "événements du bouton %d : %s" % (button, heard))
            subprocess.run(["xdotool", "mousemove", "600", "600"], check=True)
            time.sleep(0.3)

            os.makedirs(artifacts, exist_ok=True)
            shot = os.path.join(artifacts, "zorbin-tray-%s.png" % tray)
            subprocess.run(["import", "-window", "root", shot], check=True)
            # The host's icon is green with a yellow disc, on a grey tray.
            colour = colour_of(icon, shot)
            print("capture :", shot, "couleur moyenne de l'icône :", colour, flush=True)
            check(colour and colour[1] > colour[0] + 10 and colour[1] > 100,
                  "l'icône n'est pas verte à l'écran : %s" % (colour,))

        process.stdin.write("release\n")
        process.stdin.flush()
        check(wait_for(lambda: "relâché" in lines, 5), "l'hôte n'a pas lâché le contrôle : %s" % lines)
        check(wait_for(lambda: not icons(), 5),
              "l'icône est restée dans la zone de notification après que l'hôte a lâché le contrôle")
        check(process.poll() is None, "l'hôte s'est arrêté en lâchant le contrôle")
        process.stdin.close()
        process.wait(timeout=10)
        check("fin" in lines, "l'hôte ne s'est pas terminé proprement : %s" % lines)
        check(process.returncode == 0, "code de sortie de l'hôte : %s" % process.returncode)
    finally:
        if process.poll() is None:
            process.kill()
        reader.join(timeout=5)

print("\n".join(lines))
sys.exit(1 if failures else 0)
