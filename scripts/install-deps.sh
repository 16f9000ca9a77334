#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, when
# any is missing. Runs apt-get only as root; otherwise it says what is missing.
set -euo pipefail

want_native=(cmake ninja-build g++ clang-14 clang-format libclang-rt-14-dev googletest libgtest-dev
  libbenchmark-dev libcli11-dev libspng-dev libturbojpeg0-dev binutils pkg-config locales)
want_windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686)
# The tool's PNG writer: zlib in bands, libdeflate on the whole image.
want_png=(zlib1g-dev libdeflate-dev)
want_python=(python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pil python3-pytest
  python3-venv python3-setuptools python3-wheel)
# The module's training-data layer: tensors (CPU torch) and the Dask batch.
want_python_ml=(python3-torch python3-torchvision python3-dask python3-distributed)
# flare studio: its HTTP library, and a real browser for its end-to-end test
# (the module the page runs comes from the WebAssembly build below).
want_studio=(libcpp-httplib-dev chromium)

# The tool's --video (ffmpeg, and ffprobe for the test that counts a video's
# frames), and the unprivileged-user tests (setpriv, prlimit, ps).
want_tool=(ffmpeg util-linux procps)

# The GIMP 2.10 plug-in, and the test of its dialog under a virtual X
# server (xwd comes with x11-apps; the pixbuf engine quiets GTK's theme).
want_gimp=(gimp libgimp2.0-dev xvfb xdotool x11-apps gtk2-engines-pixbuf)

# The WebAssembly build and its node tests: node is the machine's own when it
# has one, else Debian's.
want_wasm=(emscripten)
command -v node >/dev/null 2>&1 || want_wasm+=(nodejs)

missing=()
for p in "${want_native[@]}" "${want_windows[@]}" "${want_png[@]}" "${want_python[@]}" "${want_python_ml[@]}" \
  "${want_studio[@]}" "${want_wasm[@]}" "${want_tool[@]}" "${want_gimp[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_wine=0
dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" || need_wine=1
dpkg-query -W -f='${Status}' wine 2>/dev/null | grep -q "install ok installed" || need_wine=1

# A locale with a decimal comma, so the tests can show that scripts read the
# same under it.
need_locale=0
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || need_locale=1

if [ ${#missing[@]} -eq 0 ] && [ $need_wine -eq 0 ] && [ $need_locale -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  # The locale only lets one test run instead of skipping.
  [ ${#missing[@]} -eq 0 ] && [ $need_wine -eq 0 ] && exit 0
  echo "install-deps: missing packages: ${missing[*]} $( [ $need_wine -eq 1 ] && echo wine wine32:i386 )" >&2
  echo "install-deps: run this script as root, or install them with apt-get" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $need_wine -eq 1 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_wine -eq 1 ]; then
apt-get update -qq
pkgs=("${missing[@]}")
[ $need_wine -eq 1 ] && pkgs+=(wine wine32:i386)
apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
fi
if [ $need_locale -eq 1 ] && [ -f /etc/locale.gen ]; then
  sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
