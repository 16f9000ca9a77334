#!/usr/bin/env bash
# Renders every bundled example onto the bundled background, and the contact
# sheet of the custom elements, into examples/gallery/ for the README and the
# guide. Usage: tools/make-gallery.sh [path/to/flare]
set -euo pipefail
cd "$(dirname "$0")/.."
flare=${1:-build/release/tools/flare/flare}
mkdir -p examples/gallery
for script in examples/*.flare; do
  name=$(basename "$script" .flare)
  "$flare" render "$script" examples/background.png -o "examples/gallery/$name.jpg"
done
"$flare" elements examples/custom.flare -o examples/gallery/elements.png
ls -l examples/gallery
