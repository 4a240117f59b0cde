#!/usr/bin/env python3
# What the microphone hears and what the loudspeaker played back, for the audio loop tests
# (8-bit A-law, 8000 bytes a second).
#
#   loop_audio.py make FILE N    N bytes of noise that never repeat a stretch of 16 bytes
#                                (no byte is 0xD5, the A-law silence)
#   loop_audio.py find FILE SPEAKER
#       prints "BYTES PIECES": how many bytes the loudspeaker played between its first and
#       last sound, and in how many pieces they follow the microphone's FILE, heard in a
#       loop (a piece ends where the stream that was recorded had a gap); "0 0" when the
#       loudspeaker played nothing of FILE
import random
import sys

SILENCE = 0xD5
KEY = 16


def make(path, n):
    rng = random.Random(20261215)
    data = bytearray()
    seen = set()
    while len(data) < n:
        b = rng.randrange(256)
        if b == SILENCE:
            continue
        data.append(b)
        if len(data) >= KEY:
            tail = bytes(data[-KEY:])
            if tail in seen:
                data.pop()
                continue
            seen.add(tail)
    with open(path, "wb") as f:
        f.write(data)


def find(path, speaker):
    with open(path, "rb") as f:
        heard = f.read()
    with open(speaker, "rb") as f:
        played = f.read()
    start, end = 0, len(played)
    while start < end and played[start] == SILENCE:
        start += 1
    while end > start and played[end - 1] == SILENCE:
        end -= 1
    played = played[start:end]
    loop = heard + heard
    pos, pieces = 0, 0
    while pos < len(played):
        at = loop.find(played[pos:pos + KEY])
        if at < 0 or len(played) - pos < KEY:
            print("%d 0" % len(played))
            return
        n = 0
        while pos + n < len(played) and at + n < len(loop) and played[pos + n] == loop[at + n]:
            n += 1
            if at + n == len(loop):
                at -= len(heard)
        pos += n
        pieces += 1
    print("%d %d" % (len(played), pieces))


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "find":
        find(sys.argv[2], sys.argv[3])
    else:
        sys.exit("usage: loop_audio.py make FILE N | find FILE SPEAKER")


main()
