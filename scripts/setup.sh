#!/usr/bin/env bash
# Installs what is missing, builds, and either starts the bundle launcher ("run")
# or runs every test ("test"). Meant for a fresh Debian 12 machine, as root.
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing_packages() {
  local missing=() pkg
  while read -r pkg; do
    [ -z "$pkg" ] && continue
    case "$pkg" in \#*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$root/scripts/packages.txt"
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
}

# Builds every program, the plugin, the updater and the files beside them, installs them the
# way a user gets them into build/installation, and starts the installed launcher.
run_bundle() {
  local dir="$root/build/release" prefix="$root/build/installation"
  configure "$dir" -DCMAKE_BUILD_TYPE=Release -DCVN_TEST_SEAMS=OFF
  cmake --build "$dir" -j "$jobs" --target corvane_bundle corvane_cvn1 corvane_cvn1_gold corvane_cvn2 \
    qlx-updater rexgpu-xenos cvn_installation_files
  cmake --install "$dir" --prefix "$prefix"
  local bin="$prefix/corvane_bundle"
  if [ -n "${DISPLAY:-}" ] && [ "${CVN_HEADLESS:-0}" != 1 ]; then
    exec "$bin"
  fi
  local shot="$dir/corvane_bundle_screenshot.png"
  rm -f "$shot"
  echo "No display: starting the installed corvane_bundle under Xvfb for a screenshot."
  xvfb-run -a -s "-screen 0 1600x1000x24" "$bin" \
    --screenshot_file="$shot" --screenshot_frame=10 --quit_after_screenshot=true
  if [ -f "$shot" ]; then
    echo "Installation: $prefix"
    echo "Screenshot: $shot"
  else
    echo "No screenshot was written." >&2
    exit 1
  fi
}

# Runs one pass of the test command and says how long it took, and how much room the disk had
# at its start: a pass that runs out of it fails in tests that write large files.
timed_pass() {
  local name=$1; shift
  local start=$SECONDS
  echo "=== Pass: $name ($(free_space))"
  "$@"
  echo "=== Pass: $name took $((SECONDS - start)) s"
}

free_space() {
  local tmp=${TMPDIR:-/tmp}
  echo "free: $(df -Ph "$root" | awk 'NR == 2 { print $4 }') for the builds," \
    "$(df -Ph "$tmp" | awk 'NR == 2 { print $4 }') in $tmp"
}

run_tests() {
  export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
  timed_pass "normal build and tests" run_normal_tests
  timed_pass "whole test binaries, shuffled" run_whole_binary_tests
  timed_pass "AddressSanitizer and UndefinedBehaviorSanitizer" run_sanitizer_tests
  timed_pass "ThreadSanitizer" run_thread_sanitizer_tests
  timed_pass "plain Release build and its tests" run_plain_build
}

shuffle_seed=${CVN_SHUFFLE_SEED:-4242}

run_normal_tests() {
  local dir="$root/build/test"
  configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_TEST_SEAMS=ON \
    -DCVN_TEST_WHOLE_BINARIES=ON -DCVN_TEST_SHUFFLE_SEED="$shuffle_seed"
  build_logged "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 120 -LE whole_binary
  check_warnings "$dir"
}

# Builds with what ninja prints kept in <build>/build.log as well: it shows what every compile
# said, and a build from scratch (CI's) compiles every file.
build_logged() {
  cmake --build "$1" -j "$jobs" 2>&1 | tee "$1/build.log"
}

# A compiler warning in the project's own code fails the pass. Checked once the tests have run,
# so that their results are there to read as well.
check_warnings() {
  bash "$root/scripts/check_warnings.sh" "$1/build.log" "$root"
}

# Every test binary without a window once more as one process, its tests in a shuffled order:
# a test that passes only in a process of its own (state left by another test) fails here. The
# seed is fixed so that a failure repeats: <binary> --gtest_shuffle --gtest_random_seed=<seed>.
# Left out: the window tests (ctest runs each under an X server of its own).
run_whole_binary_tests() {
  echo "Shuffle seed: $shuffle_seed (set CVN_SHUFFLE_SEED for another order)"
  ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs" -L whole_binary
}

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of its
# own. Left out: tests labelled no_sanitizer (they replace malloc or own SIGSEGV) and the fuzz
# targets, which the first build already runs with both sanitizers.
run_sanitizer_tests() {
  local dir="$root/build/asan"
  configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_TEST_SEAMS=ON \
    -DCVN_SANITIZE=address,undefined -DCVN_FUZZ=OFF -DCVN_BENCH=OFF -DCVN_TEST_TIMEOUT=240
  cmake --build "$dir" -j "$jobs"
  # libcvn_keep_loaded.so keeps unloaded drivers' frames nameable for LeakSanitizer; it is
  # preloaded ahead of the sanitizer runtime, which is told not to mind.
  LD_PRELOAD="$dir/bin/libcvn_keep_loaded.so" \
  ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 \
  LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 240 -LE 'no_sanitizer|fuzz'
}

# The tests without a window built with ThreadSanitizer: the hook families, the watchdog, the task
# and the update client are race-checked. Left out: the window tests (not built here: the X
# server, Mesa and the programs they drive are not instrumented), the tests labelled
# no_sanitizer, the benchmarks and the fuzz targets.
run_thread_sanitizer_tests() {
  local dir="$root/build/tsan"
  configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_TEST_SEAMS=ON -DCVN_SANITIZE=thread \
    -DCVN_FUZZ=OFF -DCVN_BENCH=OFF -DCVN_TEST_GUI=OFF -DCVN_TEST_TIMEOUT=600
  cmake --build "$dir" -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizer/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -LE 'gui|fuzz|no_sanitizer'
}

# The build a user or a packager makes, with no option: every program, the plugin, the updater,
# the benchmarks, the fuzz targets and the tests that need no test seam, as `all`, and the tests
# it registered. Built where the run command builds, so a later run reuses it. Left out: the tests
# that need the seams and the fuzz runs (the fuzzers are the first pass's, built the same way).
run_plain_build() {
  local dir="$root/build/release"
  configure "$dir" -DCMAKE_BUILD_TYPE=Release
  build_logged "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 120 -LE fuzz
  # Code outside the seams and the optimiser's own warnings show only in this build.
  check_warnings "$dir"
  # A build without the tests needs no GoogleTest: configured as on a machine that lacks it.
  configure "$root/build/no-tests" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
  rm -rf "$root/build/no-tests"
}

install_missing_packages
case "$mode" in
  run) run_bundle ;;
  test) run_tests ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
