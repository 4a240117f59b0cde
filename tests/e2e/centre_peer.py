#!/usr/bin/env python3
# A scripted management centre of the building network at 10.0.0.1, port 8300, written from
# the command head's byte table:
#   0   10  system prefix ("KAVKAV" and four bytes A5 unless the installation sets another)
#   10  6   destination address code      16  6   source address code
#   22  8   challenge                     30  8   response
#   38  1   family                        39  1   code (an answer has bit 7 set)
#   40  2   data length, low byte first   42  n   data
# Every datagram it gets is written to LOG as one line of hexadecimal bytes, in order. It
# answers an unlock report (family 4, code 1: data seq, seq, reason, four extra bytes) as a
# centre does, with family 4, code 0x81 and no fee notice.
#
#   centre_peer.py LOG READY     READY is created once the centre listens
import socket
import sys

CENTRE = bytes([0x11, 0, 0, 0, 0, 0])


def answer(d):
    # The report's sequence number and reason back, fee notice 0.
    data = d[42:44] + d[44:45] + b"\x00"
    return (d[0:10] + d[16:22] + CENTRE + bytes(16) + bytes([4, 0x81]) +
            len(data).to_bytes(2, "little") + data)


def main():
    log, ready = sys.argv[1], sys.argv[2]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("10.0.0.1", 8300))
    open(ready, "w").close()
    with open(log, "a") as out:
        while True:
            d, peer = s.recvfrom(4096)
            out.write(d.hex() + "\n")
            out.flush()
            if len(d) == 49 and d[38] == 4 and d[39] == 1:
                s.sendto(answer(d), (peer[0], 8300))


main()
