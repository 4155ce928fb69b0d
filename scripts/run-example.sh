#!/bin/sh
# Builds tessel and runs it on the bundled sample artwork; the icons land in build/example-zevodons.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target tessel
./build/cli/tessel examples/logo.png -o build/example-zevodons --overwrite --preview
