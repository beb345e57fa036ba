#!/usr/bin/env bash
# Runs scripts/check_warnings.sh on small build logs: which warnings fail the pass, which pass.
#   warning_check_test.sh SOURCE_ROOT
set -uo pipefail

source_root=$1
check="$source_root/scripts/check_warnings.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/cvn_warning_check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A project of its own, so that a real warning in the tree cannot decide a case.
root="$work/project"
mkdir -p "$root/src/core" "$root/tests/qlx" "$root/build/test" "$root/other"
failures=0

# expect EXIT_CODE NAME LOG_LINE...
expect() {
  local want=$1 name=$2; shift 2
  local log="$root/build/test/build.log"
  printf '%s\n' "$@" > "$log"
  local out got
  out=$(bash "$check" "$log" "$root" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $name: exit $got, expected $want"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

expect 0 "a clean build passes" \
  "[1/2] Building CXX object src/core/CMakeFiles/core.dir/a.cpp.o" \
  "[2/2] Linking CXX static library lib/libcore.a"
expect 1 "a warning in a source file fails" \
  "[1/1] Building CXX object src/core/CMakeFiles/core.dir/a.cpp.o" \
  "$root/src/core/a.cpp:12:5: warning: unused variable 'n' [-Wunused-variable]"
expect 1 "a warning in a test fails" \
  "$root/tests/qlx/b_test.cpp:40:9: warning: suggest explicit braces to avoid ambiguous 'else' [-Wdangling-else]"
expect 1 "a header named relative to the build folder is the project's" \
  "../../src/core/a.h:3:1: warning: comparison of integer expressions of different signedness [-Wsign-compare]"
expect 1 "a warning without a column counts" \
  "$root/src/core/a.cpp:7: warning: ignoring '#pragma foo' [-Wunknown-pragmas]"
expect 0 "a system header is not the project's" \
  "/usr/include/c++/12/bits/stl_algobase.h:431:30: warning: 'void* __builtin_memcpy' forming offset [-Warray-bounds]" \
  "/usr/include/imgui/imgui.h:10:1: warning: something [-Wextra]"
expect 0 "a folder beside the project's own is not the project's" \
  "$root/other/c.cpp:1:1: warning: unused variable 'x' [-Wunused-variable]" \
  "$root/src-old/c.cpp:1:1: warning: unused variable 'x' [-Wunused-variable]"
expect 0 "files the build made in its own folder are not checked" \
  "$root/build/test/generated/d.cpp:1:1: warning: unused variable 'x' [-Wunused-variable]"
expect 0 "the linker's notes are not compiler warnings" \
  "/usr/bin/ld: warning: libfoo.so, needed by bar, not found"
expect 0 "the context lines of a warning elsewhere are not warnings" \
  "In file included from $root/src/core/a.cpp:2:" \
  "/usr/include/x.h:1:1: warning: deprecated [-Wdeprecated]"

# A warning in a header comes once per translation unit; the check names it once.
log="$root/build/test/build.log"
line="$root/src/core/a.h:3:1: warning: unused variable 'n' [-Wunused-variable]"
printf '%s\n' "$line" "$line" "$line" > "$log"
listed=$(bash "$check" "$log" "$root" 2>/dev/null | grep -c 'warning:')
if [ "$listed" -ne 1 ]; then
  echo "FAIL: a warning repeated by three units is listed $listed times"
  failures=$((failures + 1))
else
  echo "ok: a repeated warning is listed once"
fi

if bash "$check" "$work/missing.log" "$root" >/dev/null 2>&1; then
  echo "FAIL: a missing build log passes"
  failures=$((failures + 1))
else
  echo "ok: a missing build log fails"
fi

exit $((failures > 0))
