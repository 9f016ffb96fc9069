#!/usr/bin/python3
"""Judges the simulator's synthetic fingers with a fingerprint matcher that
nobody here wrote: libfprint's virtual_image driver (NBIS minutiae detection,
bozorth3 matching, threshold 40).

For each finger (seeds FIRST .. FIRST + N - 1) the capture tool makes images
through the library's pipeline: impression 1 on each enrolment sensor, and
impressions 2 .. 1 + K on every sensor. Each finger is enrolled from its
impression 1 (the one image sent for each of the driver's five enrolment
stages, so that every comparison is one image against one image), and
every probe is compared with every enrolled finger of each enrolment sensor:
its own finger for the genuine score, all others for the impostor scores.

    tools/evaluate_fingers.py [--fingers N] [--impressions K] [--check] ...

Prints a table per sensor pair (genuine match rate and score range), the
false match rate with the highest impostor score and the comparisons that
gave the highest ones, and the minutiae counts per sensor with the share of
images whose count lies in the range of real prints (--minutiae). With
--check, exits 1 when a target is missed: genuine rate below --min-genuine
for any pair, any false match, an impostor score above --max-impostor, or
fewer images than --min-minutiae-share with counts in that range.
--scores FILE keeps every score, with the probe and its finger, as JSON.

Needs Debian's libfprint-2-2, gir1.2-fprint-2.0, python3-gi and
python3-pil; exits 77 (a skip, for ctest) when they are missing.
"""

import argparse
import base64
import concurrent.futures
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

SKIP = 77
THRESHOLD = 40   # libfprint's bozorth3 threshold for image devices

# name, capture tool --sensor, transport: one for each road through the
# library's image pipeline.
SENSORS = [
    ("256x360", "256x360", "hid"),
    ("fpc1011c", "fpc1011c", "storage"),
    ("400x302", "400x302", "proxy"),
    ("300x400@450", "300x400@450", "storage"),
]
ENROLMENT_SENSORS = ["256x360", "fpc1011c"]


# --- the matcher, in a worker process of its own ------------------------------
#
# libfprint logs every bozorth3 score ("score S/40") as a debug message and
# hands out only the verdict; the worker sends GLib's messages (stdout and
# stderr) to a file and reads the scores back. A fresh process per batch
# also keeps the device's overheating guard from ever tripping.

