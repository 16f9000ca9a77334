#!/usr/bin/env bash
# Installs the Debian packages that the parts of the project need, when any is
# missing. Runs apt-get only as root; otherwise it says what is missing.
#
#   scripts/install-deps.sh [--for PART[,PART...]]...
#
# PART is one of: tool (the library and the flare command), test (the test
# suite's compilers and libraries), python, ml (torch, Dask), web, windows,
# gimp, video, package, or all (the default: what scripts/test.sh needs).
set -euo pipefail

usage() {
  echo "usage: install-deps.sh [--for tool|test|python|ml|web|windows|gimp|video|package|all]..." >&2
  exit 2
}

parts=()
while [ $# -gt 0 ]; do
  case $1 in
    --for) [ $# -ge 2 ] || usage; IFS=, read -r -a more <<<"$2"; parts+=("${more[@]}"); shift 2 ;;
    --for=*) IFS=, read -r -a more <<<"${1#--for=}"; parts+=("${more[@]}"); shift ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done
[ ${#parts[@]} -gt 0 ] || parts=(all)

# The library and the flare command: the build, CLI11, the codecs, the PNG
# writer's zlib and libdeflate, the studio's HTTP library.
need_tool=(cmake ninja-build g++ pkg-config binutils libcli11-dev libspng-dev libturbojpeg0-dev
  zlib1g-dev libdeflate-dev libcpp-httplib-dev)
# The test suite: clang and its sanitizer runtime, GoogleTest and Benchmark,
# the formatter, and the unprivileged-user tests (setpriv, prlimit, ps).
need_test=(clang-14 clang-format libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
  locales util-linux procps)
need_python=(python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pil python3-pytest
  python3-venv python3-setuptools python3-wheel)
# The training-data layer: torch (CPU) and Dask, Debian's own.
need_ml=(python3-torch python3-torchvision python3-dask python3-distributed)
# The WebAssembly build, its node tests and the studio's browser test: node
# is the machine's own when it has one, else Debian's.
need_web=(emscripten chromium)
command -v node >/dev/null 2>&1 || need_web+=(nodejs npm)
need_windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686)
# The GIMP plug-in, and its tests: the dialog's under a virtual X server (xwd
# comes with x11-apps; the pixbuf engine quiets GTK's theme warnings), the
# pictures compared with NumPy and Pillow, a translation shown in German.
need_gimp=(gimp libgimp2.0-dev xvfb xdotool x11-apps gtk2-engines-pixbuf python3-numpy python3-pil
  gettext)
# The tool's --video and flare video (ffmpeg, and ffprobe).
need_video=(ffmpeg)
# Building and checking the packages.
need_package=(dpkg-dev lintian file zip unzip curl)

wine=0
locale=0
want=()
add() { for part in "$@"; do eval "want+=(\"\${need_$part[@]}\")"; done; }
for part in "${parts[@]}"; do
  case $part in
    tool|python|ml|web|video) add tool "$part" ;;
    gimp) add tool gimp; locale=1 ;;
    test) add tool test; locale=1 ;;
    windows) add tool windows; wine=1 ;;
    package) add tool python web windows gimp package; wine=1 ;;
    all) add tool test python ml web windows gimp video package; wine=1; locale=1 ;;
    *) echo "install-deps: unknown part '$part'" >&2; usage ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  case " ${missing[*]} " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_wine=0
if [ $wine -eq 1 ]; then
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" || need_wine=1
  dpkg-query -W -f='${Status}' wine 2>/dev/null | grep -q "install ok installed" || need_wine=1
fi
# A locale with a decimal comma, so the tests can show that scripts read the
# same under it.
need_locale=0
if [ $locale -eq 1 ]; then
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || need_locale=1
fi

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
