#!/usr/bin/env python3
# A silent peer of the building network: it binds ADDR, port 8300, and writes every datagram
# it gets to LOG as one line of hexadecimal bytes, in order. It answers nothing. On the cloud
# relay's address (10.0.0.3) it sees the copy of every call ask the station sends to a flat.
#
#   record_peer.py ADDR LOG READY     READY is created once the peer listens
import socket
import sys


def main():
    addr, log, ready = sys.argv[1], sys.argv[2], sys.argv[3]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, 8300))
    open(ready, "w").close()
    with open(log, "a") as out:
        while True:
            d, _ = s.recvfrom(4096)
            out.write(d.hex() + "\n")
            out.flush()


main()
