#!/usr/bin/python3
"""Measures the WSQ codec on the simulator's fingers, through the capture
tool as a user meets it:

    tools/evaluate_wsq.py [--fingers 50] [--rate 0.75] [--nbis JUDGE] [--work DIR]

For each finger (seeds 1 .. N) the tool captures impressions 1 to 3 on the
256 x 360 sensor as BMP, writes each as WSQ (--from x.bmp -o x.wsq
--wsq-rate R) and reads it back (--from x.wsq -o x-wsq.bmp). Prints per
finger the compressed size (bits per pixel against the rate asked) and the
PSNR against the capture, their median and extremes, and the matcher's
verdict (libfprint's bozorth3, as tools/evaluate_fingers.py uses it:
impression 1 enrolled, 2 and 3 probed against every finger) on the captures
and on their WSQ decodings.

--nbis JUDGE names a program built outside this tree from NIST's NBIS WSQ
code, taking `JUDGE decode IN.wsq OUT.raw` and `JUDGE encode IN.raw W H PPI
RATE OUT.wsq`: NBIS then decodes our files and encodes the captures for our
decoder, and the largest pixel difference of each pair of decodings is
printed. --check exits 1 when a target is missed (every size within 10 %
of the rate, the genuine rate of the decodings within one point of the
captures', no false match, NBIS's decodings within one grey level).
"""

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import evaluate_fingers  # noqa: E402

from PIL import Image  # noqa: E402

WIDTH, HEIGHT = 256, 360


