#!/usr/bin/env python3
"""A right click on the tray icon under LXQt's panel, whose status tray shows
an item's exported menu itself and never calls ContextMenu: the click reaches
the program (its Click shows or hides the window, once per click) and no menu
opens. Then the control alone, in the test's host of it: each right click
reaches the host as exactly MouseDown and MouseUp with the right button, then
Click, and still no menu opens. Run under `with-display.sh`, on its session
bus; the panel runs here, with settings of its own.

Arguments: MEMO MAKESTORE REGSERVER ZORBIN_LIBRARY ARTIFACTS_FOLDER TRAY_HOST
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xwindows import (bus_property, fail, find_main, run, start_memo, stop, viewable,  # noqa: E402
                      wait_for)

memo_binary, makestore, regserver, zorbin, artifacts, tray_host = sys.argv[1:7]
os.makedirs(artifacts, exist_ok=True)
PANEL_HEIGHT = 32
MAIN = (593, 504)  # the main window in pixels at 96 dpi
MENU_TYPES = ("_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
              "_NET_WM_WINDOW_TYPE_MENU")


# Set on the root window until the spy reports it: then it hears everything.
READY_ATOM = "_E2E_SPY_READY"


def watcher_property(name):
    return bus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                        "org.kde.StatusNotifierWatcher", name)


def registered_items():
    return re.findall(r"'([^']+)'", watcher_property("RegisteredStatusNotifierItems"))


def host_ready():
    return "true" in watcher_property("IsStatusNotifierHostRegistered")


class Spy:
    """What xev hears on the root window (its children created, mapped and
    unmapped; its properties), read as it comes."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["xev", "-root", "-event", "substructure", "-event", "property"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def text(self):
        return "".join(list(self.lines))

    def ready(self):
        """xev selects all its events at once: one heard means all are."""
        run("xprop", "-root", "-f", READY_ATOM, "32c", "-set", READY_ATOM, "1")
        return "(%s)" % READY_ATOM in self.text()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.reader.join(10)
        return self.text()


def map_changes(log, window):
    """The window mapped and unmapped, in order, as the X server did it (not
    the notices the toolkit sends by hand), even if undone at once."""
    return re.findall(r"(MapNotify|UnmapNotify) event, serial \d+, synthetic NO, "
                      r"window 0x[0-9a-f]+,\n\s*event 0x[0-9a-f]+, window %s," % hex(window),
                      log)


def icon_place(shot):
    """The middle of what is drawn on the panel's strip: the one tray icon."""
    out = run("convert", shot, "-crop", "%dx%d+0+0" % (1280, PANEL_HEIGHT), "-depth", "8",
              "txt:-")
    points = [(int(x), int(y)) for x, y, r, g, b in
              re.findall(r"^(\d+),(\d+): \((\d+),(\d+),(\d+)", out, re.M)
              if int(r) > 150 and int(g) > 150]
    if not points:
        return None
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def host_right_clicks(work, environment, processes):
    """The control's events for two right clicks, in a host that prints them;
    the menus that opened meanwhile."""
    host = subprocess.Popen([tray_host, zorbin], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, env=environment)
    processes.append(host)
    lines = []
    threading.Thread(target=lambda: [lines.append(line.rstrip("\n")) for line in host.stdout],
                     daemon=True).start()
    if not wait_for(lambda: "EstAffiche Vrai" in lines, 10):
        fail("l'hôte du contrôle n'a pas affiché l'icône : %s" % lines)
    if not wait_for(registered_items, 10):
        fail("l'icône de l'hôte ne s'est pas inscrite auprès du panneau")
    shot = os.path.join(work, "panneau-hote.png")
    place = wait_for(lambda: run("import", "-window", "root", shot) is not None and
                     icon_place(shot), 10, pause=0.3)
    if not place:
        fail("l'icône de l'hôte n'est pas dessinée sur le panneau (voir %s)" % shot)
    spy = Spy()
    processes.append(spy.process)
    if not wait_for(spy.ready, 10, pause=0.2):
        fail("xev ne rapporte pas les événements de la fenêtre racine")
    heard = []
    for click in range(2):
        # Well apart, so that the two make no double click.
        time.sleep(0.6)
        before = len(lines)
        run("xdotool", "mousemove", place[0], place[1] + click, "click", 3)
        wait_for(lambda: len(lines) >= before + 3, 5)
        # A click counted twice tells of itself within moments.
        wait_for(lambda: len(lines) > before + 3, 1)
        heard.append(lines[before:])
        run("import", "-window", "root",
            os.path.join(artifacts, "lxqt-clic-droit-hote-%d.png" % (click + 1)))
        run("xdotool", "key", "Escape")
    return heard, menus_opened(spy.stop(), None)


def client_of(window):
    """The X client a window belongs to: its resource base."""
    return int(window, 16) >> 21


