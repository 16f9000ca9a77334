#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, when
# any is missing. Runs apt-get only as root; otherwise it says what is missing.
set -euo pipefail

want_native=(cmake ninja-build g++ clang-14 libclang-rt-14-dev googletest libgtest-dev
  libbenchmark-dev libcli11-dev libspng-dev libturbojpeg0-dev binutils pkg-config)
want_windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686)

missing=()
for p in "${want_native[@]}" "${want_windows[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_wine=0
dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" || need_wine=1
dpkg-query -W -f='${Status}' wine 2>/dev/null | grep -q "install ok installed" || need_wine=1

if [ ${#missing[@]} -eq 0 ] && [ $need_wine -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} $( [ $need_wine -eq 1 ] && echo wine wine32:i386 )" >&2
  echo "install-deps: run this script as root, or install them with apt-get" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $need_wine -eq 1 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update -qq
pkgs=("${missing[@]}")
[ $need_wine -eq 1 ] && pkgs+=(wine wine32:i386)
apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
