"""The station's sounds: headerless 8-bit G.711 A-law, 8000 samples per second, mono.

Key tones are the DTMF pair of the key's place on the 4x4 keypad; the door, refusal and
ring tones are synthesised; the spoken prompts come from espeak-ng (when it is not
installed a two-tone chime takes their place)."""
import os
import shutil
import subprocess
import tempfile
import wave

import numpy as np

RATE = 8000
ROW_HZ = [697, 770, 852, 941]
COL_HZ = [1209, 1336, 1477, 1633]


def alaw_encode(x):
    """float samples in [-1, 1] -> A-law bytes (ITU-T G.711, as the reference g711.c)."""
    pcm = np.clip(np.round(x * 32767.0), -32768, 32767).astype(np.int32) >> 3  # 13 bits
    mask = np.where(pcm >= 0, 0xD5, 0x55)
    mag = np.where(pcm >= 0, pcm, -pcm - 1)
    seg_end = np.array([0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF])
    seg = np.searchsorted(seg_end, mag)
    shift = np.where(seg < 2, 1, seg)
    aval = (seg << 4) | ((mag >> shift) & 0x0F)
    aval = np.where(seg >= 8, 0x7F, aval)
    return (aval ^ mask).astype(np.uint8).tobytes()


def t_axis(seconds):
    return np.arange(int(RATE * seconds)) / RATE


def envelope(n, attack=0.005, release=0.02):
    env = np.ones(n)
    a, r = int(RATE * attack), int(RATE * release)
    if a:
        env[:a] = np.linspace(0, 1, a)
    if r:
        env[-r:] = np.minimum(env[-r:], np.linspace(1, 0, r))
    return env


def tone(freqs, seconds, level=0.35, attack=0.005, release=0.02):
    t = t_axis(seconds)
    s = sum(np.sin(2 * np.pi * f * t) for f in freqs) / len(freqs)
    return s * level * envelope(len(t), attack, release)


def bell(freq, seconds, level=0.45, decay=3.0):
    """A struck bell: a few inharmonic partials with exponential decay."""
    t = t_axis(seconds)
    partials = [(1.0, 1.0), (2.0, 0.5), (2.76, 0.3), (5.4, 0.12)]
    s = sum(a * np.sin(2 * np.pi * freq * m * t) * np.exp(-decay * m * t) for m, a in partials)
    return s / 1.9 * level * envelope(len(t), 0.002, 0.05)


def silence(seconds):
    return np.zeros(int(RATE * seconds))


def cat(*parts):
    return np.concatenate(parts)


def melody(notes, note_len, gap, level=0.4):
    return cat(*[cat(bell(f, note_len, level, decay=4.0), silence(gap)) for f in notes])


def write(path, samples):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(alaw_encode(samples))
    os.replace(tmp, path)


def speak(voice, text):
    exe = shutil.which("espeak-ng")
    if exe is None:
        return None
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "p.wav")
        subprocess.run([exe, "-v", voice, "-s", "150", "-w", wav, text], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(wav) as w:
            rate = w.getframerate()
            raw = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64)
    raw /= 32768.0
    # Low-pass (moving average over the ratio) and resample to 8000 Hz.
    n = int(len(raw) * RATE / rate)
    k = max(1, int(round(rate / RATE)))
    smooth = np.convolve(raw, np.ones(k) / k, mode="same")
    out = np.interp(np.arange(n) * rate / RATE, np.arange(len(raw)), smooth)
    peak = np.max(np.abs(out)) or 1.0
    return out / peak * 0.7


def build(src, out):
    os.makedirs(out, exist_ok=True)
    # Key tones: "r-c.pcm.alaw" for the key at row r, column c.
    for r in range(4):
        for c in range(4):
            write(os.path.join(out, "%d-%d.pcm.alaw" % (r + 1, c + 1)),
                  tone([ROW_HZ[r], COL_HZ[c]], 0.12, 0.3))
    # The door opens: a rising three-note chime.
    write(os.path.join(out, "accept.pcm"), melody([784, 988, 1175], 0.22, 0.0, 0.4))
    # Refused or call ended: two falling low tones.
    write(os.path.join(out, "deny.pcm"),
          cat(tone([494], 0.18, 0.4), silence(0.06), tone([370], 0.32, 0.4)))
    write(os.path.join(out, "ding.pcm"), bell(1319, 1.2, 0.5, decay=2.5))
    # Ring-back heard by the visitor while the flat rings: a soft two-note call, then quiet;
    # the player loops it.
    ring = cat(melody([880, 698], 0.35, 0.05), melody([880, 698], 0.35, 0.05), silence(2.2))
    write(os.path.join(out, "ringtone.pcm"), ring)
    write(os.path.join(out, "ring5.pcm"), cat(melody([659, 784, 988, 784], 0.25, 0.02), silence(1.5)))
    write(os.path.join(out, "ring6.pcm"), cat(melody([1047, 880, 698, 523], 0.3, 0.02), silence(1.5)))
    write(os.path.join(out, "ring7.pcm"),
          cat(tone([425], 1.0, 0.35), silence(4.0)))  # classic European ring-back
    write(os.path.join(out, "ring8.pcm"),
          cat(*[cat(tone([1000, 1250], 0.05, 0.3, 0.002, 0.005), silence(0.03)) for _ in range(12)],
              silence(1.5)))
    # Spoken prompts.
    with open(os.path.join(src, "prompts.tsv"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, voice, text = line.split("\t")
            samples = speak(voice, text)
            if samples is None:
                samples = melody([988, 784], 0.3, 0.05)
            write(os.path.join(out, name), cat(silence(0.1), samples, silence(0.2)))
