#!/usr/bin/env python3
"""The program's tray icon through the comings and goings of the notification
area, under the display and the area that `with-display.sh --tray` or
`--xfce-panel` provides (trayer, or xfce4-panel's status tray).

While the program runs, the area crashes and is started again: the icon comes
back with its tooltip, and a click on it still hides and shows the window.
Then the program starts while there is no area at all, as at a login where the
panel starts after it: the window comes, and the icon with it once an area
starts, clicks and tooltip included.

Arguments: trayer|xfce MEMO MAKESTORE REGSERVER ZORBIN_LIBRARY ARTIFACTS_FOLDER"""

import os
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
from xwindows import geometry, wait_for  # noqa: E402

tray, memo_binary, makestore, regserver, zorbin, artifacts = sys.argv[1:7]
os.makedirs(artifacts, exist_ok=True)
TIP = "Tarvelle\nClic : Afficher / Masquer"
MAIN_SIZE = (8895 // 15, 7560 // 15)  # the main window, in pixels
failures = []


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        failures.append(message)
        print("ÉCHEC :", message, flush=True)
        raise Failed(message)


def run(*command, env=None):
    command = [str(part) for part in command]
    result = subprocess.run(command, capture_output=True, text=True, timeout=30, env=env)
    check(result.returncode == 0, "%s a échoué : %s" % (command[0], result.stderr.strip()))
    return result.stdout


def visible(window):
    return xwindows.viewable(window)


def find_main():
    return xwindows.find_main(MAIN_SIZE)


def wait_still(window, seconds=10):
    """Waits until the window stands still: the slide is over."""
    check(xwindows.wait_still(window, seconds, 0.2), "la fenêtre ne s'arrête pas")


def shot(name):
    path = os.path.join(artifacts, "tray-back-%s-%s.png" % (tray, name))
    run("import", "-window", "root", path)
    print("capture :", path, flush=True)
    return path


def icons():
    return trayhost.icons(tray, "memo")


def wait_icon():
    shown = wait_for(icons, 15)
    check(len(shown) == 1, "une icône attendue dans la zone de notification, trouvé %s" % shown)
    return shown[0]


def crash_tray():
    check(trayhost.end(), "la zone de notification ne s'est pas arrêtée")
    check(wait_for(lambda: not icons(), 5), "l'icône est restée sans zone de notification")


def check_tooltip(icon, name):
    """The icon's two-line tooltip, from the program or the panel."""
    faults = trayhost.tooltip_faults(tray, "memo", icon, TIP)
    check(not faults, " ; ".join(faults))
    shot(name)
    run("xdotool", "mousemove", 600, 600)
    time.sleep(0.3)


def click_icon(icon):
    # Well apart from any earlier click, which would make it a double click.
    time.sleep(0.6)
    trayhost.point_at(icon)
    time.sleep(0.2)
    run("xdotool", "click", 1)


def check_toggles(main, icon, name):
    """A click on the icon hides the window, the next shows it with the focus."""
    check(visible(main), "la fenêtre n'est pas visible avant le clic")
    click_icon(icon)
    check(wait_for(lambda: not visible(main), 3), "un clic sur l'icône n'a pas caché la fenêtre")
    shot(name + "-cachee")
    click_icon(icon)
    check(wait_for(lambda: visible(main), 3), "un clic sur l'icône n'a pas montré la fenêtre")
    time.sleep(0.3)
    shot(name + "-montree")
    focused = run("xdotool", "getwindowfocus").strip()
    check(focused == main, "la fenêtre montrée n'a pas le focus (fenêtre %s)" % focused)
    run("xdotool", "mousemove", 600, 600)


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        status = process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, "le programme ne s'est pas arrêté proprement (statut %s)" % status)


def scenario(name, function, *args):
    print("---", name, flush=True)
    try:
        function(*args)
    except Failed:
        pass


with tempfile.TemporaryDirectory() as work:
    program = os.path.join(work, "programme", "bin")
    os.makedirs(program)
    shutil.copy2(memo_binary, os.path.join(program, "memo"))
    # The program finds its libraries in ../lib beside its own folder.
    os.symlink(os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(memo_binary)),
                                             "..", "lib")),
               os.path.join(work, "programme", "lib"))
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"))
    run(makestore, os.path.join(program, "Memo.mdb"))
    run(regserver, zorbin, env=env)
    # Past the first launch, so that no greeting waits for an answer.
    os.makedirs(os.path.join(work, "config", "Tarvelle"))
    with open(os.path.join(work, "config", "Tarvelle", "Tarvelle.ini"), "w") as settings:
        settings.write("[ApplicationSettings]\nFirstLaunch=0\n")
    processes = []

    def launch(log):
        output = open(os.path.join(work, log), "w")
        process = subprocess.Popen([os.path.join(program, "memo")], env=env, stdout=output,
                                   stderr=subprocess.STDOUT)
        processes.append(process)
        main = wait_for(find_main, 15)
        check(main, "la fenêtre principale n'est pas apparue")
        wait_still(main)
        return process, main

    def restart():
        process, main = launch("memo.log")
        icon = wait_icon()
        check_toggles(main, icon, "avant")
        crash_tray()
        check(process.poll() is None, "le programme s'est arrêté avec la zone de notification")
        check(visible(main), "la fenêtre s'est cachée avec la zone de notification")
        trayhost.start()
        icon = wait_icon()
        check_tooltip(icon, "retour-infobulle")
        check_toggles(main, icon, "retour")
        stop(process)

    def late():
        crash_tray()
        process, main = launch("memo-tardif.log")
        time.sleep(0.5)
        check(not icons(), "une icône sans zone de notification : %s" % icons())
        trayhost.start()
        icon = wait_icon()
        check_tooltip(icon, "tardive-infobulle")
        check_toggles(main, icon, "tardive")
        stop(process)
        check(wait_for(lambda: not icons(), 5), "l'icône est restée après la fin du programme")

    try:
        scenario("la zone de notification tombe et revient", restart)
        scenario("le programme démarre avant la zone de notification", late)
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()

sys.exit(1 if failures else 0)
