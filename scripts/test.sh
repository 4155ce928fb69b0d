#!/bin/sh
# Installs the dependencies, configures, builds and runs every test.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

warnings_as_errors=OFF
if [ -n "${CI:-}" ]; then
  warnings_as_errors=ON
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_WARNINGS_AS_ERRORS="$warnings_as_errors"
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

