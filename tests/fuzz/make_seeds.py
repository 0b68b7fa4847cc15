#!/usr/bin/env python3
"""Writes the seed corpus: a few dozen inputs per fuzz target, each a case
that reaches a path. Every input is the target's header of choices, then the
text; see the targets for the order of the choices."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

WORDS = ["-i", "-o", "-i4", "-o0", "-o8", "-i20", "-o21", "8", "4", "0", "1", "20", "21",
         "-3", "-", "--", "--x", "-x", "-?", "-:", "x", "8x", "010", "+5", "-i1", "65544",
         "32768", "65535", "-32768", "131080", "in", "in", "out", "old", "nofile", "-o3", "-I", "-i0", "3"]
CONSOLE, FILE, PIPE, NUL, ON_IN, ON_OUT = range(6)
NO_FAULT, FAIL_AT, DISK = range(3)

TEXTS = {
    "plain": b"a\tb  \r\nx    y\r\n",
    "long": b"x" * 297 + b"    \t" + b"y" * 400 + b"  \r\n",
    "marker": b"one\tline\r\n\x1aafter\r\n",
    "blank run over a piece": b"a" * 290 + b" " * 30 + b"b\r\n",
    "form feeds": b"page 1\r\n\x0cpage 2\r\n\x0c\x0c\r\n",
    "trailing runs": b"abc \r \r\n  \n\r\n" + b"x" * 99 + b"  \n" + b"a" + b" \r" * 40 + b"\n",
    "cr only": b"\r" * 600 + b"a",
    "no final lf": b"end  ",
    "nul": b"ab\x00cd  \r\n",
}


def word16(n):
    return bytes([n & 0xFF, n >> 8])


def fault(kind, n=0):
    return bytes([kind]) + word16(n)


def colvex(words, text, input=PIPE, on_in=0, output=FILE, error=CONSOLE, chunk=0, file_chunk=None,
           fault_bytes=fault(NO_FAULT), memory=255, pos0=0, pos1=0):
    header = bytes([len(words)]) + bytes(WORDS.index(w) for w in words) + bytes(31 - len(words))
    header += bytes([input, on_in, output, error]) + word16(pos0) + word16(pos1) + bytes([chunk])
    header += bytes([0, file_chunk]) if file_chunk is not None else bytes([1, 0])
    header += fault_bytes + bytes([memory])
    return header.ljust(48, b"\0") + text


def endrim(text, input=PIPE, output=FILE, chunk=0, fault_bytes=fault(NO_FAULT), memory=255, version=0, padding=0,
           where=0):
    header = bytes([input, output, chunk]) + fault_bytes + bytes([memory, version, padding]) + word16(where)
    return header.ljust(12, b"\0") + text


def pageflat(text, input=PIPE, output=FILE, chunk=0, fault_bytes=fault(NO_FAULT), memory=255, version=0,
             environment=40, path=20, heap=255):
    header = bytes([input, output, chunk]) + fault_bytes + bytes([memory, version]) + word16(environment)
    header += bytes([path, heap])
    return header.ljust(14, b"\0") + text


def seeds():
    t = TEXTS
    yield "colvex", "plain", colvex([], t["plain"])
    yield "colvex", "spacings", colvex(["-i", "4", "-o", "3"], t["long"])
    yield "colvex", "expand only", colvex(["-o0"], t["blank run over a piece"])
    yield "colvex", "files", colvex(["in", "out"], t["plain"])
    yield "colvex", "same file", colvex(["in", "in"], t["plain"])
    yield "colvex", "stdout on input", colvex(["in"], t["plain"], output=ON_IN)
    yield "colvex", "stderr on input", colvex(["in"], t["plain"], error=ON_IN)
    yield "colvex", "output is stdout", colvex(["in", "out"], t["plain"], output=ON_OUT)
    yield "colvex", "three operands", colvex(["in", "out", "old"], t["plain"])
    yield "colvex", "bad switch", colvex(["-x"], t["plain"])
    yield "colvex", "lone dash", colvex(["-"], t["plain"])
    yield "colvex", "missing argument", colvex(["-i"], t["plain"])
    yield "colvex", "16-bit wrap", colvex(["-i", "65544", "-o", "131080"], t["plain"])
    yield "colvex", "negative", colvex(["-o", "-32768"], t["plain"])
    yield "colvex", "28 words", colvex(["-o8"] * 28, t["plain"])
    yield "colvex", "29 words", colvex(["-o8"] * 29, t["plain"])
    yield "colvex", "double dash", colvex(["--", "in"], t["marker"])
    yield "colvex", "console", colvex([], t["trailing runs"], input=CONSOLE, output=CONSOLE)
    yield "colvex", "chunks", colvex(["in"], t["long"], chunk=7, file_chunk=13)
    yield "colvex", "failed read", colvex(["in"], t["no final lf"], file_chunk=3, fault_bytes=fault(FAIL_AT, 5))
    yield "colvex", "failed write", colvex([], t["long"] * 3, fault_bytes=fault(FAIL_AT, 6))
    yield "colvex", "full disk", colvex(["in", "out"], t["long"] * 3, fault_bytes=fault(DISK, 700))
    yield "colvex", "no memory", colvex([], t["plain"], memory=0)
    yield "colvex", "no memory refused", colvex([], t["plain"], input=FILE, on_in=1, error=ON_IN, memory=0)
    yield "colvex", "aligned", colvex([], t["long"], output=FILE, pos1=300)
    yield "endrim", "plain", endrim(t["trailing runs"])
    yield "endrim", "long", endrim(t["long"])
    yield "endrim", "nul", endrim(t["nul"])
    yield "endrim", "console", endrim(t["trailing runs"], input=CONSOLE, output=CONSOLE)
    yield "endrim", "same file", endrim(t["plain"], input=FILE, output=4)
    yield "endrim", "failed write", endrim(t["long"] * 2, fault_bytes=fault(FAIL_AT, 4))
    yield "endrim", "failed read", endrim(t["trailing runs"], chunk=5, fault_bytes=fault(FAIL_AT, 3))
    yield "endrim", "full disk", endrim(t["long"] * 2, fault_bytes=fault(DISK, 300))
    yield "endrim", "old dos", endrim(t["plain"], version=2)
    yield "endrim", "no memory", endrim(t["plain"], memory=0)
    yield "endrim", "chunks", endrim(t["long"], chunk=1)
    yield "endrim", "long run", endrim(b"a" + b" \r" * 30 + b"\n", padding=15, where=1)
    yield "endrim", "long run past the limit", endrim(b"a" + b" \r" * 60 + b"\n", padding=15 | 16, where=1)
    yield "pageflat", "plain", pageflat(t["form feeds"])
    yield "pageflat", "marker", pageflat(t["marker"])
    yield "pageflat", "crs", pageflat(t["cr only"])
    yield "pageflat", "console", pageflat(t["form feeds"], input=CONSOLE, output=CONSOLE)
    yield "pageflat", "long", pageflat(t["long"] * 3)
    yield "pageflat", "same file", pageflat(t["plain"], input=FILE, output=4)
    yield "pageflat", "failed write", pageflat(t["long"] * 3, fault_bytes=fault(FAIL_AT, 7))
    yield "pageflat", "failed read", pageflat(t["long"] * 3, fault_bytes=fault(FAIL_AT, 6))
    yield "pageflat", "full disk", pageflat(t["long"] * 3, fault_bytes=fault(DISK, 200))
    yield "pageflat", "small memory", pageflat(t["plain"], memory=20)
    yield "pageflat", "large environment", pageflat(t["plain"], environment=32767)
    yield "pageflat", "long path", pageflat(t["plain"], path=126, version=2)
    yield "pageflat", "old dos", pageflat(t["plain"], path=126, version=1)
    yield "pageflat", "no room for blocks", pageflat(t["form feeds"] * 40, environment=30000, heap=3)
    yield "pageflat", "no room for the environment", pageflat(t["plain"], environment=30000, heap=0)


def main():
    for target, name, data in seeds():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name.replace(" ", "-")), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
