"""What every script of the pack's generator does first: --help answers with the script's own
usage (before any import that needs the image library), and other options are refused."""
import sys


def answer_help(doc):
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(doc.strip())
        sys.exit(0)
    if any(a.startswith("-") for a in sys.argv[1:]):
        sys.stderr.write(doc.strip() + "\n")
        sys.exit(2)
