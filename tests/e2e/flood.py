#!/usr/bin/env python3
"""flood.py SOCKET COUNT: opens COUNT connections to the local socket SOCKET
and keeps them all open without sending a byte, as a runaway script of the
user's would. Prints "prêt N" once all N are connected (a connection that the
other side has already hung up on still counts: it was made), then holds them
until it is ended, or for two minutes at most."""
import socket
import sys
import time

path, count = sys.argv[1], int(sys.argv[2])
held = []
for _ in range(count):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # Blocking: a connection that finds the queue of waiting ones full waits
    # for room there.
    client.connect(path)
    held.append(client)
print("prêt %d" % len(held), flush=True)
time.sleep(120)
