#!/usr/bin/env python3
"""What the program asks of the system while its window slides out.

Usage: slide-calls.py MEMO MAKESTORE REGSERVER ZORBIN   (DISPLAY set)

Starts the built program on a fresh store, lets its window slide in and come
to rest, then follows it with strace from SIGTERM to its end: the slide out to
the right. Reading the clock must not send the C library to the time zone's
file at every reading: over the whole slide it may look there fewer times
than the slide has steps.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from xwindows import fail, find_main, geometry, start_memo, stop, wait_for, wait_still  # noqa: E402

memo_binary, makestore, regserver, zorbin = sys.argv[1:5]

TWIPS = 15
WIDTH, HEIGHT = 593, 504  # the window's outer size in pixels
STEP = 500  # twips

with tempfile.TemporaryDirectory() as work:
    # The tracer and the leak checker cannot both follow the program.
    asan = os.environ.get("ASAN_OPTIONS", "")
    process, log = start_memo(work, memo_binary, makestore, regserver, zorbin,
                              ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    tracer = None
    try:
        window = wait_for(lambda: find_main((WIDTH, HEIGHT)), 15)
        if not window:
            fail("la fenêtre principale n'apparaît pas")
        rest = wait_still(window, 15, 0.2)
        if rest is None:
            fail("la fenêtre ne s'arrête pas")
        screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                text=True, check=True).stdout.split()
        screen_twips = int(screen[0]) * TWIPS
        start = (screen_twips - WIDTH * TWIPS) // 2
        steps = len(range(start, screen_twips + 1, STEP))

        trace = os.path.join(work, "trace")
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=%stat,%file",
                                   "-o", trace, "-p", str(process.pid)],
                                  stderr=subprocess.PIPE, text=True)
        # strace writes nothing until the first call; a call the program makes
        # on its own shows it is attached: ask the window for its place.
        if not wait_for(lambda: os.path.exists(trace) or tracer.poll() is not None, 10):
            fail("strace ne démarre pas")
        time.sleep(0.5)
        if tracer.poll() is not None:
            fail("strace ne peut suivre le programme : " + tracer.stderr.read())
        process.send_signal(signal.SIGTERM)
        if process.wait(20) != 0:
            fail("le programme ne se termine pas proprement")
        tracer.wait(20)
        with open(trace) as lines:
            calls = lines.read()
        zone_reads = len(re.findall(r"^.*/etc/localtime.*$", calls, re.M))
        print("pas du glissement :", steps, "; lectures du fuseau :", zone_reads)
        if zone_reads >= steps:
            fail(f"{zone_reads} lectures de /etc/localtime pour un glissement de {steps} pas")
    finally:
        stop(process)
        if tracer:
            stop(tracer)
        log.close()
