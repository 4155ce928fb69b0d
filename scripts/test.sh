#!/bin/sh
# Installs the dependencies, configures, builds and runs every test.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# Each stage says how long it took, so that the figures in the README can be measured again.
stage_started=$(date +%s)
stage_done() {
  now=$(date +%s)
  echo "== $1: $((now - stage_started)) s"
  stage_started=$now
}

# Quick checks of the sources before anything is built.
./scripts/check-format.sh
./scripts/check-layers.sh
stage_done "source checks"

warnings_as_errors=OFF
if [ -n "${CI:-}" ]; then
  warnings_as_errors=ON
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_WARNINGS_AS_ERRORS="$warnings_as_errors"
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)" --output-log build/ctest.log
./scripts/check-skips.sh build/ctest.log
stage_done "normal build and tests"


# The fuzz harnesses, each run for a few seconds, after replaying the inputs that once failed.
# libFuzzer comes with clang; clang 19 is the oldest whose C++23 library support builds this code.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DTESSEL_BUILD_FUZZERS=ON -DTESSEL_BUILD_TESTS=OFF
cmake --build build-fuzz --target fuzzers
./scripts/fuzz-smoke.sh build-fuzz 5
stage_done "fuzz build and smoke runs"

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer. Warnings are the
# normal build's concern: the instrumented code draws false ones about the standard library.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DTESSEL_SANITIZE=ON
cmake --build build-sanitize
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan-suppressions.txt" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" --output-log build-sanitize/ctest.log
./scripts/check-skips.sh build-sanitize/ctest.log
stage_done "sanitizer build and tests"
