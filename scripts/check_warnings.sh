#!/usr/bin/env bash
# Fails when a build log holds a compiler warning in the project's own code.
#   check_warnings.sh BUILD_LOG [SOURCE_ROOT]
# BUILD_LOG is what the build printed (ninja shows the output of every command it ran, so a log
# of a build from scratch covers every file). Warnings in third-party headers (system includes,
# ImGui, GoogleTest) and the linker's own notes are left out: only a warning whose file lies
# under one of the project's folders counts. Each warning is printed once, however many
# translation units include the header it sits in.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_LOG [SOURCE_ROOT]" >&2
  exit 2
fi
log=$1
root=$(cd "${2:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
if [ ! -r "$log" ]; then
  echo "check_warnings: cannot read the build log $log" >&2
  exit 2
fi

own_folders=(src qlx tools/rexglue generated tests bench)

# The compiler names a file as it was given: absolute (CMake's sources) or relative to the build
# folder (some headers). A relative one is resolved against the folder the log sits in.
build_dir=$(cd "$(dirname "$log")" && pwd)

is_own_file() {
  local file=$1 resolved folder
  case "$file" in
    /*) resolved=$file ;;
    *) resolved=$build_dir/$file ;;
  esac
  resolved=$(realpath -m -- "$resolved")
  for folder in "${own_folders[@]}"; do
    case "$resolved" in "$root/$folder"/*) return 0 ;; esac
  done
  return 1
}

found=()
while IFS= read -r line; do
  file=${line%%:*}
  if is_own_file "$file"; then
    found+=("$line")
  fi
done < <(sed 's/\x1b\[[0-9;]*[mK]//g' "$log" | grep -E '^[^: ]+:[0-9]+:([0-9]+:)? warning: ' | sort -u)

if [ "${#found[@]}" -gt 0 ]; then
  printf '%s\n' "${found[@]}"
  echo "check_warnings: ${#found[@]} compiler warning(s) in the project's own code" >&2
  exit 1
fi
echo "check_warnings: no compiler warning in the project's own code"
