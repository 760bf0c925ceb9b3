#!/usr/bin/env bash
# Installs the Debian packages Velomir needs to build and test, and the front end's npm packages.
# Quick and silent when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

build_pkgs=(build-essential cmake ninja-build pkg-config ccache libssl-dev nlohmann-json3-dev libfmt-dev
  libicu-dev libgmime-3.0-dev libglib2.0-dev libcurl4-openssl-dev libsecret-1-dev libnotify-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev ca-certificates libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev media-types mold)
# `--bench` also unpacks the benchmarks' baselines into their private prefix (scripts/bench-deps.sh);
# no package of the machine is installed or replaced for them
with_bench=0
[ "${1:-}" = "--bench" ] && with_bench=1
# asio alone: its recommends would drag in Boost
asio_pkgs=(libasio-dev)
test_pkgs=(dovecot-imapd dovecot-managesieved dovecot-sieve dovecot-lmtpd dovecot-submissiond dovecot-core python3-aiosmtpd
  gnome-keyring libsecret-tools dbus dbus-x11 xvfb xauth webkit2gtk-driver fonts-dejavu-core
  openssl procps curl chromium poppler-utils openbox xdotool wmctrl x11-utils imagemagick python3-dbusmock)

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
  done
  echo "${out[@]:-}"
}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_install() {
  [ -n "$*" ] || return 0
  if [ $updated -eq 0 ]; then $SUDO apt-get update -qq >/dev/null; updated=1; fi
  $SUDO apt-get install -y -qq "$@" >/dev/null
}

m=$(missing "${asio_pkgs[@]}"); [ -z "$m" ] || apt_install --no-install-recommends $m
m=$(missing "${build_pkgs[@]}" "${test_pkgs[@]}")
[ -z "$m" ] || apt_install $m
[ $with_bench -eq 0 ] || bash scripts/bench-deps.sh build-bench/prefix
# the machine may bring its own Node.js; take Debian's only when there is none
command -v npm >/dev/null 2>&1 || apt_install nodejs npm

if [ -f frontend/package-lock.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
    (cd frontend && npm ci --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
if [ -f tests/e2e/package-lock.json ]; then
  if [ ! -d tests/e2e/node_modules ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
    (cd tests/e2e && npm ci --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
