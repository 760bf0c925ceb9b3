#!/usr/bin/python3
"""A private session bus with an unlocked gnome-keyring (Secret Service only), without a display.

HOME and XDG_RUNTIME_DIR of the daemons are folders in --dir. Prints {"address": ...} once a probe
secret can be stored and read back.
"""
import os
import subprocess
import sys
import time

import harness_common as hc

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def main():
    p = hc.service_parser()
    p.add_argument("--password", default="harness")
    args = hc.start_service(p)
    d = args.dir
    home, run = os.path.join(d, "home"), os.path.join(d, "run")
    for f in (home, run):
        os.makedirs(f, mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(d, "keyring.log"), "ab")

    def stopper(proc):
        def stop():
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(3)
                except subprocess.TimeoutExpired:
                    proc.kill()
        return stop

    # no service folders: nothing may be started by activation behind the harness's back
    conf = os.path.join(d, "bus.conf")
    with open(conf, "w") as f:
        f.write(BUS_CONFIG.format(path=os.path.join(run, "bus")))
    bus = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile", "--print-address=1"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, env=env,
                           preexec_fn=hc.child_preexec)
    hc.on_exit(stopper(bus))
    address = bus.stdout.readline().decode().strip()
    if not address:
        sys.stderr.write("dbus-daemon gave no address\n")
        hc.shutdown(1)
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=log, stderr=log, env=env,
                               preexec_fn=hc.child_preexec)
    hc.on_exit(stopper(keyring))  # runs before the bus is stopped
    keyring.stdin.write(args.password.encode())
    keyring.stdin.close()

    deadline = time.monotonic() + 15
    while True:
        owner = subprocess.run(["dbus-send", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"], env=env, capture_output=True, timeout=10)
        if b"true" not in owner.stdout:
            if time.monotonic() > deadline or keyring.poll() is not None:
                sys.stderr.write("the keyring never took its bus name\n")
                hc.shutdown(1)
            time.sleep(0.02)
            continue
        store = subprocess.run(["secret-tool", "store", "--label=harness probe", "velomir-harness", "probe"],
                               input=b"probe", env=env, capture_output=True, timeout=10)
        look = subprocess.run(["secret-tool", "lookup", "velomir-harness", "probe"], env=env,
                              capture_output=True, timeout=10)
        if store.returncode == 0 and look.stdout == b"probe":
            subprocess.run(["secret-tool", "clear", "velomir-harness", "probe"], env=env, capture_output=True)
            break
        if time.monotonic() > deadline or keyring.poll() is not None:
            sys.stderr.write("keyring not usable: " + (store.stderr + look.stderr).decode(errors="replace"))
            hc.shutdown(1)
        time.sleep(0.05)
    hc.ready({"address": address, "home": home, "runtime_dir": run, "dir": d, "pids": [bus.pid, keyring.pid]})
    while bus.poll() is None and keyring.poll() is None:
        time.sleep(0.2)
    if not hc._done:
        sys.stderr.write("a keyring daemon ended by itself\n")
        hc.shutdown(1)
    hc.wait_forever()


if __name__ == "__main__":
    main()
