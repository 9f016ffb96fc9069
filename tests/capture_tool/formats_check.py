#!/usr/bin/python3
"""The capture tool's forms as other software reads them:

    formats_check.py TOOL WORK

Captures the same impression as BMP, PNG, JP2, WSQ, .fir and .an2; Pillow
must read the PNG and JP2 as the BMP's very pixels at 500 dpi, OpenJPEG's
opj_decompress the JP2 likewise; the records and WSQ convert back with
--from; a malformed file is refused with exit status 1 and the reason.
Exits 77 (skipped) without Pillow or opj_decompress."""

import os
import shutil
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print("Pillow is missing")
    sys.exit(77)
if shutil.which("opj_decompress") is None:
    print("opj_decompress is missing (libopenjp2-tools)")
    sys.exit(77)

tool, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def run(*args, expect=0):
    done = subprocess.run([tool, "-q"] + list(args), capture_output=True, text=True, cwd=work)
    if done.returncode != expect:
        failures.append("%s: exit %d, not %d\n%s%s" % (" ".join(args), done.returncode, expect, done.stdout,
                                                        done.stderr))
    return done


def pixels(path):
    return list(Image.open(os.path.join(work, path)).convert("L").getdata())


for name in ["f.bmp", "f.png", "f.jp2", "f.wsq", "f.fir", "f.an2"]:
    run("--seed", "2", "-o", name)
run("--seed", "2", "-o", "f2005.fir", "--iso-edition", "2005", "--compression", "wsq")
run("--seed", "2", "-o", "f.out", "--format", "png")
original = pixels("f.bmp")
for name in ["f.png", "f.jp2", "f.out"]:
    image = Image.open(os.path.join(work, name))
    if image.size != (256, 360) or image.mode != "L":
        failures.append("%s is %s %s" % (name, image.size, image.mode))
    dpi = image.info.get("dpi", (0, 0))
    if abs(dpi[0] - 500) > 0.01 or abs(dpi[1] - 500) > 0.01:
        failures.append("%s tells %s dpi" % (name, dpi))
    if pixels(name) != original:
        failures.append("%s does not hold the capture's pixels" % name)
subprocess.run(["opj_decompress", "-i", "f.jp2", "-o", "opj.pgm"], cwd=work, capture_output=True, check=True)
if pixels("opj.pgm") != original:
    failures.append("opj_decompress does not give the capture's pixels")

# Each form converts back; the lossless records keep every pixel.
run("--from", "f.fir", "-o", "from-fir.png")
run("--from", "f.an2", "-o", "from-an2.png")
run("--from", "f.wsq", "-o", "from-wsq.bmp")
run("--from", "f2005.fir", "-o", "from-2005.jp2")
run("--from", "f.bmp", "-o", "from-bmp.an2", "--compression", "png")
run("--from", "from-bmp.an2", "-o", "from-an2-png.png")
if pixels("from-fir.png") != original or pixels("from-an2-png.png") != original:
    failures.append("a lossless record did not convert back to the capture's pixels")
with open(os.path.join(work, "f.fir"), "rb") as f:
    head = f.read()
with open(os.path.join(work, "f.wsq"), "rb") as f:
    wsq = f.read()
if head[:8] != b"FIR\x00020\x00" or wsq[:2] != b"\xff\xa0" or b"NIST_COM" not in wsq[:200]:
    failures.append("the .fir or .wsq does not begin as its standard says")
if abs(len(wsq) * 8 / (256 * 360) - 0.75) > 0.075:
    failures.append("the WSQ file is %d bytes, not 0.75 bits per pixel" % len(wsq))

# Malformed files are refused with the reason.
with open(os.path.join(work, "cut.fir"), "wb") as f:
    f.write(head[:len(head) // 2])
done = run("--from", "cut.fir", "-o", "x.png", expect=1)
if "cut.fir is refused: malformed input: the record length" not in done.stderr:
    failures.append("the cut record's refusal says: " + done.stderr)
with open(os.path.join(work, "bad.wsq"), "wb") as f:
    f.write(wsq[:2] + b"\xff\xb3" + wsq[4:])
done = run("--from", "bad.wsq", "-o", "x.png", expect=1)
if "bad marker 0xFFB3" not in done.stderr:
    failures.append("the bad WSQ's refusal says: " + done.stderr)
done = run("-o", "f.tiff", expect=2)
if "is none of .bmp" not in done.stderr:
    failures.append("an unknown extension: " + done.stderr)

for failure in failures:
    print("FAILED:", failure)
print("%d checks failed" % len(failures) if failures else "every form as other software reads it")
sys.exit(1 if failures else 0)
