#!/usr/bin/env bash
# Baselines that only benchmarks link against, unpacked into a private prefix. The machine's packages are
# never changed for a benchmark: installing libetpan-dev would replace libcurl's OpenSSL headers with the
# GnuTLS ones, and the program would then build against another TLS stack.
# Usage: scripts/bench-deps.sh [PREFIX]   (default build-bench/prefix); quick when the prefix is complete.
# Gives PREFIX/lib/pkgconfig/libetpan.pc, which links the unpacked library with an rpath to it, and
# PREFIX/root/usr/bin/mbsync (isync), the export's baseline, which needs only libraries the build has.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "${1:-build-bench/prefix}")
# libetpan20's other run-time needs (libdb5.3, libgnutls30, libsasl2-2) come with the build packages.
debs=(libetpan-dev libetpan20 liblockfile1 isync)
pc="$prefix/lib/pkgconfig/libetpan.pc"
stamp="$prefix/.packages"
layout=3  # bump when the .pc changes, so an older prefix is remade
if [ -f "$pc" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$layout ${debs[*]}" ]; then exit 0; fi

rm -rf "$prefix"
mkdir -p "$prefix/debs" "$prefix/root" "$prefix/lib/pkgconfig"
download=(apt-get download -qq)
# as root, apt hands the download to its sandbox user, who cannot write here
[ "$(id -u)" -ne 0 ] || download+=(-o APT::Sandbox::User=root)
if ! (cd "$prefix/debs" && "${download[@]}" "${debs[@]}" >/dev/null 2>&1); then
  # package lists missing or stale: refreshing them changes no installed package
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq >/dev/null
  (cd "$prefix/debs" && "${download[@]}" "${debs[@]}" >/dev/null)
fi
# dpkg -x unpacks a package's files only: no maintainer scripts, no entry in the package database
for deb in "$prefix"/debs/*.deb; do dpkg -x "$deb" "$prefix/root"; done

multiarch=$(gcc -print-multiarch)
libdir="$prefix/root/usr/lib/$multiarch"
includedir="$prefix/root/usr/include"
if [ ! -e "$libdir/libetpan.so" ] || [ ! -f "$includedir/libetpan/libetpan.h" ] || [ ! -x "$prefix/root/usr/bin/mbsync" ]; then
  echo "bench-deps: libetpan or mbsync did not unpack as expected under $prefix/root" >&2
  exit 1
fi
version=$(dpkg-deb -f "$prefix"/debs/libetpan-dev_*.deb Version)
# Debian's own libetpan.pc also names -lsasl2 and -llockfile, whose development links are not installed;
# the shared library already records what it needs. Its liblockfile.so.1 is found only in the prefix:
# an old-style rpath (DT_RPATH) serves the libraries' own needs too, a DT_RUNPATH only the program's.
cat > "$pc" <<EOF
libdir=$libdir
includedir=$includedir

Name: libetpan
Description: libetpan unpacked privately as a benchmark baseline
Version: $version
Cflags: -I\${includedir}
Libs: -L\${libdir} -Wl,--disable-new-dtags,-rpath,\${libdir} -letpan
EOF
echo "$layout ${debs[*]}" > "$stamp"