def worker(job):
    directory = tempfile.mkdtemp(prefix="evaluate-fingers-")
    socket_path = os.path.join(directory, "virtual-image.socket")
    log_path = os.path.join(directory, "log")
    os.environ["FP_VIRTUAL_IMAGE"] = socket_path
    os.environ["G_MESSAGES_DEBUG"] = "all"
    log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    results = os.fdopen(os.dup(1), "w")
    os.dup2(log, 1)
    os.dup2(log, 2)

    import socket
    import struct
    import gi
    gi.require_version("FPrint", "2.0")
    from gi.repository import FPrint, GLib
    from PIL import Image

    context = FPrint.Context()
    devices = [d for d in context.get_devices() if d.get_driver() == "virtual_image"]
    if not devices:
        raise SystemExit("libfprint has no virtual_image device")
    device = devices[0]
    device.open_sync()
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(socket_path)
    loop = GLib.MainContext.default()

    def send(path):
        image = Image.open(path).convert("L")
        connection.sendall(struct.pack("ii", image.width, image.height) + image.tobytes())

    def iterate_until(state, key):
        while key not in state:
            loop.iteration(True)

    def minutiae(print_):
        image = print_.props.image if print_ is not None else None
        return len(image.get_minutiae()) if image is not None else 0

    def enrol(paths):
        # One image for every stage, or a list of images taken in turn.
        if isinstance(paths, str):
            paths = [paths]
        state = {"steps": 0, "minutiae": 0}

        def progress(dev, steps, print_, *rest):
            state["steps"] = steps
            if print_ is not None:
                state["minutiae"] = minutiae(print_)

        def done(dev, result):
            try:
                state["print"] = dev.enroll_finish(result)
            except GLib.Error as e:
                state["error"] = str(e)
            state["done"] = True

        device.enroll(FPrint.Print.new(device), None, progress, (), done)
        for step in range(device.get_nr_enroll_stages()):
            send(paths[step % len(paths)])
            while state["steps"] <= step and "done" not in state:
                loop.iteration(True)
        iterate_until(state, "done")
        if "error" in state:
            return {"error": state["error"]}
        data = state["print"].serialize()
        return {"template": base64.b64encode(bytes(data)).decode(), "minutiae": state["minutiae"]}

    def scores_since(offset):
        with open(log_path, errors="replace") as f:
            f.seek(offset)
            return [int(s) for s in re.findall(r"score (-?\d+)/\d+", f.read())]

    def identify(path, gallery):
        """Bozorth3 scores of the probe against each print of the gallery,
        in order, up to and including the first match."""
        state = {}

        def done(dev, result):
            try:
                match, print_ = dev.identify_finish(result)
                state["minutiae"] = minutiae(print_)
            except GLib.Error as e:
                state["error"] = str(e)
            state["done"] = True

        offset = os.lseek(log, 0, os.SEEK_END)
        device.identify(gallery, None, None, None, done)
        send(path)
        iterate_until(state, "done")
        return scores_since(offset), state.get("minutiae", 0), state.get("error")

    out = {}
    if job["kind"] == "enrol":
        out["enrolled"] = [enrol(path) for path in job["images"]]
    elif job["kind"] == "pairs":
        # Each probe against one template of its own: every bozorth3 score
        # the comparison logged (one for each of the template's images, up
        # to the first that matches).
        pairs = []
        for path, template in job["pairs"]:
            found, count, error = identify(path, [FPrint.Print.deserialize(base64.b64decode(template))])
            pairs.append({"scores": found, "minutiae": count, "error": error})
        out["pairs"] = pairs
    else:
        templates = [FPrint.Print.deserialize(base64.b64decode(t)) for t in job["gallery"]]
        stages = device.get_nr_enroll_stages()
        probes = []
        for path in job["images"]:
            # Every template holds `stages` copies of one image's minutiae:
            # its score is the first of its group. A match ends the search,
            # so the search goes on after the matched template.
            scores, start, count, error = [], 0, 0, None
            while start < len(templates):
                found, count, error = identify(path, templates[start:])
                if error is not None:
                    break
                at, matched = 0, False
                for j in range(start, len(templates)):
                    if at >= len(found):
                        error = "fewer scores than templates"
                        break
                    scores.append(found[at])
                    if found[at] >= THRESHOLD:
                        start, matched = j + 1, True
                        break
                    at += stages
                if not matched:
                    break
            probes.append({"scores": scores, "minutiae": count, "error": error})
        out["probes"] = probes
    connection.close()
    device.close_sync()
    results.write(json.dumps(out))
    results.close()
    shutil.rmtree(directory, ignore_errors=True)


def run_worker(job):
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker"], input=json.dumps(job),
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("worker failed: " + done.stderr[-2000:])
    return json.loads(done.stdout)


# --- the evaluation -------------------------------------------------------------

def have_matcher():
    probe = subprocess.run([sys.executable, "-c",
                            "import gi; gi.require_version('FPrint', '2.0'); from gi.repository import FPrint; "
                            "import PIL"], capture_output=True)
    return probe.returncode == 0


def capture(tool, work, seed, sensor, count, extra):
    name, option, transport = sensor
    stem = os.path.join(work, "finger%d-%s" % (seed, re.sub(r"[^0-9a-z]", "_", name)))
    command = [tool, "--sensor", option, "--transport", transport, "--seed", str(seed), "-n", str(count),
               "-q", "-o", stem + ".bmp"] + extra
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    return [stem + ".bmp"] if count == 1 else ["%s-%d.bmp" % (stem, i) for i in range(1, count + 1)]


