"""Where the Debian font packages the resource pack is made from put their files."""
import os

_PATHS = {
    # fonts-terminus
    "terminus": ["/usr/share/fonts/truetype/terminus/TerminusTTF-4.46.0.ttf"],
    # fonts-dejavu-core
    "dejavu-mono-bold": ["/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"],
    "dejavu-sans": ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"],
    "dejavu-sans-bold": ["/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"],
    "dejavu-condensed-bold": ["/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"],
    "dejavu-condensed": ["/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf"],
    # fonts-wqy-zenhei
    "wqy-zenhei": ["/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"],
    # unifont
    "unifont-hex": ["/usr/share/unifont/unifont.hex"],
}


def find(name):
    for p in _PATHS[name]:
        if os.path.exists(p):
            return p
    # A glob for a versioned file name (fonts-terminus names its file after its version).
    if name == "terminus":
        d = "/usr/share/fonts/truetype/terminus"
        if os.path.isdir(d):
            for f in sorted(os.listdir(d)):
                if f.startswith("TerminusTTF-") and f.endswith(".ttf") and "Bold" not in f and "Italic" not in f:
                    return os.path.join(d, f)
    raise SystemExit("respack: font %s not found (install its Debian package, see tools/install-deps)" % name)
