#!/usr/bin/env python3
"""Holds the library's error texts and description against Python's codecs.

Runs dump_texts (through an emulator such as wine when one is given) and
compares every byte it reports with bytes built here from the Unicode text:
the GBK form with Python's 'gbk' codec, the UTF-16LE form with 'utf-16-le'.

    check_texts.py [--emulator "PROGRAM [ARGUMENT...]"] DUMP_TEXTS
"""

import argparse
import shlex
import subprocess
import sys

BUFFER_BYTES = 160
SENTINEL = 0xCC
ERROR_TEXT_BYTES = 54
DESCRIPTION_BYTES = 77

SUCCEEDED = "操作已经成功地完成啦！"
RESERVED = "系统保留用的错误码！"
UNSUPPORTED = "不支持的，或非法的错误号"
SENTENCES = {
    -1: "参数错误，给定函数的参数有错误",
    -2: "内存不足，没有分配到足够的内存",
    -3: "功能未实现，或是不支持的函数",
    -4: "检测不到设备存在，或设备已经断开",
    -5: "设备没有初始化",
    -9: "其它的错误，请与管理员联系",
}

ERROR_CODES = [0, 1, 5, 2147483647, -1, -2, -3, -4, -5, -6, -7, -8, -9,
               -10, -11, -55, -99, -100, -101, -1000, -2147483648]

ORGANISATION = "583920174"
KIND = "指纹采集器"
BRAND = "青岚星"
MODEL = "QMR528P"


def expected_error(code):
    if code >= 0:
        return "%d: %s" % (code, SUCCEEDED), 1
    if -100 <= code <= -10:
        return "%d: %s" % (code, RESERVED), 1
    if code in SENTENCES:
        return "%d: %s！" % (code, SENTENCES[code]), 1
    return "%d: %s！" % (code, UNSUPPORTED), -6


def field(info, start, size):
    raw = info[start:start + size]
    end = raw.find(b"\0")
    return raw if end < 0 else raw[:end]


def built_description(info):
    """The 47 bytes the library builds before converting."""
    serial = field(info, 10, 7) + field(info, 26, 4)
    return (b"\x10" + ORGANISATION.encode("ascii") + serial.ljust(11, b"\0") + b"," +
            KIND.encode("gbk") + b"," + BRAND.encode("gbk") + MODEL.encode("ascii") + b"\0")


def padded(data):
    return data + bytes([SENTINEL]) * (BUFFER_BYTES - len(data))


# (DeviceInfo bytes, the converted text, the GBK left behind it unconverted)
DESCRIPTIONS = [
    (b"", ORGANISATION, ",指纹采集器,青岚星QMR528P"),
    (bytes(10) + b"1234567" + b"z" * 9 + b"ABCD" + b"y" * 34,
     "5839201741234567ABCD,指纹采集器,青岚星QMR528P", ""),
    (bytes(10) + b"123\0" + bytes(12) + b"ABCD", "583920174123ABCD", "岚星QMR528P"),
    # A character split across the two fields joins up again.
    (bytes(10) + "1234序".encode("gbk") + b"\xc1" + bytes(9) + b"\xd0ABC",
     "5839201741234序列ABC,指纹采集器,青岚星QMR528P", ""),
    # GBK beyond GB2312; a full first field joined to a short second one.
    (bytes(10) + "丂亐123".encode("gbk") + bytes(9) + "镕".encode("gbk"),
     "583920174丂亐123镕", "青岚星QMR528P"),
]

# Serial bytes that are no valid GBK: what they become is the system's
# choice, but the description may not grow past its 77 bytes and its fixed
# end stays whole.
ADVERSARIAL = [
    bytes(10) + b"\xff" * 7 + b"\xff" * 9 + b"\x81" * 4,
    bytes(10) + b"\x81\x30\xa1\x40\xfe\xff\x81" + b"\xff" * 9 + b"\x7f\x81\x80\x81",
]


