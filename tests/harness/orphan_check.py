#!/usr/bin/python3
"""Checks that a harness script stops by itself when its parent is killed (SIGKILL, no clean-up).

Usage: orphan_check.py SCRIPT [ARGS...]. A middle process starts SCRIPT with --dir and a stdin
pipe, reports the ready line and sleeps; this process kills it and prints whether, within a few
seconds, the script ended, its listening port closed, the server pid (if any) is gone and its folder
was removed.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

MIDDLE = r"""
import subprocess, sys, time
p = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
print(p.stdout.readline().decode().strip() + "\n" + str(p.pid), flush=True)
time.sleep(3600)
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:  # a zombie is dead for this purpose
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


def port_open(host, port):
    """Open only if a listener answers three times in a row (a TCP self-connect does not count)."""
    for _ in range(3):
        try:
            with socket.create_connection((host, port), timeout=0.2) as s:
                if s.getsockname() == s.getpeername():
                    return False
        except OSError:
            return False
        time.sleep(0.05)
    return True


def main():
    base = tempfile.mkdtemp(prefix="velomir-orphan-")
    os.chmod(base, 0o755)
    d = os.path.join(base, "server")
    argv = [sys.executable, "-B", os.path.join(HERE, sys.argv[1]), "--dir", d, "--remove-dir", *sys.argv[2:]]
    middle = subprocess.Popen([sys.executable, "-B", "-c", MIDDLE, *argv], stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL)
    ready = json.loads(middle.stdout.readline())
    script_pid = int(middle.stdout.readline())
    host = ready.get("host", "127.0.0.1")
    port = ready.get("port") or ready.get("imap")
    server_pids = ready.get("pids", []) + ([ready["pid"]] if "pid" in ready else [])
    before = {"port_open": port_open(host, port) if port else None}
    middle.kill()
    middle.wait()
    deadline = time.monotonic() + 8
    while time.monotonic() < deadline:
        if not alive(script_pid) and not any(alive(p) for p in server_pids):
            break
        time.sleep(0.05)
    result = {"port_open_before": before["port_open"],
              "script_ended": not alive(script_pid),
              "servers_ended": not any(alive(p) for p in server_pids) if server_pids else None,
              "port_closed": not port_open(host, port) if port else None,
              "dir_removed": not os.path.exists(d)}
    shutil.rmtree(base, ignore_errors=True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
