#!/usr/bin/env python3
"""Reads the files written by bmp_samples with Pillow's BMP decoder, which
shares no code with the library, and checks size, resolution, grey palette
and every pixel against the pattern the writer used.

usage: check_bmp.py BMP_SAMPLES_PROGRAM WORK_DIRECTORY
"""
import os
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print("check_bmp: Pillow is missing (Debian package python3-pil)")
    sys.exit(1)


def pattern(x, y):
    return (5 * x + 11 * y) % 256


# file, decoded size, pixels per metre, source size (the encoder keeps the
# bottom rows and left columns of its source)
CASES = [
    ("capture.bmp", (256, 360), 19724, (256, 360)),
    ("encoded_256x360.bmp", (256, 360), 19685, (256, 360)),
    ("encoded_10x7.bmp", (8, 4), 19685, (10, 7)),
]


def check(path, size, ppm, source):
    problems = []
    raw = open(path, "rb").read()
    if int.from_bytes(raw[2:6], "little") != len(raw):
        problems.append("file size field %d, file %d bytes" % (int.from_bytes(raw[2:6], "little"), len(raw)))
    image = Image.open(path)
    image.load()
    if image.format != "BMP" or image.size != size:
        problems.append("decoded as %s %s" % (image.format, image.size))
        return problems
    if image.mode != "L":
        problems.append("mode %s: palette not read as grey" % image.mode)
    dpi = image.info.get("dpi")
    want = ppm * 0.0254
    if dpi is None or any(abs(d - want) > 0.01 for d in dpi):
        problems.append("dpi %s, expected %.3f" % (dpi, want))
    top = source[1] - size[1]  # source rows above the kept ones
    pixels = image.load()
    wrong = 0
    for y in range(size[1]):
        for x in range(size[0]):
            if pixels[x, y] != pattern(x, y + top):
                wrong += 1
    if wrong:
        problems.append("%d pixels differ" % wrong)
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    writer, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    subprocess.run([writer, work], check=True)
    passed = failed = 0
    for name, size, ppm, source in CASES:
        problems = check(os.path.join(work, name), size, ppm, source)
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            passed += 1
            print("ok   %s" % name)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
