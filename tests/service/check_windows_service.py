#!/usr/bin/env python3
"""The service built for Windows, run under Wine over the capture port's
double (livescan_service_double.exe) or as livescan-service.exe on the
simulated-device DLL (--library, two readers in LIVESCAN_SIM): it takes its port,
says so, answers its own page's origin and refuses another's, streams the
preview, answers the SBI discovery, makes the forms through the image
library, holds its port against a second instance, and ends when told.

    check_windows_service.py EMULATOR PROGRAM [PROGRAM'S OPTION...]
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time


def exchange(port, request, limit=1 << 20, timeout=20):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request.encode("latin-1"))
        data = b""
        s.settimeout(timeout)
        while len(data) < limit:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
        return data


def request(method, path, port, origin=None, body=""):
    text = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
    if origin:
        text += f"Origin: {origin}\r\n"
    if body or method == "POST":
        text += f"Content-Length: {len(body)}\r\n"
    return text + "\r\n" + body


def status(answer):
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0


def body_of(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    if b"transfer-encoding: chunked" in head.lower():
        out, rest = b"", body
        while rest:
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line or b"0", 16)
            if size == 0:
                break
            out, rest = out + rest[:size], rest[size + 2:]
        return out
    return body


def start(emulator, program, options, work, port=None):
    arguments = [emulator, program] + options + ["--port", str(port or 0), "--port-file", "-", "--token-file",
                                                 "token"]
    return subprocess.Popen(arguments, cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def main():
    emulator, program, options = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAILED:", what)

    with tempfile.TemporaryDirectory() as work:
        service = start(emulator, program, options, work)
        line = service.stdout.readline()
        found = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not found:
            print("the service did not say where it listens:", line, service.stderr.read())
            return 1
        port = int(found.group(1))
        own = f"http://127.0.0.1:{port}"

        answer = exchange(port, request("GET", "/api/readers", port, own))
        check(status(answer) == 200, "the own page's origin is served")
        readers = json.loads(body_of(answer))["readers"]
        check(len(readers) == 2, "two readers listed")
        check(b"Cache-Control: no-store" in answer, "no-store")
        check(status(exchange(port, request("GET", "/api/readers", port, "https://evil.example"))) == 403,
              "another origin refused")
        check(status(exchange(port, request("GET", "/api/readers", port))) == 403, "no Origin refused")

        preview = exchange(port, request("GET", "/api/preview", port, own), limit=200000, timeout=10)
        check(preview.count(b"Content-Type: image/jpeg") >= 3, "preview frames")
        check(b"X-Quality: " in preview, "the preview's quality")

        answer = exchange(port, request("MOSIPDISC", "/device", port, own, '{"type":"Finger"}'))
        check(status(answer) == 200 and json.loads(body_of(answer))[0]["deviceStatus"] == "Ready", "SBI discovery")

        answer = exchange(port, request("POST", "/api/capture", port, own,
                                        '{"quality":30,"deadlineMs":20000,"formats":["png","wsq","jp2","iso"]}'))
        captured = json.loads(body_of(answer)) if status(answer) == 200 else {}
        check(captured.get("result") == "captured", "a capture")
        check(set(captured.get("images", {})) == {"png", "wsq", "jp2", "iso"} and not captured.get("formatErrors"),
              "every form made by the image library")

        # A second instance on the same port is refused the port.
        second = start(emulator, program, options, work, port)
        try:
            second.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            second.kill()
            second.communicate()
        check(second.returncode == 1, "a second instance cannot take the port")
        check(status(exchange(port, request("GET", "/api/info", port, own))) == 200, "the first still answers")

        if options:
            # livescan-service ends on Ctrl+C or a service stop, neither of
            # which reaches it here: it is ended, and its orderly end is the
            # double's to show (the same program around another port).
            service.kill()
            service.communicate()
        else:
            service.stdin.close()
            try:
                service.wait(timeout=30)
            except subprocess.TimeoutExpired:
                service.kill()
                failures.append("the service did not end when told")
            check(service.returncode == 0, "an orderly end")
    print("windows service checks:", "FAILED " + ", ".join(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
