# Sourced by the scripts in scripts/: configuring a build folder from a CMake preset, the same
# way everywhere.
#
#   zor_root                                  the source tree these scripts belong to
#   zor_configure PRESET BUILD_DIR [CMAKE_ARGS...]
#   zor_address BUILD_DIR                     the address a configured folder builds in
#
# shellcheck shell=bash

zor_root=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../.." && pwd)

# Configures BUILD_DIR from PRESET (sources: zor_root, unless CMAKE_ARGS gives -S). It always runs
# CMake, which costs a fraction of a second on a configured folder and is what repairs one whose
# last configure was interrupted or failed: such a folder has no build.ninja, or one that makes
# every build re-run the failing step, and a build alone never gets out of that.
#
# TERMINAL_HOST is dropped from the cache first, so a run that gives no host builds the default
# one whatever an earlier run cached; CMake applies -U and -D in order, so a host in CMAKE_ARGS
# still wins. Quiet on success; on failure prints CMake's error on standard error and returns
# non-zero.
zor_configure() {
  local preset=$1 dir=$2
  shift 2
  local source=(-S "$zor_root") arg
  for arg in "$@"; do
    if [[ $arg == -S* ]]; then
      source=()
    fi
  done
  local out err status
  out=$(mktemp) && err=$(mktemp) || return 1
  cmake --preset "$preset" "${source[@]}" -B "$dir" -U TERMINAL_HOST "$@" >"$out" 2>"$err"
  status=$?
  # A folder moved from elsewhere, or made with another generator, cannot be configured in place;
  # these folders hold nothing but build output, so start them afresh.
  if [ $status -ne 0 ] &&
     grep -qE 'is different than the directory|does not match the source|Does not match the generator' "$err"; then
    cmake --preset "$preset" "${source[@]}" -B "$dir" --fresh "$@" >"$out" 2>"$err"
    status=$?
  fi
  if [ $status -ne 0 ]; then
    if [ -s "$err" ]; then
      # CMake ends its error with blank lines; the caller's own line follows directly.
      sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$err" >&2
    else
      cat "$out" >&2
    fi
  fi
  rm -f "$out" "$err"
  return $status
}

# Prints https://HOST/ for the TERMINAL_HOST cached in a configured BUILD_DIR.
zor_address() {
  local host
  host=$(sed -n 's/^TERMINAL_HOST:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null)
  [ -n "$host" ] || return 1
  printf 'https://%s/\n' "$host"
}
