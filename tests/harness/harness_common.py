"""Shared pieces of the harness scripts: parent watch, free ports, the ready line, the test CA.

Every script prints exactly one JSON line on standard output when it is ready and then runs
until its standard input reaches end of file, its parent goes away, or it gets SIGTERM.
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
_cleanups = []
_lock = threading.Lock()
_done = False


def set_pdeathsig(sig=signal.SIGTERM):
    _libc.prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0)


def child_preexec():
    """For subprocess.Popen(preexec_fn=...): the child dies with this script."""
    set_pdeathsig(signal.SIGTERM)
    os.setsid()


def stop_group(proc, grace=0.0):
    """Ends a child started with child_preexec and every process of its group (SIGKILL after grace)."""
    if grace and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait()


def remove_tree(path):
    """rmtree that wins against a thread still writing into the folder."""
    for _ in range(20):
        shutil.rmtree(path, ignore_errors=True)
        if not os.path.exists(path):
            return
        time.sleep(0.02)


def on_exit(fn):
    _cleanups.append(fn)


def shutdown(code=0):
    global _done
    with _lock:
        if _done:
            return
        _done = True
        for fn in reversed(_cleanups):
            try:
                fn()
            except Exception as e:  # cleanup must go on
                print(f"cleanup failed: {e}", file=sys.stderr)
    sys.stderr.flush()
    os._exit(code)


def watch_parent():
    """Ends the script (running the cleanups) when the parent dies or closes our stdin."""
    # No PDEATHSIG here: it fires when the parent's forking thread ends, not the parent process.
    parent = os.getppid()
    if parent == 1:
        shutdown(1)
    signal.signal(signal.SIGTERM, lambda *_: shutdown(0))
    signal.signal(signal.SIGINT, lambda *_: shutdown(0))

    def stdin_eof():
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        shutdown(0)

    def poll_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        shutdown(0)

    if not sys.stdin.isatty():
        threading.Thread(target=stdin_eof, daemon=True).start()
    threading.Thread(target=poll_parent, daemon=True).start()


def service_parser(description=None):
    """A service's arguments: --dir, the folder it works in, and --remove-dir."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--dir", required=True)
    p.add_argument("--remove-dir", action="store_true", help="delete --dir when stopping")
    return p


def start_service(parser):
    """Parses the arguments, makes the folder and ties the script's life to its parent's."""
    args = parser.parse_args()
    args.dir = os.path.abspath(args.dir)
    os.makedirs(args.dir, exist_ok=True)
    watch_parent()
    if args.remove_dir:
        on_exit(lambda: remove_tree(args.dir))
    return args


def ready(info):
    sys.stdout.write(json.dumps(info) + "\n")
    sys.stdout.flush()


def free_ports(host, n):
    """n distinct ports free right now on host (the caller retries if one is taken meanwhile)."""
    socks, ports = [], []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((host, 0))
        socks.append(s)
        ports.append(s.getsockname()[1])
    for s in socks:
        s.close()
    return ports


def wait_forever():
    while True:
        time.sleep(3600)


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder):
    """A CA and a server certificate for 127.0.0.1, 127.0.0.2 and localhost. Returns the paths."""
    os.makedirs(folder, exist_ok=True)
    paths = {k: os.path.join(folder, k + ".pem") for k in ("ca", "ca-key", "server", "server-key")}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName = IP:127.0.0.1, IP:127.0.0.2, DNS:localhost\n"
                "basicConstraints = critical, CA:FALSE\n"
                "keyUsage = critical, digitalSignature, keyEncipherment\n"
                "extendedKeyUsage = serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "30",
             "-subj", "/CN=Velomir Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    _openssl("req", *ec, "-keyout", "server-key.pem", "-out", "server.csr",
             "-subj", "/CN=localhost", cwd=folder)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
             "-CAcreateserial", "-out", "server.pem", "-days", "30", "-extfile", "server.ext", cwd=folder)
    for p in paths.values():
        os.chmod(p, 0o644)
    return paths


def tls_paths(args_ca_dir, folder):
    """The CA files of --ca-dir when given, else a CA made in folder."""
    return make_ca(args_ca_dir or os.path.join(folder, "ca"))


def hold(root, keep=False):
    """Owns the process's harness folder: makes the CA in it and removes it at the end.

    A line "now" on stdin removes it at once; a bare end of file (the parent died) waits a moment
    so the other scripts can stop their servers first.
    """
    remove = (lambda: None) if keep else (lambda: shutil.rmtree(root, ignore_errors=True))
    signal.signal(signal.SIGTERM, lambda *_: (remove(), os._exit(0)))
    parent = os.getppid()
    ready(make_ca(os.path.join(root, "ca")))

    def poll_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        time.sleep(3)
        remove()
        os._exit(0)
    threading.Thread(target=poll_parent, daemon=True).start()
    try:
        line = sys.stdin.readline()
    except (OSError, ValueError):
        line = ""
    if line.strip() != "now":
        time.sleep(3)
    remove()
    time.sleep(0.5)
    remove()


if __name__ == "__main__":
    # make-ca DIR: the test CA (also by hand); hold DIR: the C++ harness's folder keeper.
    if len(sys.argv) == 3 and sys.argv[1] == "make-ca":
        ready(make_ca(sys.argv[2]))
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "hold":
        hold(sys.argv[2], keep=sys.argv[3:] == ["--keep"])
    else:
        print("usage: harness_common.py make-ca DIR | hold DIR [--keep]", file=sys.stderr)
        sys.exit(2)
