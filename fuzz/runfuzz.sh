#!/usr/bin/env bash
# runfuzz.sh TARGET SEEDS WORK SECONDS: runs a fuzz target for SECONDS on a
# fresh copy of its seed corpus (new inputs go to WORK/corpus, never into the
# repository's); a finding is kept in WORK/ and fails the run.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus"
# -timeout: one input may take at most 10 s; -rss_limit_mb: the process at
# most 2 GB; -malloc_limit_mb: one allocation at most 256 MB.
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"
