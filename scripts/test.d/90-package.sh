#!/usr/bin/env bash
# The packages as users install them: scripts/package.sh builds them, then
# each is checked from outside the source tree. The Debian packages are
# unpacked into a temporary root (what they hold, the tool, an installed
# example, the studio page, a C host through pkg-config and find_package,
# lintian); the wheel goes into a fresh virtual environment, the npm tarball
# into a fresh project in Chromium, the Windows zip's sample host runs under
# Wine. Every render must give the bytes of flare render.
set -euo pipefail
root=$PWD
out=$root/build/packages
bash scripts/package.sh >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
work=$(mktemp -d)
trap 'kill $studio_pid 2>/dev/null || true; rm -rf "$work"' EXIT
studio_pid=

fail() { echo "package test: $*" >&2; exit 1; }

# What each package holds.
holds() {
  local deb=$1; shift
  local list
  list=$(dpkg-deb -c "$out/$deb" | awk '{print $6}')
  for path in "$@"; do
    grep -qx -- "./$path" <<<"$list" || fail "$deb lacks $path"
  done
}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
holds "libflare1_${version}-1_${arch}.deb" "$lib/libflare.so.1" "$lib/libflare.so.$version" \
  usr/share/doc/libflare1/copyright
holds "libflare-dev_${version}-1_${arch}.deb" usr/include/flare/flare.h "$lib/libflare.so" \
  "$lib/pkgconfig/flare.pc" "$lib/cmake/flare/flareConfig.cmake" usr/share/doc/libflare-dev/copyright
holds "flare-tools_${version}-1_${arch}.deb" usr/bin/flare usr/share/flare/examples/classic.flare \
  usr/share/flare/studio/index.html usr/share/flare/studio/flare.wasm \
  usr/share/man/man1/flare.1.gz usr/share/man/man5/flare-script.5.gz \
  usr/share/bash-completion/completions/flare usr/share/doc/flare-tools/copyright
holds "flare-gimp_${version}-1_${arch}.deb" usr/lib/gimp/2.0/plug-ins/flare-script/flare-script \
  usr/share/doc/flare-gimp/copyright
dpkg-deb -f "$out/flare-gimp_${version}-1_${arch}.deb" Depends | grep -q gimp ||
  fail "flare-gimp does not depend on gimp"
for deb in "$out"/*.deb; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "$deb is not version $version-1"
done
dpkg-deb -f "$out/flare-tools_${version}-1_${arch}.deb" Recommends | grep -q ffmpeg ||
  fail "flare-tools does not recommend ffmpeg"
lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$out"/*.deb ||
  fail "lintian reports errors"

# The unpacked tree: the tool, an installed example, the studio page.
sysroot=$work/root
for deb in "$out"/*.deb; do dpkg -x "$deb" "$sysroot"; done
flare=$sysroot/usr/bin/flare
[ "$("$flare" --version)" = "flare $version" ] || fail "flare --version says $("$flare" --version)"
light=0.3,0.3
"$flare" render "$sysroot/usr/share/flare/examples/classic.flare" --flare-only --size 320x240 \
  --light $light -o "$work/reference.bmp"
"$flare" render -o "$work/default.png"
"$root/build/release/tools/flare/flare" render -o "$work/default-source.png"
/usr/bin/python3 packaging/tests/same_pixels.py "$work/default.png" "$work/default-source.png"
man -l "$sysroot/usr/share/man/man1/flare.1.gz" 2>/dev/null | grep -q "flare render" ||
  fail "flare(1) does not describe flare render"
bash -c "source '$sysroot/usr/share/bash-completion/completions/flare' && complete -p flare" >/dev/null

(cd "$work" && exec "$flare" studio --no-open >"$work/studio.out" 2>&1) &
studio_pid=$!
for _ in $(seq 100); do grep -q '^flare studio: http' "$work/studio.out" && break; sleep 0.1; done
url=$(sed -n 's/^flare studio: \(http[^ ]*\).*/\1/p' "$work/studio.out")
[ -n "$url" ] || fail "flare studio did not start: $(cat "$work/studio.out")"
curl -sfL -c "$work/cookies" -b "$work/cookies" "$url" -o "$work/page.html"
cmp -s "$work/page.html" "$sysroot/usr/share/flare/studio/index.html" ||
  fail "flare studio did not serve the installed page"
