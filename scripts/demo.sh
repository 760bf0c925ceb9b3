#!/usr/bin/env bash
# Starts demo services on loopback (Dovecot with a demo account and sample mail, an SMTP server, a private
# keyring, an account-service stand-in) and runs Velomir against them with a data folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/src/velomir"
py=/usr/bin/python3
[ -x "$bin" ] || { echo "demo: $bin is not built"; exit 1; }
[ -f tests/harness/dovecot.py ] || { echo "demo: the test harness (tests/harness) is not here yet"; exit 1; }

T=$(mktemp -d /tmp/velomir-demo.XXXXXX)
chmod 755 "$T"
pids=()
cleanup() {
  for fd in 11 12 13 14; do eval "exec $fd>&-" 2>/dev/null || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # a service that does not stop within about 5 s is killed
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
  done
  rm -rf "$T"
}
trap cleanup EXIT INT TERM

# start NAME FD COMMAND...: runs the command with its stdin held open on FD; its ready line goes to READY.
# Not in a command substitution: the harness scripts stop when their parent ends.
start() {
  local name=$1 fd=$2; shift 2
  mkfifo "$T/$name.in" "$T/$name.out"
  "$@" < "$T/$name.in" > "$T/$name.out" &
  pids+=($!)
  eval "exec $fd>\"$T/$name.in\""
  read -r READY < "$T/$name.out" || { echo "demo: $name did not start" >&2; exit 1; }
}
field() { "$py" -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

user=demo@velomir.test
password=demo
start dovecot 11 "$py" -B tests/harness/dovecot.py --dir "$T/dovecot"; dove=$READY
users=$(field "$dove" users)
echo "$user:{PLAIN}$password::::::" > "$users/$user"
conf=$(field "$dove" config)
for i in 1 2 3; do
  printf 'From: Demo Sender %s <sender%s@velomir.test>\r\nTo: %s\r\nSubject: Demo message %s\r\nDate: %s\r\nMessage-ID: <demo-%s@velomir.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello from the demo server, message %s.\r\n' \
    "$i" "$i" "$user" "$i" "$(LC_ALL=C date -R)" "$i" "$i" | doveadm -c "$conf" save -u "$user" -m INBOX
done
start smtp 12 "$py" -B tests/harness/smtp_server.py --dir "$T/smtp" --user "$user:$password" --no-require-starttls
smtp=$READY
start keyring 13 "$py" -B tests/harness/keyring.py --dir "$T/keyring"; keyring=$READY
start service 14 "$py" -B scripts/demo_account_service.py --imap-port "$(field "$dove" imap)" \
  --smtp-port "$(field "$smtp" port)"
svc=$READY

echo "Demo services are up: the account is $user, password \"$password\"."
echo "Received mail is kept in $(field "$smtp" spool) while the demo runs."
env DBUS_SESSION_BUS_ADDRESS="$(field "$keyring" address)" \
  XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" NO_AT_BRIDGE=1 \
  KAVRIN_SERVER_URL="http://127.0.0.1:$(field "$svc" port)" \
  KAVRIN_SIEVE_PORT="$(field "$dove" sieve)" \
  "$bin" || true
