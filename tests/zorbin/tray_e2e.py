#!/usr/bin/env python3
"""The tray icon control on a real notification area: a host registers and
makes it, the icon docks under trayer, a click on it reaches the host as
MouseDown, MouseUp and Click, and the icon goes when the host lets it go.
Run under tests/e2e/with-display.sh --tray.
Arguments: HOST LIBRARY ARTIFACTS_FOLDER"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

host, library, artifacts = sys.argv[1:4]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("ÉCHEC :", message, flush=True)


def docked(name):
    """Windows named `name` below trayer's panel: (id, x, y, w, h)."""
    for _ in range(10):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
        if tree.returncode == 0:
            break
    found, panel = [], -1
    pattern = re.compile(r'^(\s*)(0x[0-9a-f]+) "([^"]*)".*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$')
    for line in tree.stdout.splitlines():
        m = pattern.match(line)
        if not m:
            continue
        indent = len(m.group(1))
        if '("panel" "trayer")' in line:
            panel = indent
            continue
        if panel < 0:
            continue
        if indent <= panel:
            panel = -1
            continue
        if m.group(3) == name:
            found.append((m.group(2), int(m.group(6)), int(m.group(7)), int(m.group(4)), int(m.group(5))))
    return found


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def click_and_listen(lines, window, button, pointer):
    """Points at the docked icon, clicks it well apart from any earlier click,
    and returns the host's lines that followed."""
    time.sleep(0.6)
    for x, y in pointer:
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y)], check=True)
    before = len(lines)
    subprocess.run(["xdotool", "click", str(button)], check=True)
    wait_for(lambda: len(lines) >= before + 3, 5)
    time.sleep(0.3)
    return lines[before:]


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
        name = os.path.basename(host)
        # The tray docks a new icon first and moves it into place afterwards.
        windows = wait_for(lambda: [w for w in docked(name) if w[1] >= 0 and w[2] >= 0], 10)
        check(len(windows) == 1, "une icône attendue sous trayer, trouvé %s" % windows)
        if windows:
            wid, x, y, w, h = windows[0]
            # Two moves inside the icon, so that it sees the pointer move.
            heard = click_and_listen(lines, wid, 1, [(4, 4), (8, 8)])
            check(heard == ["MouseDown 0", "MouseUp 0", "Click"],
                  "événements d'un clic gauche : %s" % heard)
            heard = click_and_listen(lines, wid, 3, [(6, 6)])
            check(heard == ["MouseDown 2", "MouseUp 2", "Click"],
                  "événements d'un clic droit : %s" % heard)
            subprocess.run(["xdotool", "mousemove", "600", "600"], check=True)

            os.makedirs(artifacts, exist_ok=True)
            shot = os.path.join(artifacts, "zorbin-tray.png")
            subprocess.run(["import", "-window", "root", shot], check=True)
            # The host's icon is green with a yellow disc: look at its pixels.
            crop = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                                   "-scale", "1x1!", "-format",
                                   "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"],
                                  capture_output=True, text=True)
            print("capture :", shot, "couleur moyenne de l'icône :", crop.stdout, flush=True)
            m = re.match(r"(\d+),(\d+),(\d+)", crop.stdout)
            check(m and int(m.group(2)) > int(m.group(1)) and int(m.group(2)) > 100,
                  "l'icône n'est pas verte à l'écran : %s" % crop.stdout)
        process.stdin.close()
        process.wait(timeout=10)
        check("fin" in lines, "l'hôte ne s'est pas terminé proprement : %s" % lines)
        check(process.returncode == 0, "code de sortie de l'hôte : %s" % process.returncode)
        check(wait_for(lambda: not docked(name), 5),
              "l'icône est restée dans la zone de notification")
    finally:
        if process.poll() is None:
            process.kill()
        reader.join(timeout=5)

print("\n".join(lines))
sys.exit(1 if failures else 0)
