#!/usr/bin/env python3
"""hold-display.py: takes an X display number that no server has and holds it
without answering: it binds the server's abstract socket name and does not
listen, so that a client is refused there and no server started meanwhile
(which would bind the same name) takes the number. Prints the number, then
holds it until it is ended, or for a minute at most."""
import os
import socket
import sys
import time

for number in range(20, 1000):
    if os.path.exists("/tmp/.X11-unix/X%d" % number):
        continue
    holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        holder.bind("\0/tmp/.X11-unix/X%d" % number)
    except OSError:
        holder.close()
        continue
    print(number, flush=True)
    time.sleep(60)
    sys.exit(0)
sys.exit("hold-display.py: no free display number")