def tool_run(tool, *args):
    done = subprocess.run([tool, "-q"] + list(args), capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s %s failed:\n%s%s" % (tool, " ".join(args), done.stdout, done.stderr))


def grey(path):
    return Image.open(path).convert("L").tobytes()


def raw(path):
    with open(path, "rb") as f:
        return f.read()


def psnr(a, b):
    squares = sum((x - y) * (x - y) for x, y in zip(a, b))
    if squares == 0:
        return 99.0
    import math
    return 10 * math.log10(255.0 * 255.0 * len(a) / squares)


def largest_difference(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def finger(args, work, seed):
    stem = os.path.join(work, "finger%d" % seed)
    tool_run(args.tool, "--seed", str(seed), "-n", "3", "-o", stem + ".bmp")
    out = {"seed": seed, "images": []}
    for i in (1, 2, 3):
        bmp = "%s-%d.bmp" % (stem, i)
        wsq = "%s-%d.wsq" % (stem, i)
        back = "%s-%d-wsq.bmp" % (stem, i)
        tool_run(args.tool, "--from", bmp, "-o", wsq, "--wsq-rate", str(args.rate))
        tool_run(args.tool, "--from", wsq, "-o", back)
        original, decoded = grey(bmp), grey(back)
        item = {"bmp": bmp, "decoded": back, "bpp": os.path.getsize(wsq) * 8.0 / (WIDTH * HEIGHT),
                "psnr": psnr(original, decoded)}
        if args.nbis:
            with open(stem + "-%d.raw" % i, "wb") as f:
                f.write(original)
            subprocess.run([args.nbis, "decode", wsq, stem + "-%d-nbis-of-ours.raw" % i], check=True,
                           capture_output=True)
            item["nbis_reads_ours"] = largest_difference(decoded, raw(stem + "-%d-nbis-of-ours.raw" % i))
            nbis_wsq = stem + "-%d-nbis.wsq" % i
            subprocess.run([args.nbis, "encode", stem + "-%d.raw" % i, str(WIDTH), str(HEIGHT), "500", str(args.rate),
                            nbis_wsq], check=True, capture_output=True)
            subprocess.run([args.nbis, "decode", nbis_wsq, stem + "-%d-nbis-of-nbis.raw" % i], check=True,
                           capture_output=True)
            tool_run(args.tool, "--from", nbis_wsq, "-o", stem + "-%d-ours-of-nbis.bmp" % i)
            item["we_read_nbis"] = largest_difference(grey(stem + "-%d-ours-of-nbis.bmp" % i),
                                                      raw(stem + "-%d-nbis-of-nbis.raw" % i))
        out["images"].append(item)
    return out


def matching(fingers, key, jobs):
    """Genuine matches, trials, false matches and the highest impostor score
    with impression 1 (`key` picks captures or decodings) enrolled."""
    pool = concurrent.futures.ThreadPoolExecutor(jobs)

    def batches(items, size):
        return [items[i:i + size] for i in range(0, len(items), size)]

    enrol_paths = [f["images"][0][key] for f in fingers]
    parts = [pool.submit(evaluate_fingers.run_worker, {"kind": "enrol", "images": b}) for b in batches(enrol_paths, 10)]
    enrolled = [e for p in parts for e in p.result()["enrolled"]]
    gallery = [(f["seed"], e) for f, e in zip(fingers, enrolled) if "error" not in e]
    templates = [e["template"] for _, e in gallery]
    owners = [s for s, _ in gallery]
    probes = [(f["seed"], image[key]) for f in fingers for image in f["images"][1:]]
    parts = [(b, pool.submit(evaluate_fingers.run_worker,
                             {"kind": "probe", "images": [p for _, p in b], "gallery": templates}))
             for b in batches(probes, 12)]
    genuine = trials = false = 0
    highest = 0
    for batch, part in parts:
        for (seed, _), result in zip(batch, part.result()["probes"]):
            trials += 1
            for owner, score in zip(owners, result["scores"]):
                if owner == seed:
                    genuine += score >= evaluate_fingers.THRESHOLD
                else:
                    false += score >= evaluate_fingers.THRESHOLD
                    highest = max(highest, score)
    return genuine, trials, false, highest


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.path.join(here, "..", "build", "native", "livescan_capture"))
    parser.add_argument("--fingers", type=int, default=50)
    parser.add_argument("--rate", type=float, default=0.75)
    parser.add_argument("--nbis", help="the NBIS judge program (see above)")
    parser.add_argument("--work", help="keep the files in this directory")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    parser.add_argument("--no-matcher", action="store_true", help="skip the bozorth3 comparisons")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="evaluate-wsq-")
    os.makedirs(work, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        fingers = list(pool.map(lambda s: finger(args, work, s), range(1, args.fingers + 1)))

    missed = []
    print("WSQ at %.2f bits per pixel on %d fingers (3 impressions each, 256 x 360 at 500 ppi)" %
          (args.rate, args.fingers))
    print("%-7s %-22s %-22s %s" % ("finger", "bits per pixel", "PSNR (dB)", "NBIS: reads ours / we read NBIS"))
    for f in fingers:
        bpp = [i["bpp"] for i in f["images"]]
        db = [i["psnr"] for i in f["images"]]
        cross = ""
        if args.nbis:
            cross = "max %d / max %d grey levels" % (max(i["nbis_reads_ours"] for i in f["images"]),
                                                     max(i["we_read_nbis"] for i in f["images"]))
        print("%-7d %-22s %-22s %s" % (f["seed"], " ".join("%.3f" % b for b in bpp), " ".join("%.2f" % d for d in db),
                                       cross))
    images = [i for f in fingers for i in f["images"]]
    bpp = [i["bpp"] for i in images]
    db = [i["psnr"] for i in images]
    off = max(abs(b / args.rate - 1) for b in bpp)
    print("size: %.3f to %.3f bits per pixel, median %.3f; at most %.1f %% from %.2f" %
          (min(bpp), max(bpp), statistics.median(bpp), 100 * off, args.rate))
    print("PSNR: median %.2f dB, minimum %.2f dB, maximum %.2f dB" % (statistics.median(db), min(db), max(db)))
    if off > 0.10:
        missed.append("a size %.1f %% from the rate" % (100 * off))
    if args.nbis:
        ours = max(i["nbis_reads_ours"] for i in images)
        theirs = max(i["we_read_nbis"] for i in images)
        print("NBIS decoding our files: at most %d grey levels from our decoding; our decoder on NBIS's files: at "
              "most %d from NBIS's" % (ours, theirs))
        if ours > 1 or theirs > 1:
            missed.append("NBIS's decodings differ by more than one grey level")
    if not args.no_matcher and evaluate_fingers.have_matcher():
        for name, key in (("captures", "bmp"), ("WSQ decodings", "decoded")):
            genuine, trials, false, highest = matching(fingers, key, args.jobs)
            print("bozorth3 on the %s: %d / %d genuine matches (%.1f %%), %d false matches, highest impostor "
                  "score %d" % (name, genuine, trials, 100.0 * genuine / trials, false, highest))
            if key == "bmp":
                base = 100.0 * genuine / trials
            else:
                if base - 100.0 * genuine / trials > 1.0:
                    missed.append("the decodings' genuine rate is more than one point below the captures'")
            if false:
                missed.append("a false match on the %s" % name)
    if args.check and missed:
        print("missed: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
