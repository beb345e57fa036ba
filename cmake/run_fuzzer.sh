#!/bin/bash
# Runs a fuzzer for a bounded number of runs on a fresh working corpus seeded from the given
# folders, so they are never written.
# Usage: run_fuzzer.sh FUZZER WORK_DIR RUNS MAX_LEN DICT SEED_FOLDER...
set -euo pipefail
fuzzer=$1 work=$2 runs=$3 max_len=$4 dict=$5
shift 5
if [[ -z "$fuzzer" ]]; then
  echo "clang++ with libFuzzer is not usable here; skipping"
  exit 200
fi
if [[ ! -x "$fuzzer" ]]; then
  echo "fuzzer $fuzzer missing: build its target first" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
dict_arg=()
[[ -n "$dict" ]] && dict_arg=(-dict="$dict")
exec "$fuzzer" -runs="$runs" -seed=1 -max_len="$max_len" -timeout=10 -error_exitcode=1 \
  -timeout_exitcode=1 -rss_limit_mb=2048 "${dict_arg[@]}" -artifact_prefix="$work/artifacts/" \
  -print_final_stats=1 "$work/corpus" "$@"
