#!/usr/bin/env python3
# A scripted door station of the building network copying its cards to the station, written
# from the copy protocol's byte table:
#   head    00 01 SS SS SS SS   command 1, file size most significant byte first
#   answer  02 ready; after the file 05 merged, 07 refused (more than 20000 cards)
#
#   card_peer.py push SOURCE_IP TARGET_IP FIRST COUNT   prints the answers, e.g. "2 5"
#   card_peer.py stranger SOURCE_IP TARGET_IP           prints "closed" when closed unread
#   card_peer.py receive LISTEN_IP OUT_FILE [READY]     one copy from the station: answers 02
#                                                       and 05, stores the file, prints
#                                                       "<source> <size> <bytes received>";
#                                                       READY is created once it listens
#
# A wait for the station that runs out (BOUND_S) ends the peer with status 1, saying on stderr
# what it waited for and how far the exchange had come.
import os
import socket
import sqlite3
import struct
import sys
import tempfile
import time

from peer_bound import BOUND_S

TABLE = ("CREATE TABLE card (ID INTEGER NOT NULL UNIQUE, type INTEGER NOT NULL, name TEXT, "
         "owner TEXT, FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT)")


def card_file(first, count):
    fd, path = tempfile.mkstemp(suffix=".db")
    os.close(fd)
    os.remove(path)
    c = sqlite3.connect(path)
    c.execute(TABLE)
    c.executemany("INSERT INTO card VALUES(?, 1, 'resident', '0', 9999, '0000000000000000000', "
                  "'2026-12-14', '1970-01-01', 'not set')",
                  [(i,) for i in range(first, first + count)])
    c.commit()
    c.close()
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def ran_out(waited_for, under_way):
    sys.stderr.write("card_peer: %s (not within %d s); %s\n" % (waited_for, BOUND_S, under_way))
    sys.exit(1)


def recv_some(s, n, waited_for, under_way):
    """Up to n bytes from the station (b"" at its end of stream)."""
    try:
        return s.recv(n)
    except socket.timeout:
        ran_out(waited_for, under_way())


def connect(source, target):
    # The station configures its own address at start-up: wait until it accepts.
    deadline = time.monotonic() + BOUND_S
    while True:
        s = socket.socket()
        s.bind((source, 0))
        s.settimeout(BOUND_S)
        try:
            s.connect((target, 8000))
            return s
        except OSError as e:
            s.close()
            if time.monotonic() > deadline:
                ran_out("no connection from %s to %s port 8000" % (source, target),
                        "the last try: %s" % e)
            time.sleep(0.2)


def receive(listen_ip, out, ready=None):
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((listen_ip, 8000))
    ls.listen(1)
    if ready:
        open(ready, "w").close()
    ls.settimeout(BOUND_S)
    try:
        s, peer = ls.accept()
    except socket.timeout:
        ran_out("the station never connected to %s port 8000" % listen_ip,
                "listening since the start, nothing received")
    s.settimeout(BOUND_S)
    head = b""
    while len(head) < 6:
        piece = recv_some(s, 6 - len(head), "no head of 6 bytes from %s" % peer[0],
                          lambda: "connected; %d bytes of the head came" % len(head))
        if not piece:
            break
        head += piece
    if len(head) < 6:
        sys.stderr.write("card_peer: %s closed after %d bytes of the head\n" % (peer[0], len(head)))
        sys.exit(1)
    command, size = struct.unpack(">HI", head)
    s.sendall(b"\x02")
    data = b""
    while len(data) < size:
        piece = recv_some(s, 65536, "the file of %d bytes from %s" % (size, peer[0]),
                          lambda: "head %s answered 02; %d bytes of the file came"
                          % (head.hex(), len(data)))
        if not piece:
            break
        data += piece
    s.sendall(b"\x05")
    s.close()
    with open(out, "wb") as f:
        f.write(data)
    print(peer[0], size, len(data))


def main():
    if sys.argv[1] == "receive":
        receive(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
        return
    mode, source, target = sys.argv[1:4]
    s = connect(source, target)
    if mode == "stranger":
        # Closed unread: an end of stream, or a reset when the head was still unread.
        try:
            s.sendall(struct.pack(">HI", 1, 4096))
            got = recv_some(s, 16, "neither an answer nor the end from %s" % target,
                            lambda: "connected from %s, head 000100001000 sent" % source)
            print("closed" if got == b"" else "answered")
        except (ConnectionResetError, BrokenPipeError):
            print("closed")
        return
    data = card_file(int(sys.argv[4]), int(sys.argv[5]))
    head = struct.pack(">HI", 1, len(data))
    s.sendall(head)
    answers = list(recv_some(s, 1024, "no answer to the head from %s" % target,
                             lambda: "connected from %s, head %s sent" % (source, head.hex())))
    if answers == [2]:
        s.sendall(data)
        answers += list(recv_some(s, 1024, "no answer to the file from %s" % target,
                                  lambda: "head %s answered 02, the file of %d bytes (%s cards "
                                  "from %s) sent" % (head.hex(), len(data), sys.argv[5],
                                                     sys.argv[4])))
    s.close()
    print(" ".join(str(a) for a in answers))


main()
