#!/usr/bin/env python3
"""The window's slides seen from outside the program, under a real X server.

Usage: slide.py MEMO MAKESTORE REGSERVER ZORBIN ARTIFACTS   (DISPLAY set)

Starts the built program on a fresh store, samples the main window's place on
the screen through Xlib as often as it can while the window slides in, grabs
the screen in the middle of the slide to see the window painted there, then
sends SIGTERM and samples the slide out to the right.

On a desktop that asks for more device pixels per logical pixel (Xft.dpi above
96 in the X resources), everything seen on the screen is that many times
larger, while the steps and places stay the same in twips.
"""
import ctypes
import ctypes.util
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from xwindows import desktop_scale  # noqa: E402

memo, makestore, regserver, zorbin, artifacts = sys.argv[1:6]
artifacts = pathlib.Path(artifacts)
artifacts.mkdir(parents=True, exist_ok=True)

TWIPS = 15
WIDTH, HEIGHT = 593, 504  # the window's outer size in logical pixels: 8895 x 7560 twips
GREY = (236, 233, 216)  # the window's background, &H00D8E9EC&


def fail(message):
    print("ÉCHEC : " + message, file=sys.stderr)
    sys.exit(1)


SCALE = desktop_scale()


def device(pixels):
    return int(round(pixels * SCALE))


# --- Xlib, just what is needed to find the window, read its place and grab pixels.
x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
Window = ctypes.c_ulong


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


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window),
                           ctypes.POINTER(Window), ctypes.POINTER(ctypes.POINTER(Window)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window,
                                     ctypes.POINTER(XWindowAttributes)]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage = None  # a macro; the image's memory is left to the end of the test
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

# The window goes away at the end: its errors are expected, not fatal.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, event: 0)
x11.XSetErrorHandler(ignore_errors)

display = x11.XOpenDisplay(None)
if not display:
    fail("pas d'affichage X")
root = x11.XDefaultRootWindow(display)
screen = XWindowAttributes()
x11.XGetWindowAttributes(display, root, ctypes.byref(screen))
IS_VIEWABLE = 2


def top_windows():
    root_return, parent_return = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    x11.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent_return),
                   ctypes.byref(children), ctypes.byref(count))
    found = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return found


def attributes(window):
    a = XWindowAttributes()
    if not x11.XGetWindowAttributes(display, window, ctypes.byref(a)):
        return None
    return a


