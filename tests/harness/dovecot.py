#!/usr/bin/python3
"""Runs a private Dovecot (IMAP, implicit-TLS IMAP, ManageSieve, LMTP, submission) on free loopback ports.

Every file lives in --dir. Prints one JSON line when a greeting with [CAPABILITY] arrives,
then runs until stdin closes, the parent dies or SIGTERM. A user is a file DIR/users/NAME holding
"NAME:{PLAIN}password::::::".
"""
import os
import pwd
import grp
import shutil
import socket
import subprocess
import sys
import time

import harness_common as hc

CONFIG = """\
# Written by the test harness; settings given again later in the file win.
listen = {address}
base_dir = {dir}/run
state_dir = {dir}/state
log_path = {dir}/dovecot.log
info_log_path = {dir}/dovecot.log
instance_name = velomir-{port_imap}
protocols = imap sieve{lmtp_proto}
default_internal_user = dovecot
default_login_user = dovenull
first_valid_uid = 1
mail_uid = nobody
mail_gid = nogroup
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_dh = <{dh}
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
login_trusted_networks =
# one file a user: a single file is re-read at most once a second, so a user added just now could be unknown
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {dir}/users/%u
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={dir}/mail/%n
}}
mail_location = maildir:~/Maildir
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Drafts {{
    special_use = \\Drafts
    auto = subscribe
  }}
  mailbox Sent {{
    special_use = \\Sent
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \\Trash
    auto = subscribe
  }}
  mailbox Junk {{
    special_use = \\Junk
    auto = subscribe
  }}
  mailbox Archive {{
    special_use = \\Archive
    auto = subscribe
  }}
}}
service imap-login {{
  inet_listener imap {{
    address = {address}
    port = {port_imap}
  }}
  inet_listener imaps {{
    address = {address}
    port = {port_imaps}
    ssl = yes
  }}
}}
service managesieve-login {{
  inet_listener sieve {{
    address = {address}
    port = {port_sieve}
  }}
}}
service lmtp {{
  inet_listener lmtp {{
    address = {address}
    port = {port_lmtp}
  }}
}}
service anvil {{
  chroot =
}}
protocol lmtp {{
  mail_plugins = $mail_plugins sieve
}}
plugin {{
  sieve = file:~/sieve;active=~/.dovecot.sieve
}}
"""

# Submission (RFC 6409) relaying every message to a local SMTP server; needs dovecot-submissiond.
SUBMISSION = """\
protocols = $protocols submission
hostname = velomir-submission
submission_relay_host = {address}
submission_relay_port = {relay_port}
submission_relay_trusted = yes
submission_relay_ssl = no
service submission-login {{
  inet_listener submission {{
    address = {address}
    port = {port_submission}
  }}
}}
"""

TLS_REQUIRED = """\
# TLS before any authentication, on every listener.
ssl = required
disable_plaintext_auth = yes
"""


def greeting(host, port, timeout=0.5):
    with socket.create_connection((host, port), timeout=timeout) as s:
        data = b""
        while b"\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode("latin-1")


def write_config(args, paths, ports):
    text = CONFIG.format(address=args.address, dir=args.dir, cert=paths["server"], key=paths["server-key"],
                         dh=os.path.join(args.dir, "dh.pem"), lmtp_proto=" lmtp" if args.lmtp else "",
                         port_imap=ports[0], port_imaps=ports[1], port_sieve=ports[2], port_lmtp=ports[3])
    if args.submission_relay:
        text += SUBMISSION.format(address=args.address, relay_port=args.submission_relay, port_submission=ports[4])
    if args.no_plaintext_auth:
        text += "disable_plaintext_auth = yes\n"
    if args.tls_required:
        text += TLS_REQUIRED
    for extra in args.extra or []:
        with open(extra) as f:
            text += "# appended from " + os.path.basename(extra) + "\n" + f.read() + "\n"
    conf = os.path.join(args.dir, "dovecot.conf")
    with open(conf, "w") as f:
        f.write(text)
    return conf


def start(args):
    os.makedirs(args.dir, exist_ok=True)
    os.chmod(args.dir, 0o755)
    paths = hc.tls_paths(args.ca_dir, args.dir)
    for p in (paths["server"], paths["server-key"]):
        os.chmod(p, 0o644)
    shutil.copy("/usr/share/dovecot/dh.pem", os.path.join(args.dir, "dh.pem"))
    nobody, nogroup = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
    mail = os.path.join(args.dir, "mail")
    os.makedirs(mail, exist_ok=True)
    os.chown(mail, nobody, nogroup)
    users = os.path.join(args.dir, "users")
    os.makedirs(users, exist_ok=True)
    os.chmod(users, 0o755)

    for attempt in range(6):
        ports = hc.free_ports(args.address, 5)
        conf = write_config(args, paths, ports)
        check = subprocess.run(["doveconf", "-c", conf, "-n"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        if check.returncode != 0:
            sys.stderr.write(check.stderr)
            sys.exit(1)
        log = open(os.path.join(args.dir, "dovecot.stdout"), "ab")
        proc = subprocess.Popen(["dovecot", "-F", "-c", conf], stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, preexec_fn=hc.child_preexec)

        # a clean stop takes Dovecot about a second and sometimes never ends; its files are throw-away
        def stop(proc=proc):
            hc.stop_group(proc)
        hc.on_exit(stop)
        deadline = time.monotonic() + 20
        ok = False
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                if "[CAPABILITY" in greeting(args.address, ports[0]) and \
                        greeting(args.address, ports[2]).startswith('"IMPLEMENTATION"') and \
                        (not args.submission_relay or greeting(args.address, ports[4]).startswith("220")):
                    ok = True
                    break
            except OSError:
                pass
            time.sleep(0.05)
        if ok:
            break
        stop()
        if attempt == 5:
            with open(os.path.join(args.dir, "dovecot.log"), errors="replace") as f:
                sys.stderr.write(f.read()[-4000:])
            sys.exit(1)
    hc.ready({"host": args.address, "imap": ports[0], "imaps": ports[1], "sieve": ports[2],
              "lmtp": ports[3], "submission": ports[4] if args.submission_relay else 0, "config": conf, "dir": args.dir, "ca": paths["ca"],
              "users": users, "pid": proc.pid})
    while proc.poll() is None or hc._done:
        time.sleep(0.2)
    sys.stderr.write("dovecot ended by itself\n")
    hc.shutdown(1)


def main():
    p = hc.service_parser()
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--ca-dir", help="folder with ca.pem, server.pem, server-key.pem")
    p.add_argument("--tls-required", action="store_true", help="ssl = required, no plaintext auth")
    p.add_argument("--no-plaintext-auth", action="store_true", help="disable_plaintext_auth = yes")
    p.add_argument("--lmtp", action="store_true")
    p.add_argument("--submission-relay", type=int, help="submission service relaying to this local SMTP port")
    p.add_argument("--extra", action="append", help="configuration file appended to the generated one")
    args = hc.start_service(p)
    if args.submission_relay and not os.path.exists("/usr/lib/dovecot/submission"):
        sys.stderr.write("dovecot-submissiond is not installed\n")
        hc.shutdown(1)
    start(args)


if __name__ == "__main__":
    main()
