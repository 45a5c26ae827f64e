"""What the end-to-end scripts read of the X server's windows (through
xdotool, xwininfo and xrdb) and of the session bus (through gdbus), the
waiting they all do, and how they run a tool and report a failure."""

import os
import re
import shutil
import subprocess
import sys
import time


def fail(message):
    print("ÉCHEC : " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def run(*command, env=None, timeout=20):
    """A tool's output; the test fails, with the tool's own words, if it does."""
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                            timeout=timeout, env=env)
    if result.returncode != 0:
        fail("%s a échoué : %s" % (command[0], result.stderr.strip()))
    return result.stdout


def start_memo(work, memo_binary, makestore, regserver, zorbin, greeted=True, **environment):
    """Lays out a program folder as installed in WORK (bin/ with the program
    and a fresh store, lib/ beside it), settings and data folders of WORK with
    the tray control registered (and the greeting seen already, if greeted),
    and starts the program there with ENVIRONMENT added. The process, and the
    log file that takes its output."""
    folder = os.path.join(work, "programme", "bin")
    os.makedirs(folder)
    shutil.copy2(memo_binary, os.path.join(folder, "memo"))
    os.symlink(os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(memo_binary)),
                                             "..", "lib")),
               os.path.join(work, "programme", "lib"))
    run(makestore, os.path.join(folder, "Memo.mdb"))
    config = os.path.join(work, "config")
    if greeted:
        os.makedirs(os.path.join(config, "Tarvelle"))
        with open(os.path.join(config, "Tarvelle", "Tarvelle.ini"), "w") as settings:
            settings.write("[ApplicationSettings]\nFirstLaunch=0\n")
    env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(work, "data"),
               **environment)
    run(regserver, zorbin, env=env)
    log = open(os.path.join(work, "memo.log"), "w")
    process = subprocess.Popen([os.path.join(folder, "memo")], env=env, stdout=log,
                               stderr=subprocess.STDOUT)
    return process, log


def stop(process, seconds=10):
    """Ends a process that still runs: politely, then outright."""
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()


def bus_call(destination, path, method, *args):
    """A method's reply on the session bus as gdbus prints it, or "" if the
    call fails (the name not there yet)."""
    result = subprocess.run(["gdbus", "call", "--session", "--dest", destination,
                             "--object-path", path, "--method", method, *args],
                            capture_output=True, text=True, timeout=10)
    return result.stdout if result.returncode == 0 else ""


def bus_name_owned(name):
    return "true" in bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", name)


def bus_property(destination, path, interface, name):
    return bus_call(destination, path, "org.freedesktop.DBus.Properties.Get", interface, name)


def wait_for(predicate, seconds, pause=0.1):
    """The predicate's first true value within that time, else its last value."""
    end = time.time() + seconds
    while True:
        value = predicate()
        if value or time.time() >= end:
            return value
        time.sleep(pause)


def visible_windows(name=None, klass=None):
    args = ["--name", name] if name else ["--class", klass]
    result = subprocess.run(["xdotool", "search", "--onlyvisible"] + args, capture_output=True,
                            text=True, timeout=10)
    return result.stdout.split()


def geometry(window):
    """x, y, width, height and map state of a window, or None once it is gone."""
    if not window:
        return None
    result = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                            timeout=10)
    if result.returncode != 0:
        return None
    info = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", result.stdout, re.M))
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]), info["Map State"])


def viewable(window):
    g = geometry(window)
    return g is not None and g[4] == "IsViewable"


def find_main(size):
    """The program's visible window of that size in pixels: its main window."""
    for window in visible_windows(klass="memo"):
        g = geometry(window)
        if g and g[2:4] == size:
            return window
    return None


def wait_still(window, seconds, pause):
    """Its geometry once the window stands still (a slide is over), or None."""
    last = [None]

    def still():
        now = geometry(window)
        same = now is not None and now == last[0]
        last[0] = now
        return same
    return last[0] if wait_for(still, seconds, pause) else None


def desktop_scale():
    """Device pixels to a logical pixel, as the desktop asks: Xft.dpi over 96."""
    resources = subprocess.run(["xrdb", "-query"], capture_output=True, text=True).stdout
    found = re.search(r"^Xft\.dpi:\s*([0-9.]+)", resources, re.M)
    return float(found.group(1)) / 96 if found else 1.0


def docked_icons(name):
    """Windows named `name` below trayer's panel: (id, x, y, width, height)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                          timeout=10).stdout
    found, panel = [], -1
    pattern = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*\s(\d+)x(\d+)'
                         r'\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$')
    for line in tree.splitlines():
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
            found.append((m.group(2), int(m.group(6)), int(m.group(7)), int(m.group(4)),
                          int(m.group(5))))
    return [w for w in found if w[1] >= 0 and w[2] >= 0]
