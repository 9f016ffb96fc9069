#!/usr/bin/python3
"""Makes the README's strip of impressions from poor to good: presses of one
synthetic finger on the 256 x 360 sensor, each captured by the capture tool
with --quality, set side by side from the lowest score to the highest with
the tool's quality line under each.

    tools/quality_strip.py [--tool build/native/livescan_capture] [-o docs/images/quality-strip.png]

Needs python3-pil.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Finger 3's presses: the capture tool's options for each.
PRESSES = [
    ("ordinary", ["--impression", "2"]),
    ("wet, smeared", ["--impression", "2", "--moisture", "2:2"]),
    ("wet", ["--impression", "2", "--moisture", "1.6:1.6"]),
    ("moved 0.8 mm", ["--impression", "2", "--motion", "0.8:0.8"]),
    ("dry, broken", ["--impression", "2", "--moisture", "-2:-2"]),
    ("light touch", ["--impression", "2", "--pressure", "0.3:0.3"]),
    ("off the sensor", ["--impression", "3", "--shift", "10"]),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=os.path.join(HERE, "..", "build", "native", "livescan_capture"))
    parser.add_argument("-o", "--output", default=os.path.join(HERE, "..", "docs", "images", "quality-strip.png"))
    args = parser.parse_args()
    from PIL import Image, ImageDraw, ImageFont

    shots = []
    with tempfile.TemporaryDirectory() as work:
        for k, (name, options) in enumerate(PRESSES):
            path = os.path.join(work, "press%d.bmp" % k)
            done = subprocess.run([args.tool, "--seed", "3", "--quality", "-q", "-o", path] + options,
                                  capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit("quality_strip: %s failed: %s" % (" ".join(options), done.stderr))
            line = done.stdout.strip().split(": ", 1)[1]  # "quality 63: pressed lightly"
            score = int(re.match(r"quality (\d+)", line).group(1))
            shots.append((score, name, line, Image.open(path).convert("L")))
    shots.sort(key=lambda s: s[0])
    font = ImageFont.load_default()
    caption = 40
    width, height = shots[0][3].size
    strip = Image.new("L", (len(shots) * width, height + caption), 255)
    draw = ImageDraw.Draw(strip)
    for k, (score, name, line, image) in enumerate(shots):
        strip.paste(image, (k * width, 0))
        words = line.split(": ", 1)
        draw.text((k * width + 6, height + 4), "%s (%s)" % (words[0], name), fill=0, font=font)
        if len(words) > 1:
            draw.text((k * width + 6, height + 20), words[1], fill=0, font=font)
        print("%-16s %s" % (name, line))
    strip.save(args.output)
    print("wrote " + os.path.normpath(args.output))
    return 0


if __name__ == "__main__":
    sys.exit(main())