kill $studio_pid
wait $studio_pid 2>/dev/null || true
studio_pid=

# A C host against the unpacked headers and library: through pkg-config,
# and through find_package.
cflags=$(PKG_CONFIG_SYSROOT_DIR=$sysroot PKG_CONFIG_LIBDIR=$sysroot/$lib/pkgconfig \
  pkg-config --cflags --libs flare)
cc packaging/windows/sample_host.c $cflags -o "$work/host-pc"
LD_LIBRARY_PATH=$sysroot/$lib "$work/host-pc" "$sysroot/usr/share/flare/examples/classic.flare" \
  "$work/host-pc.bmp" 320 240 0.3 0.3
/usr/bin/python3 packaging/tests/same_pixels.py "$work/host-pc.bmp" "$work/reference.bmp"
cmake -S packaging/tests/host -B "$work/host-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$sysroot/usr" \
  >/dev/null
cmake --build "$work/host-cmake" >/dev/null
LD_LIBRARY_PATH=$sysroot/$lib "$work/host-cmake/sample_host" \
  "$sysroot/usr/share/flare/examples/classic.flare" "$work/host-cmake.bmp" 320 240 0.3 0.3
/usr/bin/python3 packaging/tests/same_pixels.py "$work/host-cmake.bmp" "$work/reference.bmp"

# The wheel, in a fresh environment, away from the source tree.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-index --no-deps "$out"/flarescript-"$version"-*.whl
(cd "$work" && "$work/venv/bin/python" - "$sysroot/usr/share/flare/examples/classic.flare" \
  "$work/reference.bmp" "$version" <<'EOF'
import sys

import numpy as np
from PIL import Image

import flarescript

script, reference, version = sys.argv[1:4]
assert "site-packages" in flarescript.__file__, flarescript.__file__
assert flarescript.__version__ == version, flarescript.__version__
got = flarescript.render(np.zeros((240, 320, 3), np.uint8), script, light=(0.3, 0.3))
want = np.asarray(Image.open(reference).convert("RGB"))
assert np.array_equal(got, want), "the wheel's render differs from flare render"
EOF
)

# The npm package, in a fresh project, in Chromium: in the page and a worker.
tarball=$out/flare-wasm-$version.tgz
tar -xzOf "$tarball" package/package.json | grep -q "\"version\": \"$version\"" ||
  fail "the npm package is not version $version"
/usr/bin/python3 -c 'import sys; from PIL import Image
open(sys.argv[2], "wb").write(Image.open(sys.argv[1]).convert("RGBA").tobytes())' \
  "$work/reference.bmp" "$work/reference.rgba"
node packaging/tests/npm_package.mjs "$tarball" examples/classic.flare "$work/reference.rgba" \
  320 240 0.3 0.3

# The Windows SDK: its sample host built against it, run under Wine.
unzip -q "$out/flare-$version-win32.zip" -d "$work/sdk"
sdk=$work/sdk/flare-$version-win32
i686-w64-mingw32-gcc -O2 -I"$sdk/include" "$sdk/sample/sample_host.c" "$sdk/lib/libflare.dll.a" \
  -o "$sdk/sample_host.exe"
cp "$sdk/bin/flare.dll" "$sdk/"
export WINEPREFIX=$root/build/package/wineprefix WINEDEBUG=-all
(cd "$sdk" && wine sample_host.exe examples/classic.flare classic.bmp 320 240 0.3 0.3)
/usr/bin/python3 packaging/tests/same_pixels.py "$sdk/classic.bmp" "$work/reference.bmp"
echo "package test: every package installs and renders the reference bytes"
