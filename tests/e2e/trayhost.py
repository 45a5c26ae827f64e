"""The notification area that with-display.sh started (trayer, or
xfce4-panel's status tray): where a program's icon shows in it, its tooltip,
and the area itself played as a panel that crashes and is started again (see
with-display.sh)."""

import ctypes
import ctypes.util
import os
import re
import signal
import subprocess
import time

WINDOW = re.compile(r'^(\s*)(0x[0-9a-f]+) "([^"]*)".*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$')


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


def is_panel(tray):
    if tray == "trayer":
        return lambda n, line, w: '("panel" "trayer")' in line
    return lambda n, line, w: '("xfce4-panel" "Xfce4-panel")' in line and w >= 100


def docked_windows(tray, program):
    """Windows of the program below the panel: its icon, where the area docks
    it as a window of the program's own (XEmbed)."""
    return below(is_panel(tray), lambda n, line, w: n == program)


def icons(tray, program):
    """Where the program's icon shows: (id, x, y, w, h) of each, on the screen."""
    if tray == "trayer":
        # A window of the program's own below trayer's panel, once moved into place.
        return [i for i in docked_windows(tray, program) if i[1] >= 0 and i[2] >= 0]
    # The status tray is a window of the panel's plugin process below the bar,
    # where the program's icon is the only one. A tray just started keeps
    # room for one even while it holds none: it holds the program's when the
    # program's item is known to it, or the program's window is docked in it.
    if not status_notifier_items() and not docked_windows(tray, program):
        return []
    return below(is_panel(tray),
                 lambda n, line, w: '("wrapper-2.0" "Wrapper-2.0")' in line and w >= 16)


def point_at(icon):
    wid, x, y, w, h = icon
    # Moves inside the icon spread over a moment, as a hand comes to rest on
    # it: a program that is still taking in its docking misses a first move.
    cx, cy = x + w // 2, y + h // 2
    for px, py in [(cx - 3, cy - 3), (cx - 2, cy - 1), (cx - 1, cy), (cx, cy)]:
        subprocess.run(["xdotool", "mousemove", str(px), str(py)], check=True)
        time.sleep(0.1)


MENU_TYPES = ("_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
              "_NET_WM_WINDOW_TYPE_MENU")


def open_menus():
    """The menus on the screen, whoever shows them: viewable windows of a
    menu's type at the top of the tree, where a menu always is, as (id, type)."""
    top = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                         text=True).stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+)", top, re.M):
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        kind = subprocess.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                              text=True).stdout
        if any(t in kind for t in MENU_TYPES):
            found.append((wid, kind.strip()))
    return found


def tooltip_window(program):
    """The program's visible tooltip, or None: (id, x, y, w, h)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", program],
                           capture_output=True, text=True).stdout.split()
    for wid in found:
        kind = subprocess.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                              text=True).stdout
        if "_NET_WM_WINDOW_TYPE_TOOLTIP" not in kind:
            continue
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        values = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(-?\d+)\s*$", info, re.M))
        if "Width" in values:
            return (wid, int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                    int(values["Width"]), int(values["Height"]))
    return None


def status_notifier_items():
    """The items that the panel's watcher knows, by service name."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                          "--object-path", "/StatusNotifierWatcher", "--method",
                          "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                          "RegisteredStatusNotifierItems"], capture_output=True, text=True).stdout
    return [name.split("/")[0] for name in re.findall(r"'([^']+)'", out)]


def item_tooltip(item):
    """An item's ToolTip property as gdbus prints it (a new line shows as \\n)."""
    return subprocess.run(["gdbus", "call", "--session", "--dest", item, "--object-path",
                           "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Properties.Get",
                           "org.kde.StatusNotifierItem", "ToolTip"],
                          capture_output=True, text=True).stdout.strip()


def tooltip_faults(tray, program, icon, text):
    """What is wrong with the icon's tooltip, none when it is the program's text:
    the program shows it over its own docked window (XEmbed), near the icon, or
    the panel draws it from the item (StatusNotifierItem), whose text is read.
    Leaves the pointer on the icon, the tooltip shown, for a picture."""
    faults = []
    subprocess.run(["xdotool", "mousemove", "600", "600"], check=True)
    _wait(lambda: not tooltip_window(program), 3)
    if docked_windows(tray, program):
        point_at(icon)
        tip = _wait(lambda: tooltip_window(program), 5)
        if not tip:
            return ["pas d'infobulle sur l'icône"]
        _, x, y, w, h = tip
        if not (abs(x - icon[1]) < 200 and abs(y - (icon[2] + icon[4])) < 60):
            faults.append("infobulle loin de l'icône : %s, icône %s" % (tip, icon))
    else:
        items = status_notifier_items()
        if len(items) != 1:
            faults.append("un élément attendu auprès du panneau, trouvé %s" % items)
        for item in items:
            shown = item_tooltip(item)
            if text.replace("\n", "\\n") not in shown:
                faults.append("infobulle de l'élément : %s" % shown)
        point_at(icon)
        time.sleep(1.5)  # the panel's own tooltip, for the picture
    return faults


def _wait(predicate, seconds):
    end_time = time.time() + seconds
    while not predicate() and time.time() < end_time:
        time.sleep(0.1)
    return predicate()


def _running(pid):
    """A process that has ended but is not yet waited for counts as gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def end(seconds=10):
    """Kills the notification area at once, as a crash would; true once it has gone."""
    path = os.environ["TRAY_HOST_PIDFILE"]
    with open(path) as f:
        text = f.read().strip()
    if not text:
        return True
    pid = int(text)
    os.kill(pid, signal.SIGKILL)
    end_time = time.time() + seconds
    while _running(pid) and time.time() < end_time:
        time.sleep(0.05)
    if _running(pid):
        return False
    open(path, "w").close()
    # The X server lets the tray's selection go only once it has seen the
    # connection close, which a busy machine can delay: a program started
    # before that would still find a tray.
    while _tray_owner() and time.time() < end_time:
        time.sleep(0.05)
    return not _tray_owner()


def _tray_owner():
    """The window that holds the screen's XEmbed tray selection, 0 for none."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return 0
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
    finally:
        x11.XCloseDisplay(display)


def start():
    """Starts the notification area again; the display's teardown ends it."""
    subprocess.Popen([os.environ["TRAY_HOST_START"]], stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True)
