#!/usr/bin/env bash
# The GIMP 2.10 plug-in in real GIMP: the release build's plug-in, installed
# with DESTDIR into a staging prefix as a package would stage it, runs every
# case in one gimp-console batch (a fresh profile) and is compared with
# `flare render`; then its dialog is driven under Xvfb with xdotool. Leaves
# a screenshot of the dialog in build/gimp-test/dialog/gimp-dialog.png.
set -euo pipefail
root=$PWD
work=$root/build/gimp-test
python=/usr/bin/python3

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target flare-gimp-plugin flare-cli flare

rm -rf "$work"
mkdir -p "$work"
DESTDIR=$work/stage cmake --install build/release --prefix /usr >/dev/null
plugins=$work/stage/usr/lib/gimp/2.0/plug-ins
examples=$work/stage/usr/share/flare/examples
for f in "$plugins/flare-script/flare-script" "$examples/classic.flare"; do
  [ -f "$f" ] || { echo "80-gimp: the install put no $f" >&2; exit 1; }
done

flare=$root/build/release/tools/flare/flare
$python plugins/gimp/tests/batch_test.py "$flare" "$plugins" "$examples" "$work/batch"
$python plugins/gimp/tests/dialog_test.py "$flare" "$plugins" "$examples" "$work/dialog"