def menus_opened(log, program_client):
    """The menus that were mapped, outside the program: override-redirect
    windows whose type is a menu's."""
    found = []
    for window in set(re.findall(r"MapNotify event.*\n\s*event 0x[0-9a-f]+, window (0x[0-9a-f]+),"
                                 r" override YES", log)):
        if client_of(window) == program_client:
            continue
        kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"],
                              capture_output=True, text=True, timeout=10).stdout
        if any(t in kind for t in MENU_TYPES):
            found.append("%s (%s)" % (window, kind.strip()))
    return found


def main():
    if shutil.which("lxqt-panel") is None:
        fail("lxqt-panel n'est pas installé : lancez scripts/setup.sh")
    work = tempfile.mkdtemp()
    processes = []
    try:
        home = os.path.join(work, "home")
        panel_config = os.path.join(home, "config", "lxqt")
        os.makedirs(panel_config)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(panel_config, "panel.conf"), "w") as conf:
            conf.write("panels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\n"
                       "desktop=0\npanelSize=%d\n\n[statusnotifier]\ntype=statusnotifier\n"
                       "alignment=Right\n" % PANEL_HEIGHT)
        desktop = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"),
                       XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime,
                       GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        desktop.pop("QT_QPA_PLATFORM", None)
        panel_log = open(os.path.join(work, "panel.log"), "w")
        processes.append(subprocess.Popen(["lxqt-panel"], env=desktop, stdout=panel_log,
                                          stderr=subprocess.STDOUT))
        if not wait_for(host_ready, 15):
            fail("le panneau de LXQt n'a pas pris la zone de notification : %s"
                 % open(panel_log.name).read())

        program, log = start_memo(work, memo_binary, makestore, regserver, zorbin)
        processes.append(program)

        window = wait_for(lambda: find_main(MAIN), 15)
        if not window:
            fail("pas de fenêtre principale")
        if not wait_for(registered_items, 10):
            fail("l'icône ne s'est pas inscrite auprès du panneau")
        shot = os.path.join(work, "panneau.png")
        place = wait_for(lambda: run("import", "-window", "root", shot) is not None and
                         icon_place(shot), 10, pause=0.3)
        if not place:
            fail("l'icône n'est pas dessinée sur le panneau (voir %s)" % shot)
        program_client = client_of(hex(int(window)))
        # Shown at start; each right click hides it, then shows it.
        if not wait_for(lambda: viewable(window), 10):
            fail("la fenêtre principale n'est pas affichée")

        spy = Spy()
        processes.append(spy.process)
        if not wait_for(spy.ready, 10, pause=0.2):
            fail("xev ne rapporte pas les événements de la fenêtre racine")
        main_id = int(window)
        expected = ["UnmapNotify", "MapNotify"]
        for click, shown in enumerate((False, True)):
            run("xdotool", "mousemove", place[0], place[1] + click, "click", 3)
            if not wait_for(lambda: len(map_changes(spy.text(), main_id)) > click, 5) or \
                    not wait_for(lambda: viewable(window) == shown, 5):
                fail("le clic droit n° %d n'a pas %s la fenêtre" % (
                    click + 1, "affiché" if shown else "masqué"))
            # One Click per right click. A second one would come from the
            # panel's handling of this same click, within moments of the
            # first: a second change of the window in that time, even one
            # undone at once, is a click counted twice.
            if wait_for(lambda: len(map_changes(spy.text(), main_id)) > click + 1, 1):
                fail("le clic droit n° %d a été compté deux fois : %s" % (
                    click + 1, map_changes(spy.text(), main_id)))
            picture = os.path.join(work, "clic-droit-%d.png" % (click + 1))
            run("import", "-window", "root", picture)
            shutil.copy(picture, os.path.join(artifacts, "lxqt-clic-droit-%d.png" % (click + 1)))
            run("xdotool", "key", "Escape")
            time.sleep(0.3)
        events = spy.stop()
        changes = map_changes(events, main_id)
        if changes != expected:
            fail("la fenêtre a changé ainsi : %s, attendu %s" % (changes, expected))
        opened = menus_opened(events, program_client)
        if opened:
            fail("un menu s'est ouvert au clic droit : %s" % ", ".join(opened))
        if program.poll() is not None:
            fail("le programme s'est arrêté : %s" % open(log.name).read())
        stop(program)
        if not wait_for(lambda: not registered_items(), 10):
            fail("l'icône du programme reste inscrite après sa fin : %s" % registered_items())

        heard, opened = host_right_clicks(
            work, dict(os.environ, XDG_DATA_HOME=os.path.join(work, "hote", "data"),
                       XDG_CONFIG_HOME=os.path.join(work, "hote", "config")), processes)
        for click, events in enumerate(heard):
            if events != ["MouseDown 2", "MouseUp 2", "Click"]:
                fail("événements du clic droit n° %d dans l'hôte : %s" % (click + 1, events))
        if opened:
            fail("un menu s'est ouvert au clic droit dans l'hôte : %s" % ", ".join(opened))
        print("clic droit sous LXQt : la fenêtre masquée puis affichée, MouseDown 2, MouseUp 2 "
              "et Click dans l'hôte, aucun menu", flush=True)
    finally:
        for process in reversed(processes):
            stop(process)
        shutil.rmtree(work, ignore_errors=True)


main()
