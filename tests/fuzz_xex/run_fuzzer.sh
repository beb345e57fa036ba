#!/bin/bash
# Runs the XEX2 header fuzzer for a bounded number of runs on a fresh working corpus seeded
# from the source corpus, so the source tree is never written.
# Usage: run_fuzzer.sh FUZZER SOURCE_CORPUS DICT WORK_DIR RUNS [extra libFuzzer flags...]
set -euo pipefail
fuzzer=$1 corpus=$2 dict=$3 work=$4 runs=$5
shift 5
if [[ -z "$fuzzer" ]]; then
  echo "clang++ with libFuzzer is not usable here; skipping"
  exit 200
fi
if [[ ! -x "$fuzzer" ]]; then
  echo "XEX2 header fuzzer missing: build the xex_header_fuzzer target first" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 -error_exitcode=1 -timeout_exitcode=1 -rss_limit_mb=2048 \
  -dict="$dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@" \
  "$work/corpus" "$corpus"
