#!/usr/bin/env python3
"""Indoor unit 1 of flat 0101 (10.2.193.0) for the sandbox end-to-end scripts: answers the
station's call asks wanting the main picture, answers its heartbeat asks, and keeps every
main picture that reaches it whole.

    video_peer.py DIR READY STOP LOG

Each picture put together from the station's 8303 datagrams is written to DIR as
"<arrival in ns since the epoch>-<sequence>.jpg". READY is created once the sockets are
bound; the unit runs until the file STOP exists (or for at most ten minutes).

What the station's calls did, in the unit's time (ns since the epoch), goes to DIR/calls,
a line for each:
  "<kernel receive stamp> in <command> <byte 3 of its data or -> <destination>": a
      datagram of the station on the command port (a call ask's byte 3 is the number of
      earlier sends; the destination tells the flat's group from a copy to another host);
  "<stamp taken before the send> out <command>": the unit's answer;
  "<open> <seen> end <offset>": a call's end ("HandUp.....") at byte <offset> of the
      station's log LOG, which the unit reads between its reads of the sockets: at <open>
      the log did not hold it yet (it was read after that stamp), at <seen> it did.
"""
import os
import select
import socket
import struct
import sys
import time

UNIT = "10.2.193.0"
FLAT_GROUP = "238.0.102.193"
ME = bytes([0x61, 1, 1, 1, 1, 1])
CODES = bytes(range(0x70, 0x80))

out_dir, ready, stop, log_path = sys.argv[1:5]
os.makedirs(out_dir, exist_ok=True)
record = open(os.path.join(out_dir, "calls"), "a", buffering=1)

cmd = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
cmd.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
# The kernel's receive stamps (SO_TIMESTAMPNS, which Python does not name).
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
cmd.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
# And each datagram's destination (IP_PKTINFO, in_pktinfo's last address).
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
cmd.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
cmd.bind(("0.0.0.0", 8300))
cmd.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
               socket.inet_aton(FLAT_GROUP) + socket.inet_aton(UNIT))
reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
reply.bind((UNIT, 0))
video = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
video.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 21)
video.bind((UNIT, 8303))
# The log is read from its size at the start on; the last bytes of a read are kept for a mark
# that a write had only begun.
END_MARK = b"HandUp....."
log_at = os.path.getsize(log_path)
log_tail = b""
log_open = time.time_ns()


def read_log():
    global log_at, log_tail, log_open
    before = time.time_ns()
    with open(log_path, "rb") as f:
        f.seek(log_at)
        new = f.read()
    seen = time.time_ns()
    text = log_tail + new
    base = log_at - len(log_tail)
    at = text.find(END_MARK)
    while at >= 0:
        record.write(f"{log_open} {seen} end {base + at}\n")
        at = text.find(END_MARK, at + 1)
    log_at += len(new)
    keep = len(END_MARK) - 1
    log_tail = text[-keep:]
    # A mark whose write had begun when the read ended keeps the stamp from before it began.
    if not any(text.endswith(END_MARK[:k]) for k in range(1, keep + 1)):
        log_open = before


open(ready, "w").close()


def answer(d, peer):
    # prefix, destination, source, own challenge and response, family, code, length, data
    if len(d) < 42 or d[38] != 3 or d[39] not in (0x01, 0x51):
        return
    data = bytes([1, 0, 2, 0x20, 0x6F, 30, 1]) if d[39] == 0x01 else d[42:]
    code = 0x81 if d[39] == 0x01 else 0x52
    record.write(f"{time.time_ns()} out 3{code:02x}\n")
    reply.sendto(d[0:10] + d[16:22] + ME + CODES +
                 bytes([3, code]) +
                 len(data).to_bytes(2, "little") + data, (peer[0], 8300))


# The picture being put together: sequence, length, chunk count, chunks by number.
partial = None


def take_video(d, at_ns):
    global partial
    # media head: stream type at 23, sequence at 24, frame length at 26, chunk count at 30,
    # chunk number at 32, chunk length at 34, chunk size at 36, bytes from 38
    if len(d) < 38 or d[22] != 3 or d[23] != 2:
        return
    seq, flen, count, number, clen, csize = struct.unpack_from("<HIHHHH", d, 24)
    if flen == 0 or count == 0 or not 1 <= number <= count or clen > csize or len(d) < 38 + clen:
        return
    if partial is None or partial[0:3] != (seq, flen, count):
        partial = (seq, flen, count, {})
    partial[3][number] = (number - 1) * csize, d[38:38 + clen]
    if len(partial[3]) != count:
        return
    picture = bytearray(flen)
    for off, chunk in partial[3].values():
        picture[off:off + len(chunk)] = chunk
    name = os.path.join(out_dir, f"{at_ns}-{seq}.jpg")
    with open(name + ".tmp", "wb") as f:
        f.write(picture)
    os.rename(name + ".tmp", name)
    partial = None


end = time.time() + 600
while time.time() < end and not os.path.exists(stop):
    for s in select.select([cmd, video], [], [], 0.01)[0]:
        if s is cmd:
            d, anc, _, peer = s.recvmsg(4096, 128)
            stamp = next((struct.unpack("qq", data[:16]) for lvl, typ, data in anc
                          if lvl == socket.SOL_SOCKET and typ == SO_TIMESTAMPNS), None)
            at = stamp[0] * 10**9 + stamp[1] if stamp else time.time_ns()
            dest = next((socket.inet_ntoa(data[8:12]) for lvl, typ, data in anc
                         if lvl == socket.IPPROTO_IP and typ == IP_PKTINFO), "-")
            if len(d) >= 40:
                record.write(f"{at} in {d[38]:x}{d[39]:02x} {d[45] if len(d) > 45 else '-'} "
                             f"{dest}\n")
            answer(d, peer)
        else:
            d, peer = s.recvfrom(4096)
            take_video(d, time.time_ns())
    read_log()
