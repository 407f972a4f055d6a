#!/usr/bin/env python3
"""The round trip that bench/delay-relay.py really gives: 30 messages of a
page frame's size, sent through a relay of ONE_WAY_MS each way to an echo
server on 127.0.0.1, each 350 ms after the last answer, as the flasher's
tries come. Prints the median round trip in milliseconds.

usage: relay-round-trip.py ONE_WAY_MS
"""
import os
import socket
import subprocess
import sys
import threading
import time

FRAME = b"\xff" * 67
PAUSE_S = 0.35
COUNT = 30


def echo(server):
    connection, _ = server.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        data = connection.recv(4096)
        if not data:
            return
        connection.sendall(data)


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    threading.Thread(target=echo, args=(server,), daemon=True).start()
    relay_program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delay-relay.py")
    relay = subprocess.Popen([sys.executable, relay_program, str(server.getsockname()[1]), sys.argv[1]],
                             stdout=subprocess.PIPE, text=True)
    try:
        client = socket.create_connection(("127.0.0.1", int(relay.stdout.readline())))
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        times = []
        for _ in range(COUNT):
            start = time.monotonic()
            client.sendall(FRAME)
            received = 0
            while received < len(FRAME):
                received += len(client.recv(4096))
            times.append((time.monotonic() - start) * 1000)
            time.sleep(PAUSE_S)
        times.sort()
        print("%.2f" % times[len(times) // 2])
    finally:
        relay.kill()


main()