def run(program, emulator, arguments):
    command = shlex.split(emulator) + [program] + arguments
    done = subprocess.run(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120)
    if done.returncode != 0:
        raise SystemExit("%s exited with %d" % (" ".join(command[:2]), done.returncode))
    lines = {}
    for line in done.stdout.decode("ascii").splitlines():
        parts = line.split()
        if len(parts) == 3:
            lines[parts[0]] = (int(parts[1]), bytes.fromhex(parts[2]))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", default="")
    parser.add_argument("program")
    options = parser.parse_args()

    arguments = ["error=%d" % code for code in ERROR_CODES]
    arguments += ["desc=" + info.hex() for info, _, _ in DESCRIPTIONS]
    arguments += ["desc=" + info.hex() for info in ADVERSARIAL]
    output = run(options.program, options.emulator, arguments)

    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    for code in ERROR_CODES:
        key = "error=%d" % code
        if key not in output:
            failures.append("%s: no output" % key)
            continue
        result, data = output[key]
        text, expected_result = expected_error(code)
        # The library's GBK is what Python's codec makes of the same text.
        gbk = text.encode("gbk")
        check(len(gbk) + 1 <= ERROR_TEXT_BYTES, "%s: GBK form too long" % key)
        wide = (text + "\0").encode("utf-16-le")
        check(result == expected_result, "%s: result %d, expected %d" % (key, result, expected_result))
        check(len(wide) <= ERROR_TEXT_BYTES, "%s: %d bytes" % (key, len(wide)))
        check(data == padded(wide), "%s: bytes %s, expected %s" % (key, data.hex(), padded(wide).hex()))

    for info, text, left in DESCRIPTIONS:
        key = "desc=" + info.hex()
        if key not in output:
            failures.append("%s: no output" % key)
            continue
        result, data = output[key]
        built = built_description(info.ljust(128, b"\0"))
        # Independently of the literal above: the GBK up to its first zero,
        # decoded by Python, is the text the conversion must give.
        converted_gbk = built[1:built.index(b"\0", 1)]
        check(converted_gbk.decode("gbk") == text, "%s: case text is not the GBK built" % key)
        wide = (text + "\0").encode("utf-16-le")
        end = 1 + len(wide)
        check(end <= DESCRIPTION_BYTES, "%s: %d bytes" % (key, end))
        expected = padded(b"\x10" + wide + built[end:])
        check(result == 1, "%s: result %d" % (key, result))
        check(data == expected, "%s: bytes %s, expected %s" % (key, data.hex(), expected.hex()))
        behind = data[end:len(built) - 1]
        check(behind.decode("gbk", errors="replace") == left,
              "%s: left behind %r, expected %r" % (key, behind.decode("gbk", errors="replace"), left))

    fixed_end = (KIND + "," + BRAND + MODEL + "\0").encode("utf-16-le")
    for info in ADVERSARIAL:
        key = "desc=" + info.hex()
        if key not in output:
            failures.append("%s: no output" % key)
            continue
        result, data = output[key]
        touched = max((i + 1 for i, b in enumerate(data) if b != SENTINEL), default=0)
        check(result == 1, "%s: result %d" % (key, result))
        check(touched <= DESCRIPTION_BYTES, "%s: %d bytes written" % (key, touched))
        check(data[0] == 0x10, "%s: lead byte %02x" % (key, data[0]))
        units = data[1:DESCRIPTION_BYTES]
        terminator = next((i for i in range(0, len(units) - 1, 2) if units[i:i + 2] == b"\0\0"), -1)
        check(terminator >= 0, "%s: no terminator within the description" % key)
        if terminator >= 0:
            check(units[:terminator + 2].endswith(fixed_end), "%s: fixed end not whole" % key)
            check(units[:18] == ORGANISATION.encode("utf-16-le"), "%s: organisation code" % key)

    for failure in failures:
        print("FAIL", failure)
    print("%d error codes, %d descriptions checked, %d failures" %
          (len(ERROR_CODES), len(DESCRIPTIONS) + len(ADVERSARIAL), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
