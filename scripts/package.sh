#!/usr/bin/env bash
# Builds everything the packages hold, in order, and writes the packages to
# build/packages/:
#   - the WebAssembly module and the studio page (the tools package serves it);
#   - the release build for /usr, then CPack's Debian packages (libflare1,
#     libflare-dev, flare-tools, and flare-gimp where GIMP's headers are);
#   - the Windows SDK zip from the mingw build (flare.dll, its header, import
#     library and .def, the examples and a sample host in C);
#   - the Python wheel (flarescript) and the npm package of the module.
# A part that cannot be built stops the script: nothing is left out quietly.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/packages
jobs=$(nproc)
bash scripts/install-deps.sh --for package
rm -rf "$out"
mkdir -p "$out"

echo "package: the WebAssembly module and the studio page"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs" >/dev/null
npm --prefix web/studio ci --no-audit --no-fund --loglevel=error >/dev/null
npm --prefix web/studio run --silent build >/dev/null
# The licences of what the page's bundle holds, beside it.
licenses=$root/build/studio/licenses
mkdir -p "$licenses"
for dir in web/studio/node_modules/@codemirror/* web/studio/node_modules/@lezer/* \
  web/studio/node_modules/style-mod web/studio/node_modules/w3c-keyname \
  web/studio/node_modules/crelt web/studio/node_modules/@marijn/*; do
  [ -f "$dir/LICENSE" ] || continue
  name=${dir#web/studio/node_modules/}
  cp "$dir/LICENSE" "$licenses/${name//\//-}.LICENSE"
done

echo "package: the Debian packages"
build=$root/build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DFLARE_BUILD_TESTS=OFF -DFLARE_REQUIRE_STUDIO=ON -DFLARE_STUDIO_BUILD="$root/build/studio" \
  -DFLARE_PACKAGE_DIR="$out" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

echo "package: the Windows SDK"
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32 -j "$jobs" --target flare >/dev/null
sdk=$root/build/flare-$version-win32
rm -rf "$sdk"
mkdir -p "$sdk/bin" "$sdk/include/flare" "$sdk/lib" "$sdk/sample"
cp build/mingw32/src/flare.dll "$sdk/bin/"
cp include/flare/flare.h "$sdk/include/flare/"
cp build/mingw32/src/libflare.dll.a src/entry/flare.def "$sdk/lib/"
cp -r examples "$sdk/examples"
rm -rf "$sdk/examples/gallery"
cp packaging/windows/sample_host.c "$sdk/sample/"
cp LICENSE CHANGELOG.md "$sdk/"
sed "s/@VERSION@/$version/g" packaging/windows/README.txt >"$sdk/README.txt"
(cd "$root/build" && rm -f "$out/flare-$version-win32.zip" &&
  cmake -E tar cf "$out/flare-$version-win32.zip" --format=zip "flare-$version-win32")

echo "package: the Python wheel"
FLARE_BUILD_DIR=$root/build/python /usr/bin/python3 -m pip wheel -q --no-build-isolation \
  --no-index --no-deps ./python -w "$out"

echo "package: the npm package"
npm_dir=$root/build/npm/flare-wasm
rm -rf "$npm_dir"
mkdir -p "$npm_dir"
cp build/wasm/web/flare.js build/wasm/web/flare.mjs build/wasm/web/flare.wasm "$npm_dir/"
# A threaded build's worker script and any other file the module loads.
for extra in build/wasm/web/*.worker.js build/wasm/web/flare-threads.*; do
  [ -f "$extra" ] && cp "$extra" "$npm_dir/"
done
cp packaging/npm/flare.d.ts packaging/npm/README.md LICENSE "$npm_dir/"
/usr/bin/python3 - "$npm_dir" "$version" <<'EOF'
import json, os, sys
folder, version = sys.argv[1], sys.argv[2]
files = sorted(f for f in os.listdir(folder) if f != "package.json")
text = open("packaging/npm/package.json.in").read()
text = text.replace("@PROJECT_VERSION@", version).replace(
    "@FLARE_NPM_FILES@", ", ".join(json.dumps(f) for f in files))
json.loads(text)
open(os.path.join(folder, "package.json"), "w").write(text)
EOF
(cd "$npm_dir" && npm pack --silent --pack-destination "$out" >/dev/null)

echo "package: done"
ls -1 "$out"
