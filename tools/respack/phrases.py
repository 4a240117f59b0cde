"""Reads the phrase table resources/phrases.tsv."""

LANGS = ["English", "Spanish", "Portuguese", "German", "Polish", "Lithuanian"]


class Phrase:
    def __init__(self, id, fit, meaning, texts):
        self.id = id
        self.fit = fit
        self.meaning = meaning
        self.texts = texts


def parse_fit(text):
    width, _, lines = text.partition("x")
    return int(width), int(lines or 1)


def load(path):
    phrases, seen = [], set()
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != 3 + len(LANGS):
                raise SystemExit("%s:%d: expected %d columns, found %d" % (path, n, 3 + len(LANGS), len(cols)))
            pid = int(cols[0])
            if pid in seen:
                raise SystemExit("%s:%d: text id %d appears twice" % (path, n, pid))
            seen.add(pid)
            # "&shy;" marks where a long word may break (with a hyphen) to fit its lines.
            texts = [t.replace("&shy;", "\u00ad") for t in cols[3:]]
            for lang, t in zip(LANGS, texts):
                if not t.strip():
                    raise SystemExit("%s:%d: text id %d has no %s phrase" % (path, n, pid, lang))
            phrases.append(Phrase(pid, parse_fit(cols[1]), cols[2], texts))
    return phrases
