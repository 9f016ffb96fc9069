#!/usr/bin/env python3
"""Writes a folder into a zip the same way every time.

    write_zip.py ROOT FOLDER ZIP

puts ROOT/FOLDER and everything below it into ZIP under the name FOLDER/...:
entries sorted by name, every file dated the same (the time of the last
commit, or SOURCE_DATE_EPOCH when set), programs and scripts marked
executable, the rest read-only for others, so that two builds of the same
commit give the same zip, byte for byte, where the binaries are the same.
"""
import os
import subprocess
import sys
import time
import zipfile


def archive_time(root):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        try:
            epoch = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "log", "-1",
                                    "--format=%ct"], capture_output=True, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            epoch = ""
    seconds = int(epoch) if epoch else int(time.time())
    # A zip's dates begin in 1980.
    return time.gmtime(max(seconds, 315532800))[:6]


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: write_zip.py ROOT FOLDER ZIP")
    root, folder, target = sys.argv[1:]
    date = archive_time(root)
    entries = []
    for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
        subdirectories.sort()
        relative = os.path.relpath(directory, root).replace(os.sep, "/")
        entries.append((relative + "/", None))
        entries.extend((relative + "/" + f, os.path.join(directory, f)) for f in sorted(files))
    entries.sort(key=lambda e: e[0])
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=date)
            info.create_system = 3  # Unix: the permission bits below are read
            if path is None:
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
                continue
            executable = name.endswith((".exe", ".dll", ".sh"))
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(partial, target)


if __name__ == "__main__":
    main()
