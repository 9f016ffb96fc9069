#!/usr/bin/python3
"""Fits the image library's quality score to what a matcher nobody here wrote
makes of the simulator's impressions, and reports how well it predicts it.

The matcher is libfprint's virtual_image driver (NBIS minutiae, bozorth3,
threshold 40), driven as tools/evaluate_fingers.py drives it. Each finger is
enrolled from five good impressions on the 256 x 360 sensor (one for each of
the driver's enrolment stages); each probe, an impression on any of the four
sensors under one of the simulator's degradations, is compared with its own
finger alone. A probe matches when a bozorth3 score reaches 40.

    tools/fit_quality.py collect --set fit|report|levels   images, matches
    tools/fit_quality.py fit [--write]                     the logistic model
    tools/fit_quality.py report                            the figures
    tools/fit_quality.py check                             the test suite's check

`collect` keeps everything in the work folder (default build/quality-fit:
the images, and probes-<set>.json with each probe's condition and bozorth3
scores), so that `fit` and `report` only judge the images again, with the
measure as it is built now (build/native/livescan_quality). The fitting set's
fingers (seeds 1001 on) and the reported ones (seeds 2001 on) are apart.
`fit --write` writes src/quality/quality_model.cpp. `report` prints the
error-versus-reject table of the score and of each feature it combines, the
medians per degradation level and the flags each raises, in Markdown.

Needs Debian's libfprint-2-2, gir1.2-fprint-2.0, python3-gi, python3-pil and
python3-numpy; exits 77 when they are missing.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import evaluate_fingers  # noqa: E402

THRESHOLD = evaluate_fingers.THRESHOLD
SKIP = 77
SENSORS = ["256x360", "fpc1011c", "400x302", "300x400@450"]

# Good impressions to enrol from: a firm, square press of normal skin.
ENROLMENT = ["--pressure", "1:1.2", "--moisture", "-0.3:0.3", "--shift", "0.8", "--rotation", "6",
             "--distortion", "0.5"]

# Each degradation the simulator can apply, from mild to severe: the
# capture tool's options for a level.
AXES = {
    "dry": ([0.6, 1.0, 1.3, 1.6, 2.0], lambda v: ["--moisture", "%g:%g" % (-v, -v)]),
    "wet": ([0.6, 1.0, 1.3, 1.6, 2.0], lambda v: ["--moisture", "%g:%g" % (v, v)]),
    "light": ([0.8, 0.6, 0.45, 0.35, 0.3], lambda v: ["--pressure", "%g:%g" % (v, v)]),
    "off": ([3, 5, 7, 8.5, 10], lambda v: ["--shift", "%g" % v]),
    "moved": ([0.1, 0.2, 0.35, 0.5, 0.8], lambda v: ["--motion", "%g:%g" % (v, v)]),
    "noise": ([10, 20, 35, 55, 80], lambda v: ["--noise", "%g:%g" % (v, v)]),
}
# The flag each degradation should raise (livescan_image.h).
AXIS_FLAG = {"dry": 0x04, "wet": 0x08, "light": 0x10, "off": 0x02, "moved": 0x20, "noise": 0x01}
FLAG_NAMES = {0x01: "no finger or contrast too low", 0x02: "finger too small or off the sensor", 0x04: "too dry",
              0x08: "too wet or smudged", 0x10: "pressed lightly", 0x20: "moved"}

# The sets: fingers, probes a finger, and the share of probes that are
# degraded (the rest are the simulator's ordinary presses).
SETS = {
    "fit": {"first": 1001, "fingers": 120, "probes": 12, "degraded": 0.7, "toned": 0.3, "raw": True},
    "report": {"first": 2001, "fingers": 100, "probes": 8, "degraded": 0.3, "toned": 0.0, "raw": True},
    "levels": {"first": 2001, "fingers": 50, "raw": False},
    # A few fingers of their own for the test suite's check: each
    # degradation at its mildest and strongest level, two ordinary presses.
    "check": {"first": 3001, "fingers": 12, "raw": False},
}


def fail(message, status=2):
    print("fit_quality: " + message, file=sys.stderr)
    sys.exit(status)


def capture(args, path, seed, sensor, impression, options, raw_twin=None):
    """The capture tool's BMP of an impression; with `raw_twin`, also the
    raw form of the same press (LIVESCAN_GetFPRawData, through the raw-data
    tone map) as a BMP file of that name."""
    if os.path.exists(path) and (raw_twin is None or os.path.exists(raw_twin)):
        return path
    command = [args.tool, "--sensor", sensor, "--transport", "storage", "--seed", str(seed), "--impression",
               str(impression), "-q", "-o", path] + options
    if raw_twin:
        command += ["--raw", "--same-impression"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    if raw_twin:
        from PIL import Image
        raw = os.path.splitext(path)[0] + ".raw"
        with open(raw, "rb") as f:
            Image.frombytes("L", (256, 360), f.read()).save(raw_twin, dpi=(500, 500))
        os.remove(raw)
    return path


def plan(name):
    """The probes of a set: finger, sensor, condition and options, drawn
    from a generator seeded by the set's name, so that a set is the same on
    every run."""
    s = SETS[name]
    rng = random.Random("fit_quality/" + name)
    probes = []
    seeds = range(s["first"], s["first"] + s["fingers"])
    if name in ("levels", "check"):
        for seed in seeds:
            if name == "check":
                for k in range(2):
                    probes.append({"seed": seed, "sensor": SENSORS[(seed + k) % len(SENSORS)], "axis": "ordinary",
                                   "level": 0, "level_index": -1, "impression": 20 + k, "options": []})
            for axis, (levels, options) in AXES.items():
                sensor = SENSORS[(seed + list(AXES).index(axis)) % len(SENSORS)]
                for level_index, level in enumerate(levels):
                    if name == "check" and level_index not in (0, len(levels) - 1):
                        continue
                    probes.append({"seed": seed, "sensor": sensor, "axis": axis, "level": level,
                                   "level_index": level_index, "impression": 10 + list(AXES).index(axis),
                                   "options": options(level)})
        return probes
    for seed in seeds:
        for k in range(s["probes"]):
            sensor = rng.choice(SENSORS)
            if rng.random() < s["degraded"]:
                axis = rng.choice(list(AXES))
                levels, options = AXES[axis]
                level = rng.choice(levels)
                probe = {"seed": seed, "sensor": sensor, "axis": axis, "level": level, "impression": 100 + k,
                         "options": options(level)}
            else:
                probe = {"seed": seed, "sensor": sensor, "axis": "ordinary", "level": 0, "impression": 100 + k,
                         "options": []}
            # Some with the brightness and contrast a host may set.
            probe["tone"] = None
            if rng.random() < s["toned"]:
                probe["tone"] = [rng.randint(96, 160), rng.randint(96, 160)]
                probe["options"] = probe["options"] + ["--brightness", str(probe["tone"][0]), "--contrast",
                                                       str(probe["tone"][1])]
            probes.append(probe)
    return probes


GARBAGE_KINDS = ["white", "glass", "uniform", "noise", "grey_noise", "grating", "rings", "gradient", "checks",
                 "blot"]
GARBAGE_COUNT = 4 * len(GARBAGE_KINDS)


def write_garbage(kind, k, path):
    """A 256 x 360 image at 500 ppi with no finger on it: blank, uniform,
    noise, or a pattern with ridges' spacing but no minutiae."""
    from PIL import Image
    rng = random.Random("garbage/%s/%d" % (kind, k))
    w, h = 256, 360
    angle = rng.uniform(0, math.pi)
    period = rng.uniform(7, 11)
    level = rng.choice([0, 64, 128, 192, 250])
    pixels = []
    for y in range(h):
        for x in range(w):
            if kind == "white":
                v = 255
            elif kind == "glass":
                v = 238 + rng.uniform(-4, 4)
            elif kind == "uniform":
                v = level
            elif kind == "noise":
                v = rng.uniform(0, 255)
            elif kind == "grey_noise":
                v = rng.gauss(128, 40)
            elif kind == "grating":
                v = 150 + 80 * math.cos(2 * math.pi * (x * math.cos(angle) + y * math.sin(angle)) / period) + \
                    rng.uniform(-6, 6)
            elif kind == "rings":
                v = 150 + 80 * math.cos(2 * math.pi * math.hypot(x - w / 2, y - h / 2) / period)
            elif kind == "gradient":
                v = 255 * (x * math.cos(angle) + y * math.sin(angle) + 360) / 720
            elif kind == "checks":
                v = 60 if ((x // 8) + (y // 8)) % 2 else 220
            else:  # a blot: a dark smear without ridges on bare glass
                d = math.hypot((x - w / 2) / 60, (y - h / 2) / 90)
                v = 238 - 150 * max(0.0, 1 - d) + rng.uniform(-4, 4)
            pixels.append(int(min(255, max(0, round(v)))))
    image = Image.new("L", (w, h))
    image.putdata(pixels)
    image.save(path, dpi=(500, 500))
    return path


def collect(args):
    if not evaluate_fingers.have_matcher():
        fail("libfprint's GObject bindings or Pillow are missing (libfprint-2-2 gir1.2-fprint-2.0 python3-gi "
             "python3-pil)", SKIP)
    images = os.path.join(args.work, "images")
    os.makedirs(images, exist_ok=True)
    probes = plan(args.set)
    seeds = sorted({p["seed"] for p in probes})
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)

    # Enrolment: five good impressions of each finger, kept across sets.
    enrolled_path = os.path.join(args.work, "enrolled.json")
    enrolled = json.load(open(enrolled_path)) if os.path.exists(enrolled_path) else {}
    missing = [s for s in seeds if str(s) not in enrolled]
    if missing:
        shots = {s: [pool.submit(capture, args, os.path.join(images, "enrol-%d-%d.bmp" % (s, k)), s, "256x360",
                                 900 + k, ENROLMENT) for k in range(5)] for s in missing}
        shots = {s: [f.result() for f in fs] for s, fs in shots.items()}
        batches = [missing[i:i + 10] for i in range(0, len(missing), 10)]
        parts = [(b, pool.submit(evaluate_fingers.run_worker, {"kind": "enrol", "images": [shots[s] for s in b]}))
                 for b in batches]
        for batch, part in parts:
            for s, e in zip(batch, part.result()["enrolled"]):
                if "error" in e:
                    fail("enrolment of finger %d failed: %s" % (s, e["error"]), 1)
                enrolled[str(s)] = e["template"]
        json.dump(enrolled, open(enrolled_path, "w"))

    # Images without a finger, in the fitting set: compared with a finger
    # of the set, they fail as any such image does.
    if args.set == "fit":
        for kind in GARBAGE_KINDS:
            for k in range(GARBAGE_COUNT // len(GARBAGE_KINDS)):
                path = os.path.join(images, "garbage-%s-%d.bmp" % (kind, k))
                if not os.path.exists(path):
                    write_garbage(kind, k, path)
                probes.append({"seed": seeds[(len(probes) * 7) % len(seeds)], "sensor": "none", "axis": "garbage",
                               "level": kind, "impression": k, "options": [], "file": path})

    # The probes' images and their bozorth3 scores against their finger;
    # each press also in the raw form where the set has it.
    twins = []
    for p in probes:
        p.setdefault("form", "bmp")
        if p["axis"] == "garbage":
            continue
        tone = "-b%dc%d" % tuple(p["tone"]) if p.get("tone") else ""
        p["file"] = os.path.join(images, "%s-%d-%s-%s-%s-%d%s.bmp" % (
            args.set, p["seed"], re.sub(r"[^0-9a-z]", "_", p["sensor"]), p["axis"], p["level"], p["impression"],
            tone))
        if SETS[args.set]["raw"]:
            twin = dict(p, form="raw", file=os.path.splitext(p["file"])[0] + "-raw.bmp")
            p["twin"] = twin["file"]
            twins.append(twin)
    futures = [pool.submit(capture, args, p["file"], p["seed"], p["sensor"], p["impression"], p["options"],
                           p.get("twin")) for p in probes if p["axis"] != "garbage"]
    for f in futures:
        f.result()
    probes += twins
    pairs = [(p["file"], enrolled[str(p["seed"])]) for p in probes]
    parts = [pool.submit(evaluate_fingers.run_worker, {"kind": "pairs", "pairs": pairs[i:i + 20]})
             for i in range(0, len(pairs), 20)]
    results = [r for part in parts for r in part.result()["pairs"]]
    refused = 0
    for p, r in zip(probes, results):
        # The driver refuses an image it finds too few minutiae in ("please
        # retry"): to an application that is a capture that did not match.
        p["refused"] = r["error"]
        refused += r["error"] is not None
        p["scores"] = r["scores"] if r["error"] is None else []
        p["bozorth3"] = max(r["scores"]) if r["scores"] else 0
        p["matched"] = p["bozorth3"] >= THRESHOLD
        p["nbis_minutiae"] = r["minutiae"]
    out = os.path.join(args.work, "probes-%s.json" % args.set)
    json.dump(probes, open(out, "w"))
    failed = sum(1 for p in probes if not p["matched"])
    print("%s: %d probes of %d fingers, %d failing to match (%.1f%%; %d refused by the matcher); in %s"
          % (args.set, len(probes), len(seeds), failed, 100.0 * failed / len(probes), refused, out))
    return 0


# --- judging the images with the measure as built --------------------------------

def judge(args, probes):
    files = [p["file"] for p in probes]
    results = {}
    chunk = 200
    for i in range(0, len(files), chunk):
        done = subprocess.run([args.quality, "--json"] + files[i:i + chunk], capture_output=True, text=True)
        if done.returncode != 0:
            fail("livescan_quality failed: " + done.stderr[-2000:], 1)
        for line in done.stdout.splitlines():
            r = json.loads(line)
            results[r["file"]] = r
    for p in probes:
        p["quality"] = results[p["file"]]
    return probes


def load(args, name):
    path = os.path.join(args.work, "probes-%s.json" % name)
    if not os.path.exists(path):
        fail("no %s; run 'fit_quality.py collect --set %s' first" % (path, name))
    return judge(args, json.load(open(path)))


# --- the model ----------------------------------------------------------------------
#
# The score: a linear model of log(1 + bozorth3) (the genuine score, taken up
# to 400) over the features, each clamped to a range and taken as log(1 + v)
# or as its place in the range, the same transforms quality_model.cpp applies
# to the same integers. The predicted log score is placed on 0 .. 100 between
# those of bozorth3 scores of 5 and 300, so that the matcher's threshold of 40
# falls near 49 and an ordinary press near 90.

SCORE_FEATURES = [
    # name, low, high, log
    ("usable_minutiae", 0, 80, True),
    ("minutiae", 0, 100, True),
    ("spurious_minutiae", 0, 400, True),
    ("foreground_area", 0, 92160, False),
    ("coherent_area", 0, 92160, False),
    ("coverage", 0, 1000, False),
    ("clarity_mean", 600, 1000, False),
    ("clarity_deviation", 0, 300, False),
    ("certainty_mean", 0, 1000, False),
    ("certainty_low_share", 0, 1000, False),
    ("frequency_mean", 0, 1000, False),
    ("flow", 0, 300, False),
    ("contrast", 0, 2000, False),
    ("contrast_to_noise", 0, 1500, False),
    ("contrast_to_grain", 0, 4000, False),
    ("motion", 0, 1000, False),
    ("local_quality_mean", 0, 100, False),
    ("ridge_valley_uniformity", 0, 1500, False),
    ("edge_share", 0, 1000, False),
    ("smear_share", 0, 1000, False),
    ("broken", 0, 1000, False),
    ("filled", 0, 1000, False),
    ("clipped_black", 0, 1000, False),
]
SCORE_CAP = 400
SCORE_LOW, SCORE_HIGH = math.log1p(5), math.log1p(300)

# The flags: each a logistic model of whether an image shows its
# degradation badly (the two strongest levels; for placement, an image off
# the sensor that matches weakly or not at all), over the features that
# degradation moves; its value is 1000 times the fitted chance, and it is
# raised above 500. The other degradations' images, the ordinary presses, the
# mildest level of its own and the images without a finger are the
# negatives; the levels between are left out.
FLAG_MODELS = [
    # bit, name, terms: (feature, low, high), the feature clamped to [low,
    # high]: a term clamped from above its ordinary values is a hinge that
    # lets a sign of the fault count only once it is plain.
    (0x01, "no_finger", [("contrast_to_grain", 0, 5000), ("grain_to_wander", 0, 2000), ("contrast", 0, 3000),
                         ("certainty_mean", 0, 1000), ("coverage", 0, 1000), ("frequency_mean", 0, 1000),
                         ("clarity_mean", 0, 1000)]),
    (0x02, "too_small", [("coverage", 0, 1000), ("edge_share", 0, 1000), ("centre_offset", 0, 2000),
                         ("foreground_area", 0, 92160), ("view_area", 0, 92160)]),
    (0x04, "too_dry", [("broken", 0, 1000), ("ridge_share", 0, 1000), ("contrast", 0, 3000),
                       ("foreground_mean", 0, 2550), ("spurious_minutiae", 0, 1000), ("contrast_to_grain", 0, 5000),
                       ("clarity_mean", 0, 1000), ("clipped_black", 0, 1000)]),
    (0x08, "too_wet", [("filled", 0, 1000), ("ridge_share", 0, 1000), ("smear_share", 0, 1000),
                       ("smear_share", 150, 1000), ("foreground_mean", 0, 2550), ("contrast", 0, 3000),
                       ("clarity_mean", 0, 1000), ("clipped_black", 0, 1000)]),
    (0x10, "too_light", [("foreground_area", 0, 92160), ("coverage", 0, 1000), ("edge_share", 0, 1000),
                         ("ridge_share", 0, 1000), ("contrast", 0, 3000), ("foreground_mean", 0, 2550),
                         ("centre_offset", 0, 2000), ("view_area", 0, 92160)]),
    (0x20, "moved", [("motion", 0, 1000), ("smear_share", 0, 1000)]),
]
FLAG_AXIS = {0x01: "noise", 0x02: "off", 0x04: "dry", 0x08: "wet", 0x10: "light", 0x20: "moved"}


def level_index(p):
    return AXES[p["axis"]][0].index(p["level"]) if p["axis"] in AXES else -1


def flag_label(bit, p, level):
    """1 a positive, 0 a negative, None left out, for the detector of the
    flag's degradation at level index `level` (3 or 4, the two strongest)."""
    axis = FLAG_AXIS[bit]
    if p["axis"] == "garbage":
        # A blot is what a very wet press leaves where it smears: it is no
        # negative for that.
        if bit == 0x08 and p["level"] == "blot":
            return None
        return 1 if bit == 0x01 else 0
    k = level_index(p)
    if bit == 0x02 and p["axis"] == "light" and p["quality"]["features"]["view_area"] < SMALL_VIEW:
        # A small sensor a light press still covers: what shows is too
        # little finger, as when it lies off the sensor.
        if k >= level - 1 and p["bozorth3"] < 50:
            return 1
        return 0 if k == 0 or p["bozorth3"] >= 100 else None
    if p["axis"] != axis:
        return 0
    if bit == 0x02:
        # A shift is drawn up to the level each way: the presses off the
        # sensor are those that match weakly or not at all.
        if k >= level - 1 and p["bozorth3"] < 50:
            return 1
        return 0 if k == 0 or p["bozorth3"] >= 100 else None
    return 1 if k == level else 0 if k == 0 else None


def transform(value, low, high, log):
    v = min(max(value, low), high)
    if log:
        return math.log1p(v)  # the C++ side uses its own log1p
    return (v - low) / float(high - low)


def design(probes, features):
    import numpy
    rows = []
    for p in probes:
        f = p["quality"]["features"]
        rows.append([transform(f[n], lo, hi, lg) for n, lo, hi, lg in features])
    return numpy.array(rows, dtype=float)


def standardised(x):
    mean = x.mean(axis=0)
    scale = x.std(axis=0)
    scale[scale == 0] = 1
    return (x - mean) / scale, mean, scale


def fit_linear(x, t, l2):
    """Least squares with a ridge penalty on the standardised inputs;
    returns the weights and the intercept on the inputs as they are."""
    import numpy
    z, mean, scale = standardised(x)
    a = numpy.hstack([numpy.ones((len(z), 1)), z])
    penalty = l2 * numpy.eye(a.shape[1])
    penalty[0, 0] = 0
    w = numpy.linalg.solve(a.T @ a / len(z) + penalty, a.T @ t / len(z))
    weights = w[1:] / scale
    return weights, w[0] - (weights * mean).sum()


def fit_logistic(x, y, l2, iterations=100):
    """Newton's method on the mean log loss with a ridge penalty on the
    standardised inputs; weights and intercept on the inputs as they are."""
    import numpy
    z, mean, scale = standardised(x)
    a = numpy.hstack([numpy.ones((len(z), 1)), z])
    w = numpy.zeros(a.shape[1])
    for _ in range(iterations):
        p = 1 / (1 + numpy.exp(-a @ w))
        g = a.T @ (p - y) / len(y)
        g[1:] += l2 * w[1:]
        h = (a.T * (p * (1 - p))) @ a / len(y)
        h[1:, 1:] += l2 * numpy.eye(len(w) - 1)
        step = numpy.linalg.solve(h, g)
        w -= step
        if numpy.abs(step).max() < 1e-10:
            break
    weights = w[1:] / scale
    return weights, w[0] - (weights * mean).sum()


def score_target(probes):
    import numpy
    return numpy.array([math.log1p(min(p["bozorth3"], SCORE_CAP)) for p in probes])


def to_score(prediction):
    import numpy
    return numpy.clip(numpy.floor(100 * (prediction - SCORE_LOW) / (SCORE_HIGH - SCORE_LOW) + 0.5), 0, 100)


def removed_share(values, matched, share):
    """The share of the failing comparisons among the `share` of probes
    with the lowest values; ties at the cut count in proportion."""
    failures = sum(1 for m in matched if not m)
    if failures == 0:
        return 0.0
    order = sorted(zip(values, matched), key=lambda t: t[0])
    reject = share * len(order)
    removed = 0.0
    i = 0
    while i < len(order) and i < reject:
        j = i
        while j < len(order) and order[j][0] == order[i][0]:
            j += 1
        fails = sum(1 for _, m in order[i:j] if not m)
        removed += fails if j <= reject else fails * (reject - i) / (j - i)
        i = j
    return removed / failures


SHARES = [0.05, 0.10, 0.15, 0.20, 0.25, 0.30]


# Four groups of images get models of their own: those whose ridges a tone
# curve has clipped to black (the raw form's tone map does:
# LIVESCAN_GetFPRawData), as the clipping widens the ridges and darkens the
# print as wet skin would, and those of a small sensor's view (a frame
# centred on white, such as the FPC1011C's), which a light press still
# covers, against the others.
CLIP_LIMIT = 100  # clipped_black, 1/1000 of the foreground
SMALL_VIEW = 70000  # view_area, pixels


def group_index(f):
    return (2 if f["clipped_black"] >= CLIP_LIMIT else 0) + (1 if f["view_area"] < SMALL_VIEW else 0)


GROUPS = [("plain, full view", 0), ("plain, small view", 1), ("clipped, full view", 2), ("clipped, small view", 3)]


def fit(args):
    import numpy
    probes = load(args, "fit")
    fingers = [p for p in probes if p["axis"] != "garbage"]
    matched = [p["matched"] for p in fingers]
    print("fitting set: %d images, %d probes of fingers, %d of them failing to match"
          % (len(probes), len(fingers), sum(1 for m in matched if not m)))
    model = {"score": [], "flags": []}
    x, t = design(probes, SCORE_FEATURES), score_target(probes)
    group_of = numpy.array([group_index(p["quality"]["features"]) for p in probes])
    folds = numpy.array([p["seed"] % 5 for p in probes])
    held_out = numpy.zeros(len(probes))
    fitted = numpy.zeros(len(probes))
    for g, (name, _) in enumerate(GROUPS):
        rows = group_of == g
        # The score, checked first by fitting on four fifths of the fingers
        # and predicting the fifth.
        for k in range(5):
            w, b = fit_linear(x[rows & (folds != k)], t[rows & (folds != k)], args.l2)
            held_out[rows & (folds == k)] = x[rows & (folds == k)] @ w + b
        weights, intercept = fit_linear(x[rows], t[rows], args.l2)
        fitted[rows] = x[rows] @ weights + intercept
        model["score"].append((weights, intercept))
        print("%s: %d images" % (name, int(rows.sum())))
    finger_rows = [i for i, p in enumerate(probes) if p["axis"] != "garbage"]
    for label, prediction in (("held out by finger", held_out), ("fitted on all", to_score(fitted))):
        curve = [removed_share(list(prediction[finger_rows]), matched, s) for s in SHARES]
        print("%-19s failures removed rejecting " % (label + ":") +
              ", ".join("%d %%: %.0f %%" % (round(100 * s), 100 * c) for s, c in zip(SHARES, curve)))

    # The flags: for each, a detector of its degradation at either of the
    # two strongest levels, which look unlike each other (wide ridges,
    # then smears; broken ridges, then fragments); its value is the larger.
    for g, (group, _) in enumerate(GROUPS):
        flags = []
        for bit, name, features in FLAG_MODELS:
            for level in (3, 4):
                labelled = [(p, flag_label(bit, p, level)) for i, p in enumerate(probes) if group_of[i] == g]
                labelled = [(p, y) for p, y in labelled if y is not None]
                xf = numpy.array([[min(max(p["quality"]["features"][n], lo), hi) for n, lo, hi in features]
                                  for p, _ in labelled], dtype=float)
                yf = numpy.array([y for _, y in labelled], dtype=float)
                if yf.sum() == 0:
                    # No image of this group shows it: never raised here.
                    w, b = numpy.zeros(len(features)), -20.0
                else:
                    w, b = fit_logistic(xf, yf, args.flag_l2)
                flags.append((bit, name, features, w, b))
            # How the pair does on the flag's positives at either level.
            labelled = [(p, max(flag_label(bit, p, 3) or 0, flag_label(bit, p, 4) or 0)
                         if flag_label(bit, p, 3) is not None or flag_label(bit, p, 4) is not None else None)
                        for i, p in enumerate(probes) if group_of[i] == g]
            labelled = [(p, y) for p, y in labelled if y is not None]
            xf = [[min(max(p["quality"]["features"][n], lo), hi) for n, lo, hi in features] for p, _ in labelled]
            yf = numpy.array([y for _, y in labelled])
            raised = numpy.zeros(len(labelled), dtype=bool)
            for _, _, _, w, b in flags[-2:]:
                raised |= 1 / (1 + numpy.exp(-(numpy.array(xf, dtype=float) @ w + b))) > 0.5
            print("%-19s flag %-10s %3d positives: %3d raised, %3d raised on negatives"
                  % (group, name, int(yf.sum()), int((raised & (yf == 1)).sum()), int((raised & (yf == 0)).sum())))
        model["flags"].append(flags)
    if args.write:
        write_model(args, model)
    return 0


def constant(name):
    return "k" + "".join(part.capitalize() for part in name.split("_"))


def write_model(args, model):
    path = os.path.join(HERE, "..", "src", "quality", "quality_model.cpp")
    fit_set = SETS["fit"]
    ranges = "\n".join("    {%s, %d, %d, %s}," % (constant(n), lo, hi, "true" if lg else "false")
                        for n, lo, hi, lg in SCORE_FEATURES)
    scores = []
    for (weights, intercept), (group, _) in zip(model["score"], GROUPS):
        scores.append("    // %s\n    {%r,\n     {%s}}," % (group, float(intercept),
                                                         ", ".join(repr(float(w)) for w in weights)))
    flags = []
    for group_flags, (group, _) in zip(model["flags"], GROUPS):
        entries = []
        for bit, name, names, w, b in group_flags:
            entries.append("{%s, %r, {%s}}" % (
                {0x01: "kNoFinger", 0x02: "kTooSmall", 0x04: "kTooDry", 0x08: "kTooWet", 0x10: "kTooLight",
                 0x20: "kMoved"}[bit], float(b),
                ", ".join("{%s, %d, %d, %r}" % (constant(n), lo, hi, float(v)) for (n, lo, hi), v in zip(names, w))))
        flags.append("    // %s\n    {{%s}}," % (group, ",\n      ".join(entries)))
    text = MODEL_TEMPLATE % {
        "fingers": fit_set["fingers"], "first": fit_set["first"], "last": fit_set["first"] + fit_set["fingers"] - 1,
        "probes": fit_set["fingers"] * fit_set["probes"], "degraded": int(100 * fit_set["degraded"]),
        "toned": int(100 * fit_set["toned"]), "garbage": GARBAGE_COUNT, "ranges": ranges,
        "count": len(SCORE_FEATURES), "scores": "\n".join(scores), "l2": args.l2, "low": repr(SCORE_LOW),
        "high": repr(SCORE_HIGH), "cap": SCORE_CAP, "flags": "\n".join(flags), "flagl2": args.flag_l2,
        "clip": CLIP_LIMIT, "small": SMALL_VIEW}
    with open(path, "w") as f:
        f.write(text)
    # In the project's layout, where clang-format is at hand.
    subprocess.run(["clang-format", "-i", path], capture_output=True)
    print("wrote " + os.path.normpath(path))


MODEL_TEMPLATE = """\
// The quality score's and the flags' coefficients, written by
// tools/fit_quality.py (fit --write); edit the tool, not this file. Made with
//     tools/fit_quality.py collect --set fit && tools/fit_quality.py fit --write
// from %(probes)d presses of %(fingers)d fingers (seeds %(first)d to %(last)d), %(degraded)d %% of them degraded
// by one of the simulator's degradations at one of five levels and the rest
// ordinary presses, on all four sensors, %(toned)d %% with a brightness and a
// contrast set, each in the capture tool's BMP and in the raw form, and
// %(garbage)d images without a finger; each compared by bozorth3 (libfprint,
// threshold 40) with its finger enrolled from five good impressions on the
// 256 x 360 sensor.
//
// Four sets of models: for images whose ridges a tone curve clipped to
// black (%(clip)d / 1000 of the foreground or more at grey 0 to 3, as the raw form's
// tone map does) and for the others, each for a sensor's view smaller than
// %(small)d pixels (a frame centred on white) and for larger ones. The score: least squares of log(1 +
// bozorth3 score, taken up to %(cap)d) on the terms below (ridge penalty %(l2)g on
// the standardised terms), placed on 0 .. 100 between the log scores of 5
// and 300. The flags: logistic models (ridge penalty %(flagl2)g) of the images
// that show a degradation badly.
#include "quality/quality_model.h"

#include <cmath>

#include "quality/exact_math.h"

namespace livescan::quality {

namespace {

// Each term's feature is clamped to [low, high], then taken as log(1 + v)
// or as (v - low) / (high - low).
struct Range {
    Feature feature;
    int low, high;
    bool log;
};

constexpr Range kRanges[] = {
%(ranges)s
};
constexpr int kTermCount = %(count)d;

struct ScoreModel {
    double intercept;
    double weights[kTermCount];
};

constexpr ScoreModel kScoreModels[4] = {
%(scores)s
};

constexpr double kLowLog = %(low)s, kHighLog = %(high)s;

struct FlagModel {
    FeedbackFlag flag;
    double intercept;
    struct {
        Feature feature;
        int low, high;  // the feature is clamped to [low, high]
        double weight;
    } terms[8];
};

// Two detectors a flag, one for each of the strongest levels of its
// degradation; the flag's value is the larger.
struct FlagModels {
    FlagModel flags[2 * kFlagCount];
};

constexpr FlagModels kFlagModels[4] = {
%(flags)s
};

constexpr int kClipLimit = %(clip)d, kSmallView = %(small)d;

// Plain or clipped to black (0, 2), full or small view (0, 1).
int Group(const FeatureVector& f) {
    return (f[kClippedBlack] >= kClipLimit ? 2 : 0) + (f[kViewArea] < kSmallView ? 1 : 0);
}

}  // namespace

int ScoreFeatures(const FeatureVector& f) {
    const ScoreModel& m = kScoreModels[Group(f)];
    double z = m.intercept;
    for (int i = 0; i < kTermCount; ++i) {
        const Range& r = kRanges[i];
        const int v = f[r.feature] < r.low ? r.low : f[r.feature] > r.high ? r.high : f[r.feature];
        const double x = r.log ? ExactLog1p(v) : static_cast<double>(v - r.low) / (r.high - r.low);
        z += m.weights[i] * x;
    }
    const double score = std::floor(100.0 * (z - kLowLog) / (kHighLog - kLowLog) + 0.5);
    return score < 0 ? 0 : score > 100 ? 100 : static_cast<int>(score);
}

FlagIndices IndexFlags(const FeatureVector& f) {
    FlagIndices out{};
    for (const FlagModel& m : kFlagModels[Group(f)].flags) {
        double z = m.intercept;
        for (const auto& t : m.terms) {
            if (t.weight == 0) continue;
            z += t.weight * (f[t.feature] < t.low ? t.low : f[t.feature] > t.high ? t.high : f[t.feature]);
        }
        const int value = static_cast<int>(std::floor(1000.0 * Logistic(z) + 0.5));
        int& slot = out[FlagSlot(m.flag)];
        slot = value > slot ? value : slot;
    }
    return out;
}

}  // namespace livescan::quality
"""


# --- the report ---------------------------------------------------------------------

def report(args):
    judged = load(args, "report")
    probes = [p for p in judged if p["form"] == "bmp"]
    raw_forms = [p for p in judged if p["form"] == "raw"]
    matched = [p["matched"] for p in probes]
    failures = sum(1 for m in matched if not m)
    seeds = {p["seed"] for p in probes}
    scores = [p["quality"]["score"] for p in probes]
    print("Report set: %d probes of %d fingers (seeds %d to %d) on the four sensors, %d of them degraded; %d "
          "fail to match (%.1f %%)" % (len(probes), len(seeds), min(seeds), max(seeds),
                                       sum(1 for p in probes if p["axis"] != "ordinary"), failures,
                                       100.0 * failures / len(probes)))
    print()
    print("Share of the failing genuine comparisons removed by rejecting the lowest-scored probes:")
    print()
    print("| rejected | " + " | ".join("%d %%" % round(100 * s) for s in SHARES) + " |")
    print("|---|" + "---:|" * len(SHARES))
    rows = [("**score**", scores)]
    # Each feature alone, turned the way that predicts matching on the
    # fitting set.
    fit_probes = [p for p in load(args, "fit") if p["axis"] != "garbage"]
    fit_matched = [p["matched"] for p in fit_probes]
    for name, *_ in SCORE_FEATURES:
        v = [p["quality"]["features"][name] for p in fit_probes]
        up = sum(removed_share(v, fit_matched, s) for s in SHARES)
        down = sum(removed_share([-q for q in v], fit_matched, s) for s in SHARES)
        sign = 1 if up >= down else -1
        rows.append((name if sign > 0 else "-" + name, [sign * p["quality"]["features"][name] for p in probes]))
    curves = {}
    for label, values in rows:
        curves[label] = [removed_share(values, matched, s) for s in SHARES]
        print("| %s | " % label + " | ".join("%.0f %%" % (100 * c) for c in curves[label]) + " |")
    score_curve = curves["**score**"]
    # A feature that removes as many failures as the score at any point.
    beaten = [l for l, c in curves.items() if l != "**score**" and any(a >= b for a, b in zip(c, score_curve))]
    print()
    print("At 10 %% rejected the score removes %.0f %% of the failures (target: at least 50 %%); over 5-30 %% its "
          "curve's mean is %.3f, the best single feature's %.3f%s"
          % (100 * score_curve[1], sum(score_curve) / len(SHARES),
             max(sum(c) for l, c in curves.items() if l != "**score**") / len(SHARES),
             "; above every feature at every point" if not beaten else
             "; matched or passed at some point by: %s" % ", ".join(beaten)))
    raw_matched = [p["matched"] for p in raw_forms]
    if raw_forms:
        raw_curve = [removed_share([p["quality"]["score"] for p in raw_forms], raw_matched, s) for s in SHARES]
        print()
        print("The same presses in the raw form (LIVESCAN_GetFPRawData, through the raw-data tone map): %d fail to "
              "match; rejecting the lowest-scored " % sum(1 for m in raw_matched if not m) +
              ", ".join("%d %% removes %.0f %%" % (round(100 * s), 100 * c) for s, c in zip(SHARES, raw_curve)) +
              " of them.")
    print()

    levels = load(args, "levels")
    lf = sorted({p["seed"] for p in levels})
    print("Degradations: %d fingers (seeds %d to %d), each degradation on one sensor a finger in turn; the "
          "median score at each level, the share of images raising the degradation's flag, and of those "
          "failing to match:" % (len(lf), lf[0], lf[-1]))
    print()
    print("| degradation (option) | " + " | ".join("level %d" % (i + 1) for i in range(5)) + " |")
    print("|---|" + "---|" * 5)
    option = {"dry": "--moisture -L:-L", "wet": "--moisture L:L", "light": "--pressure L:L", "off": "--shift L",
              "moved": "--motion L:L", "noise": "--noise L:L"}
    for axis, (values, _) in AXES.items():
        cells = []
        for i, level in enumerate(values):
            group = [p for p in levels if p["axis"] == axis and p["level_index"] == i]
            med = statistics.median(p["quality"]["score"] for p in group)
            flagged = sum(1 for p in group if p["quality"]["flags"] & AXIS_FLAG[axis]) / len(group)
            failing = sum(1 for p in group if not p["matched"]) / len(group)
            cells.append("L=%g: **%g**, flag %d %%, fail %d %%" % (level, med, round(100 * flagged),
                                                                  round(100 * failing)))
        print("| %s (%s) | " % (axis, option[axis]) + " | ".join(cells) + " |")
    print()
    ordinary = [p for p in probes if p["axis"] == "ordinary"]
    print("Flags: the share of images raising each, on the ordinary presses of the report set (%d) and on each "
          "degradation's two strongest levels:" % len(ordinary))
    print()
    print("| flag | ordinary | " + " | ".join(AXES) + " |")
    print("|---|---:|" + "---:|" * len(AXES))
    for bit, name in FLAG_NAMES.items():
        cells = ["%d %%" % round(100 * sum(1 for p in ordinary if p["quality"]["flags"] & bit) / len(ordinary))]
        for axis in AXES:
            group = [p for p in levels if p["axis"] == axis and p["level_index"] >= 3]
            cells.append("%d %%" % round(100 * sum(1 for p in group if p["quality"]["flags"] & bit) / len(group)))
        print("| %s | " % name + " | ".join(cells) + " |")
    print()
    print("Of the images at each degradation's two strongest levels that fail to match, the share raising its flag:")
    print()
    print("| " + " | ".join(AXES) + " |")
    print("|" + "---:|" * len(AXES))
    cells = []
    for axis in AXES:
        group = [p for p in levels if p["axis"] == axis and p["level_index"] >= 3 and not p["matched"]]
        flagged = sum(1 for p in group if p["quality"]["flags"] & AXIS_FLAG[axis])
        cells.append("%d %% of %d" % (round(100 * flagged / len(group)), len(group)) if group else "none fail")
    print("| " + " | ".join(cells) + " |")
    small = [p for p in levels if p["axis"] == "light" and p["level_index"] >= 3 and not p["matched"] and
             p["quality"]["features"]["view_area"] < SMALL_VIEW]
    if small:
        print()
        print("Of those pressed lightly on a small sensor's view (the FPC1011C's, %d), %d raise 'pressed lightly' and "
              "%d 'finger too small or off the sensor'" % (
                  len(small), sum(1 for p in small if p["quality"]["flags"] & 0x10),
                  sum(1 for p in small if p["quality"]["flags"] & 0x02)))
    return 0


def check(args):
    """The test suite's check on a few fingers of their own (seeds 3001 on):
    each degradation's strongest level scores below its mildest and raises
    its flag, the ordinary presses raise none, and the probes that fail to
    match score well below those that match. Exit status 1 on a miss."""
    if not evaluate_fingers.have_matcher():
        fail("libfprint's GObject bindings or Pillow are missing (libfprint-2-2 gir1.2-fprint-2.0 python3-gi "
             "python3-pil)", SKIP)
    # Its images anew, in a folder of its own: never those an older build made.
    args.set = "check"
    args.work = tempfile.mkdtemp(prefix="fit-quality-check-")
    try:
        collect(args)
        probes = load(args, "check")
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    missed = []
    for axis in AXES:
        mild = [p["quality"]["score"] for p in probes if p["axis"] == axis and p["level_index"] == 0]
        strong = [p for p in probes if p["axis"] == axis and p["level_index"] == len(AXES[axis][0]) - 1]
        raised = sum(1 for p in strong if p["quality"]["flags"] & AXIS_FLAG[axis]) / len(strong)
        median_mild, median_strong = statistics.median(mild), statistics.median(p["quality"]["score"] for p in strong)
        print("%-6s median score %5.1f at its mildest level, %5.1f at its strongest; flag raised on %3.0f %% there"
              % (axis, median_mild, median_strong, 100 * raised))
        if median_strong >= median_mild - 5:
            missed.append("%s: the median score falls only from %.1f to %.1f" % (axis, median_mild, median_strong))
        # A shift is drawn up to its value each way: some of those presses lie on the sensor.
        if raised < (0.25 if axis == "off" else 0.5):
            missed.append("%s: its flag on %.0f %% of the strongest level's images" % (axis, 100 * raised))
    ordinary = [p for p in probes if p["axis"] == "ordinary"]
    flagged = sum(1 for p in ordinary if p["quality"]["flags"]) / len(ordinary)
    failing = [p["quality"]["score"] for p in probes if not p["matched"]]
    matching = [p["quality"]["score"] for p in probes if p["matched"]]
    print("ordinary presses raising a flag: %.0f %%; median score of the probes that fail to match %.1f (%d), "
          "of those that match %.1f (%d)" % (100 * flagged, statistics.median(failing) if failing else 0, len(failing),
                                             statistics.median(matching), len(matching)))
    if flagged > 0.1:
        missed.append("%.0f %% of the ordinary presses raise a flag" % (100 * flagged))
    if failing and statistics.median(failing) >= statistics.median(matching) - 20:
        missed.append("the failing probes' median score is within 20 of the matching ones'")
    if missed:
        print("missed: " + "; ".join(missed))
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["collect", "fit", "report", "check"])
    parser.add_argument("--set", choices=sorted(SETS), default="fit")
    parser.add_argument("--work", default=os.path.join(HERE, "..", "build", "quality-fit"))
    parser.add_argument("--tool", default=os.path.join(HERE, "..", "build", "native", "livescan_capture"))
    parser.add_argument("--quality", default=os.path.join(HERE, "..", "build", "native", "livescan_quality"))
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--l2", type=float, default=1e-3, help="the score's ridge penalty")
    parser.add_argument("--flag-l2", type=float, default=1e-3, help="the flags' ridge penalty")
    parser.add_argument("--write", action="store_true", help="fit: write src/quality/quality_model.cpp")
    args = parser.parse_args()
    if args.command == "collect":
        return collect(args)
    if args.command == "fit":
        return fit(args)
    if args.command == "check":
        return check(args)
    return report(args)


if __name__ == "__main__":
    sys.exit(main())
