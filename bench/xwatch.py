"""What the benchmark sees of a program from outside: its top-level window
being mapped and moved, the damage that its paints make on that window, and
synthetic input sent through the XTEST extension. Xlib, XDamage and XTest
through ctypes; every time is taken with time.perf_counter() when the event is
read, which the probe does at once, having nothing else to do meanwhile."""
import ctypes
import ctypes.util
import select
import struct
import time


def _library(name, fallback):
    return ctypes.cdll.LoadLibrary(ctypes.util.find_library(name) or fallback)


x11 = _library("X11", "libX11.so.6")
xdamage = _library("Xdamage", "libXdamage.so.1")
xtst = _library("Xtst", "libXtst.so.6")

Window = ctypes.c_ulong
Display = ctypes.c_void_p

x11.XOpenDisplay.restype = Display
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XCloseDisplay.argtypes = [Display]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [Display]
x11.XConnectionNumber.argtypes = [Display]
x11.XPending.argtypes = [Display]
x11.XNextEvent.argtypes = [Display, ctypes.c_void_p]
x11.XSelectInput.argtypes = [Display, Window, ctypes.c_long]
x11.XFlush.argtypes = [Display]
x11.XSync.argtypes = [Display, ctypes.c_int]
x11.XSetInputFocus.argtypes = [Display, Window, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [Display, ctypes.c_ulong]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [Display, ctypes.c_char_p, ctypes.c_int]
x11.XGetWindowProperty.argtypes = [
    Display, Window, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
x11.XFree.argtypes = [ctypes.c_void_p]
xdamage.XDamageQueryExtension.argtypes = [Display, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
xdamage.XDamageCreate.restype = ctypes.c_ulong
xdamage.XDamageCreate.argtypes = [Display, Window, ctypes.c_int]
xdamage.XDamageDestroy.argtypes = [Display, ctypes.c_ulong]
xtst.XTestQueryExtension.argtypes = [Display] + [ctypes.POINTER(ctypes.c_int)] * 4
xtst.XTestFakeKeyEvent.argtypes = [Display, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [Display, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [Display, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", Window),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [Display, Window, ctypes.POINTER(XWindowAttributes)]

# Windows come and go under the probe: their errors are expected, not fatal.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
x11.XSetErrorHandler(_ignore_errors)

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
MAP_NOTIFY = 19
CONFIGURE_NOTIFY = 22
DESTROY_NOTIFY = 17
IS_VIEWABLE = 2
REPORT_RAW_RECTANGLES = 0
REVERT_TO_PARENT = 2
XA_CARDINAL = 6


class MeasureError(Exception):
    """A measurement that could not be made; the text says which and why."""


class Activity:
    """One event about the watched window: a paint (damage), with the painted
    rectangle in the window, or a move, with the window's place on the screen;
    both as (x, y, width, height)."""

    def __init__(self, when, kind, window, rect=None):
        self.when, self.kind, self.window, self.rect = when, kind, window, rect


class XWatch:
    def __init__(self, display_name):
        self.display = x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise MeasureError(f"impossible de joindre l'affichage {display_name}")
        self.root = x11.XDefaultRootWindow(self.display)
        self.fd = x11.XConnectionNumber(self.display)
        base, error = ctypes.c_int(), ctypes.c_int()
        if not xdamage.XDamageQueryExtension(self.display, ctypes.byref(base),
                                             ctypes.byref(error)):
            raise MeasureError("le serveur X n'a pas l'extension DAMAGE")
        self.damage_notify = base.value  # XDamageNotify is the extension's event 0
        ints = [ctypes.c_int() for _ in range(4)]
        if not xtst.XTestQueryExtension(self.display, *[ctypes.byref(i) for i in ints]):
            raise MeasureError("le serveur X n'a pas l'extension XTEST")
        self.pid_atom = x11.XInternAtom(self.display, b"_NET_WM_PID", 0)
        x11.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        x11.XSync(self.display, 0)
        self.event = (ctypes.c_long * 24)()  # sizeof(XEvent)
        self.damage = None
        self.watched = None

    def close(self):
        if self.display:
            x11.XCloseDisplay(self.display)
            self.display = None

    # --- windows

    def attributes(self, window):
        a = XWindowAttributes()
        if not x11.XGetWindowAttributes(self.display, window, ctypes.byref(a)):
            return None
        return a

    def window_pid(self, window):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if x11.XGetWindowProperty(self.display, window, self.pid_atom, 0, 1, 0, XA_CARDINAL,
                                  ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                  ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        x11.XFree(data)
        return pid

    def watch(self, window):
        """Damage of `window` is reported from now on, rectangle by rectangle."""
        self.unwatch()
        self.watched = window
        self.damage = xdamage.XDamageCreate(self.display, window, REPORT_RAW_RECTANGLES)
        x11.XSync(self.display, 0)

    def unwatch(self):
        if self.damage:
            xdamage.XDamageDestroy(self.display, self.damage)
            x11.XSync(self.display, 0)
        self.damage = None
        self.watched = None

    # --- events

    def _next(self, deadline):
        """The next event of interest as an Activity or ("map", window), or None at deadline."""
        while True:
            if not x11.XPending(self.display):
                left = deadline - time.perf_counter()
                if left <= 0:
                    return None
                ready, _, _ = select.select([self.fd], [], [], left)
                if not ready:
                    return None
                if not x11.XPending(self.display):
                    continue
            x11.XNextEvent(self.display, ctypes.byref(self.event))
            now = time.perf_counter()
            raw = bytes(self.event)
            kind = struct.unpack_from("i", raw, 0)[0]
            if kind == self.damage_notify:
                drawable, = struct.unpack_from("L", raw, 32)
                x, y, w, h = struct.unpack_from("hhHH", raw, 64)
                if drawable == self.watched:
                    return Activity(now, "paint", drawable, (x, y, w, h))
            elif kind == MAP_NOTIFY:
                window, = struct.unpack_from("L", raw, 40)
                return Activity(now, "map", window)
            elif kind == CONFIGURE_NOTIFY:
                window, = struct.unpack_from("L", raw, 40)
                if window == self.watched:
                    return Activity(now, "move", window, struct.unpack_from("iiii", raw, 48))

    def drain(self):
        while self._next(time.perf_counter()) is not None:
            pass

    def wait_map(self, size, pid, seconds, alive):
        """The first top-level window of `size` (and of process `pid` when given)
        mapped within `seconds`: (window, time of its MapNotify)."""
        deadline = time.perf_counter() + seconds
        while True:
            activity = self._next(min(deadline, time.perf_counter() + 0.2))
            if activity is None:
                if time.perf_counter() >= deadline:
                    raise MeasureError(f"aucune fenêtre de {size[0]}x{size[1]} en {seconds} s")
                if not alive():
                    raise MeasureError("le programme s'est arrêté avant d'afficher sa fenêtre")
                continue
            if activity.kind != "map":
                continue
            a = self.attributes(activity.window)
            if not a or (a.width, a.height) != size:
                continue
            if pid is not None and self.window_pid(activity.window) not in (None, pid):
                continue
            return activity.window, activity.when

    def settle(self, quiet, seconds, what, moved=None):
        """Waits until the watched window has neither been painted nor moved for
        `quiet` seconds; the time of its last activity. `moved`, when given, is
        called with each move's Activity as it arrives."""
        deadline = time.perf_counter() + seconds
        last = time.perf_counter()
        while True:
            activity = self._next(min(deadline, last + quiet))
            now = time.perf_counter()
            if activity is None:
                if now >= last + quiet:
                    return last
                raise MeasureError(f"{what} : la fenêtre ne se stabilise pas en {seconds} s")
            if activity.kind in ("paint", "move"):
                last = activity.when
            if activity.kind == "move" and moved:
                moved(activity)

    def first_paint(self, since, region, seconds, what):
        """Time of the first damage that meets `region` (x, y, w, h in window
        coordinates; None for anywhere) after `since`."""
        deadline = since + seconds
        while True:
            activity = self._next(deadline)
            if activity is None:
                raise MeasureError(f"{what} : rien n'est peint en {seconds} s")
            if activity.kind == "paint" and (region is None or _meets(activity.rect, region)):
                return activity.when

    def last_paint(self, since, quiet, seconds, what):
        """Time of the last damage before `quiet` seconds without any, the first
        one awaited for up to `seconds` after `since`."""
        last = self.first_paint(since, None, seconds, what)
        deadline = time.perf_counter() + seconds
        while True:
            activity = self._next(min(deadline, last + quiet))
            if activity is None:
                if time.perf_counter() >= last + quiet:
                    return last
                raise MeasureError(f"{what} : la fenêtre ne se stabilise pas en {seconds} s")
            if activity.kind == "paint":
                last = activity.when

    # --- input

    def focus(self, window):
        x11.XSetInputFocus(self.display, window, REVERT_TO_PARENT, 0)
        x11.XSync(self.display, 0)

    def keycode(self, name):
        code = x11.XKeysymToKeycode(self.display, x11.XStringToKeysym(name.encode()))
        if not code:
            raise MeasureError(f"pas de touche « {name} » dans le clavier du serveur X")
        return code

    def key(self, name):
        """Presses and releases a key; the time just before the press."""
        code = self.keycode(name)
        when = time.perf_counter()
        xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        x11.XFlush(self.display)
        return when

    def chord(self, modifier, name):
        """A key pressed while a modifier is held; the time just before."""
        held, code = self.keycode(modifier), self.keycode(name)
        when = time.perf_counter()
        for press in (1, 0):
            for key in ((held, code) if press else (code, held)):
                xtst.XTestFakeKeyEvent(self.display, key, press, 0)
        x11.XFlush(self.display)
        return when

    def click(self, x, y):
        """A left click at a point of the screen; the time just before the press."""
        xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        x11.XSync(self.display, 0)
        when = time.perf_counter()
        xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        x11.XFlush(self.display)
        return when


def _meets(rect, region):
    x, y, w, h = rect
    rx, ry, rw, rh = region
    return x < rx + rw and rx < x + w and y < ry + rh and ry < y + h
