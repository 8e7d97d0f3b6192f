#!/usr/bin/env bash
# Sets up everything and runs all tests: ./scripts/test.sh [build folder]
# First the sanitizer stage in BUILD-asan (clang, ASan + UBSan): the unit
# tests of the parsers and formats, and each fuzz target for a short time;
# then the whole suite in BUILD. A finding stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sanitized="$build-asan"
jobs=$(nproc)
# Paths relative to the checkout, so a fresh clone anywhere reuses the
# compiler cache of earlier builds.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

# Prints how long each stage took, for the table in docs/testing.md.
stage() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "-- stage \"$name\" took $((SECONDS - start)) s"
}

stage "dependencies" ./scripts/install-deps.sh

stage "sanitizer build" bash -c "
    set -e
    cmake -S . -B '$sanitized' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DTALMENO_FUZZ=ON -DTALMENO_BUILD_BENCH=OFF >/dev/null
    cmake --build '$sanitized' -j$jobs --target sanitized_tests fuzz_targets"
stage "sanitized tests and fuzzing" \
    ctest --test-dir "$sanitized" -j"$jobs" -L 'sanitized|fuzz' --output-on-failure --timeout 600

stage "build" bash -c "
    set -e
    cmake -S . -B '$build' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build '$build' -j$jobs"
cd "$build"
# The last lines of the output are CTest's summary.
ctest -j"$jobs" --output-on-failure --timeout 600