def spread(values):
    if not values:
        return "-"
    return "%d-%d" % (min(values), max(values))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.path.join(here, "..", "build", "native", "livescan_capture"),
                        help="the native capture tool (default: build/native/livescan_capture)")
    parser.add_argument("--fingers", type=int, default=50, help="fingers to judge (default 50)")
    parser.add_argument("--first-seed", type=int, default=1, help="seed of the first finger (default 1)")
    parser.add_argument("--impressions", type=int, default=2,
                        help="probe impressions per finger and sensor (default 2)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="worker processes")
    parser.add_argument("--work", help="keep the images in this directory")
    parser.add_argument("--tool-option", action="append", default=[],
                        help="passed on to every capture (e.g. --tool-option=--distortion=0)")
    parser.add_argument("--enrolment-sensors", default=",".join(ENROLMENT_SENSORS),
                        help="sensors to enrol on (default %(default)s)")
    parser.add_argument("--probe-sensors", default=",".join(s[0] for s in SENSORS),
                        help="sensors to probe with (default %(default)s)")
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    parser.add_argument("--min-genuine", type=float, default=0.95)
    parser.add_argument("--max-impostor", type=int, default=29)
    parser.add_argument("--minutiae", default="20:60",
                        help="minutiae counts of real prints of this area, LOW:HIGH (default %(default)s)")
    parser.add_argument("--min-minutiae-share", type=float, default=0.8,
                        help="share of images whose count should lie in --minutiae (default %(default)s)")
    parser.add_argument("--scores", help="write every score to this JSON file")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        worker(json.load(sys.stdin))
        return 0
    if not have_matcher():
        print("evaluate_fingers: libfprint's GObject bindings or Pillow are missing "
              "(libfprint-2-2 gir1.2-fprint-2.0 python3-gi python3-pil)", file=sys.stderr)
        return SKIP
    if not os.access(args.tool, os.X_OK):
        print("evaluate_fingers: no capture tool at %s" % args.tool, file=sys.stderr)
        return 2

    names = [s[0] for s in SENSORS]
    enrolment_sensors = [n for n in args.enrolment_sensors.split(",") if n]
    sensors = [s for s in SENSORS if s[0] in args.probe_sensors.split(",") or s[0] in enrolment_sensors]
    unknown = [n for n in enrolment_sensors + args.probe_sensors.split(",") if n not in names]
    if unknown or not enrolment_sensors:
        print("evaluate_fingers: unknown sensor %s (sensors: %s)" % (",".join(unknown), ",".join(names)),
              file=sys.stderr)
        return 2
    probe_sensors = [s for s in SENSORS if s[0] in args.probe_sensors.split(",")]
    try:
        args.minutiae = tuple(int(v) for v in args.minutiae.split(":"))
        if len(args.minutiae) != 2 or args.minutiae[0] > args.minutiae[1]:
            raise ValueError
    except ValueError:
        print("evaluate_fingers: --minutiae takes LOW:HIGH", file=sys.stderr)
        return 2

    work = args.work or tempfile.mkdtemp(prefix="evaluate-fingers-")
    os.makedirs(work, exist_ok=True)
    try:
        return evaluate(args, work, enrolment_sensors, sensors, probe_sensors)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def evaluate(args, work, enrolment_sensors, sensors, probe_sensors):
    seeds = list(range(args.first_seed, args.first_seed + args.fingers))
    jobs = max(1, args.jobs)
    pool = concurrent.futures.ThreadPoolExecutor(jobs)

    # Images: impression 1 and the probes 2 .. 1 + K in one run per sensor.
    count = 1 + args.impressions
    runs = {(seed, sensor[0]): pool.submit(capture, args.tool, work, seed, sensor, count, args.tool_option)
            for seed in seeds for sensor in sensors}
    images = {key: future.result() for key, future in runs.items()}

    def batches(items, size):
        return [items[i:i + size] for i in range(0, len(items), size)]

    # Enrolment, impression 1 of each finger on each enrolment sensor.
    gallery, enrol_minutiae = {}, {}
    for name in enrolment_sensors:
        paths = [images[(seed, name)][0] for seed in seeds]
        parts = [pool.submit(run_worker, {"kind": "enrol", "images": batch}) for batch in batches(paths, 10)]
        enrolled = [e for part in parts for e in part.result()["enrolled"]]
        failed = [seed for seed, e in zip(seeds, enrolled) if "error" in e]
        if failed:
            print("enrolment failed on %s for seeds %s" % (name, failed))
        gallery[name] = [(seed, e) for seed, e in zip(seeds, enrolled) if "error" not in e]
        enrol_minutiae[name] = [e["minutiae"] for _, e in gallery[name]]

    # Probes against each enrolment sensor's gallery.
    table = {}
    probe_minutiae = {sensor[0]: [] for sensor in probe_sensors}
    impostor_scores, false_matches, errors = [], [], []
    impostors, genuines = [], []  # (score, probe, finger enrolled, enrolment sensor) for --scores
    for enrolled_on in enrolment_sensors:
        templates = [e["template"] for _, e in gallery[enrolled_on]]
        owners = [seed for seed, _ in gallery[enrolled_on]]
        for sensor in probe_sensors:
            name = sensor[0]
            probes = [(seed, path) for seed in seeds for path in images[(seed, name)][1:]]
            parts = [(batch, pool.submit(run_worker, {"kind": "probe", "images": [p for _, p in batch],
                                                      "gallery": templates}))
                     for batch in batches(probes, 12)]
            genuine = []
            trials = 0
            for batch, part in parts:
                for (seed, path), result in zip(batch, part.result()["probes"]):
                    if enrolled_on == enrolment_sensors[0]:
                        probe_minutiae[name].append(result["minutiae"])
                    if result["error"]:
                        errors.append("%s: %s" % (path, result["error"]))
                    scores = result["scores"]
                    for owner, score in zip(owners, scores):
                        if owner == seed:
                            continue
                        impostor_scores.append(score)
                        impostors.append((score, os.path.basename(path), owner, enrolled_on))
                        if score >= THRESHOLD:
                            false_matches.append("%s against finger %d enrolled on %s: %d"
                                                 % (os.path.basename(path), owner, enrolled_on, score))
                    if seed in owners:
                        trials += 1
                        at = owners.index(seed)
                        if at < len(scores):
                            genuine.append(scores[at])
                            genuines.append((scores[at], os.path.basename(path), seed, enrolled_on))
            table[(enrolled_on, name)] = (trials, genuine)
    pool.shutdown()

    # The report.
    print("Synthetic fingers judged by libfprint (virtual_image: NBIS minutiae, bozorth3, threshold %d)" % THRESHOLD)
    print("%d fingers (seeds %d-%d); enrolment from impression 1, probes impressions 2-%d%s"
          % (len(seeds), seeds[0], seeds[-1], count, "; images in " + work if args.work else ""))
    print()
    print("| enrolled on | probe sensor | genuine matches | rate | genuine scores |")
    print("|---|---|---:|---:|---|")
    missed = []
    for (enrolled_on, name), (trials, genuine) in table.items():
        matches = sum(1 for s in genuine if s >= THRESHOLD)
        rate = matches / trials if trials else 0.0
        if rate < args.min_genuine:
            missed.append("genuine rate %.1f%% for %s enrolment, %s probes" % (100 * rate, enrolled_on, name))
        print("| %s | %s | %d / %d | %.1f%% | %s |" % (enrolled_on, name, matches, trials, 100 * rate, spread(genuine)))
    print()
    highest = max(impostor_scores) if impostor_scores else 0
    print("Impostor comparisons: %d, false matches: %d (rate %.4f%%), highest impostor score %d"
          % (len(impostor_scores), len(false_matches),
             100.0 * len(false_matches) / max(1, len(impostor_scores)), highest))
    if impostor_scores:
        ordered = sorted(impostor_scores)
        print("Impostor scores: median %d, 99th percentile %d" % (statistics.median(ordered),
                                                                   ordered[int(0.99 * (len(ordered) - 1))]))
    for line in false_matches[:20]:
        print("  false match: " + line)
    if not false_matches:
        for score, probe, owner, enrolled_on in sorted(impostors, reverse=True)[:3]:
            print("  highest: %s against finger %d enrolled on %s: %d" % (probe, owner, enrolled_on, score))
    if false_matches:
        missed.append("%d false matches" % len(false_matches))
    if highest > args.max_impostor:
        missed.append("highest impostor score %d above %d" % (highest, args.max_impostor))
    print()
    print("| sensor | minutiae (enrolment) | minutiae (probes): min / median / max |")
    print("|---|---|---|")
    for sensor in probe_sensors:
        name = sensor[0]
        m = probe_minutiae[name]
        e = enrol_minutiae.get(name, [])
        print("| %s | %s | %s |" % (name, "%d / %d / %d" % (min(e), statistics.median(e), max(e)) if e else "-",
                                   "%d / %d / %d" % (min(m), statistics.median(m), max(m)) if m else "-"))
    counts = [m for values in probe_minutiae.values() for m in values]
    counts += [m for values in enrol_minutiae.values() for m in values]
    low, high = args.minutiae
    share = sum(1 for m in counts if low <= m <= high) / max(1, len(counts))
    print()
    print("Images with %d to %d minutiae: %d of %d (%.1f%%)"
          % (low, high, sum(1 for m in counts if low <= m <= high), len(counts), 100 * share))
    if share < args.min_minutiae_share:
        missed.append("%.1f%% of the images with %d to %d minutiae, below %.1f%%"
                      % (100 * share, low, high, 100 * args.min_minutiae_share))
    if args.scores:
        with open(args.scores, "w") as f:
            json.dump({"genuine": genuines, "impostor": impostors, "probe_minutiae": probe_minutiae,
                       "enrolment_minutiae": enrol_minutiae}, f)
    for line in errors[:10]:
        print("error: " + line)
    if errors:
        missed.append("%d probes failed" % len(errors))
    if args.check and missed:
        print()
        print("targets missed: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