def find_main(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for window in top_windows():
            a = attributes(window)
            if a and a.map_state == IS_VIEWABLE and \
                    (a.width, a.height) == (device(WIDTH), device(HEIGHT)):
                return window
        time.sleep(0.002)
    return None


def grab(left, top, width, height):
    """The screen's pixels in a rectangle, as rows of (r, g, b)."""
    image = x11.XGetImage(display, root, left, top, width, height, 0xFFFFFFFF, 2)
    if not image:
        return None
    i = image.contents
    data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
    step = i.bits_per_pixel // 8
    rows = []
    for y in range(i.height):
        line = data[y * i.bytes_per_line:]
        rows.append([(line[x * step + 2], line[x * step + 1], line[x * step])
                     for x in range(i.width)])
    return rows


def save_png(rows, path):
    ppm = path.with_suffix(".ppm")
    with open(ppm, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (len(rows[0]), len(rows)))
        for row in rows:
            out.write(bytes(c for pixel in row for c in pixel))
    subprocess.run(["convert", str(ppm), str(path)], check=True)
    ppm.unlink()


def step_positions(start, end):
    """Where the window stands, in device pixels, at each step from start to end (twips)."""
    positions, x = [], start
    while x <= end:
        positions.append(device(round(x / TWIPS)))
        x += 500
    return positions


# --- A program folder of its own, with a fresh store and the control registered.
tmp = pathlib.Path(tempfile.mkdtemp())
program = None
try:
    (tmp / "bin").mkdir()
    shutil.copy(memo, tmp / "bin" / "memo")
    os.symlink(pathlib.Path(memo).resolve().parent.parent / "lib", tmp / "lib")
    subprocess.run([makestore, str(tmp / "bin" / "Memo.mdb")], check=True)
    env = dict(os.environ, XDG_CONFIG_HOME=str(tmp / "config"), XDG_DATA_HOME=str(tmp / "data"))
    (tmp / "config" / "Tarvelle").mkdir(parents=True)
    # A returning user: no greeting to answer.
    (tmp / "config" / "Tarvelle" / "Tarvelle.ini").write_text(
        "[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=-1\nIndexCurrentMemo=-1\n")
    subprocess.run([regserver, zorbin], env=env, check=True, stdout=subprocess.DEVNULL)

    # The screen's size in twips counts logical pixels.
    screen_twips = round(screen.width / SCALE) * TWIPS
    target = (screen_twips - WIDTH * TWIPS) // 2
    slide_in = step_positions(-WIDTH * TWIPS, target)
    top = device(((round(screen.height / SCALE) - HEIGHT) * TWIPS // 2) // TWIPS)
    print("pixels par pixel logique :", SCALE)

    program = subprocess.Popen([str(tmp / "bin" / "memo")], env=env,
                               stdout=open(tmp / "memo.log", "wb"), stderr=subprocess.STDOUT)
    window = find_main(10)
    if window is None:
        fail("la fenêtre principale n'apparaît pas\n" + (tmp / "memo.log").read_text())

    seen, shot = [], None
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        a = attributes(window)
        if not seen or seen[-1] != a.x:
            seen.append(a.x)
        # Halfway in: the window must be there, painted, not a black box.
        if shot is None and -device(WIDTH) // 2 <= a.x <= 0:
            shot = (a.x, grab(0, a.y, a.x + device(WIDTH), device(HEIGHT)))
        if a.x == slide_in[-1]:
            break
    print("vus à l'entrée :", seen)
    if seen[-1] != slide_in[-1]:
        fail(f"la fenêtre s'arrête en {seen[-1]} au lieu de {slide_in[-1]}")
    if attributes(window).y != top:
        fail(f"le haut de la fenêtre est en {attributes(window).y} au lieu de {top}")
    strays = [x for x in seen if x not in slide_in]
    if strays:
        fail(f"positions hors des pas du glissement : {strays}")
    if seen != sorted(seen):
        fail("la fenêtre recule pendant le glissement")
    if len(seen) < len(slide_in) // 3:
        fail(f"trop peu de pas vus ({len(seen)} sur {len(slide_in)}) : la fenêtre saute")
    if shot is None:
        fail("aucune image prise au milieu du glissement")
    left, rows = shot
    save_png(rows, artifacts / ("slide-in-midway.png" if SCALE == 1 else
                                "slide-in-midway-x%g.png" % SCALE))
    pixels = [p for row in rows for p in row]
    grey = sum(1 for p in pixels if p == GREY)
    if grey < len(pixels) // 4:
        fail(f"au milieu du glissement la fenêtre n'est pas peinte ({grey} pixels gris sur "
             f"{len(pixels)}, voir slide-in-midway.png)")

    # Out to the right at the close, from the centred position.
    time.sleep(0.3)
    program.send_signal(signal.SIGTERM)
    start = (screen_twips - WIDTH * TWIPS) // 2
    slide_out = step_positions(start, screen_twips)
    seen_out = []
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and program.poll() is None:
        a = attributes(window)
        if a is None:
            break
        if a.map_state != IS_VIEWABLE:
            continue
        if not seen_out or seen_out[-1] != a.x:
            seen_out.append(a.x)
    print("vus à la sortie :", seen_out)
    strays = [x for x in seen_out if x not in slide_out and x != slide_in[-1]]
    if strays:
        fail(f"positions hors des pas de la sortie : {strays}")
    if len([x for x in seen_out if x in slide_out]) < len(slide_out) // 3:
        fail(f"la sortie vers la droite n'est pas vue : {seen_out}")
    if program.wait(10) != 0:
        fail("le programme ne finit pas normalement\n" + (tmp / "memo.log").read_text())
    print("glissements : entrée et sortie vues pas à pas, fenêtre peinte au milieu")
finally:
    if program and program.poll() is None:
        program.kill()
    shutil.rmtree(tmp, ignore_errors=True)
