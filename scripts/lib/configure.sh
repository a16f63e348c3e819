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
# still wins. Quiet on success. On failure it prints one line on standard error, the script's
# name and the failed check's message (or CMake's whole output and a line naming the folder, when
# it is not a check's message), and returns non-zero.
zor_configure() {
  local preset=$1 dir=$2
  shift 2
  local source=(-S "$zor_root") arg
  for arg in "$@"; do
    if [[ $arg == -S* ]]; then
      source=()
    fi
  done
  # Only CMake's standard error is kept: its error, without the progress lines. No temporary
  # file, and no command that fails outright, so this works the same under set -e.
  local err status=0
  err=$(cmake --preset "$preset" "${source[@]}" -B "$dir" -U TERMINAL_HOST "$@" 2>&1 >/dev/null) || status=$?
  # A folder moved from elsewhere, or made with another generator, cannot be configured in place;
  # these folders hold nothing but build output, so start them afresh.
  if [ $status -ne 0 ] &&
     grep -qE 'is different than the directory|does not match the source|Does not match the generator' <<<"$err"; then
    status=0
    err=$(cmake --preset "$preset" "${source[@]}" -B "$dir" --fresh "$@" 2>&1 >/dev/null) || status=$?
  fi
  if [ $status -ne 0 ]; then
    # A check's own message (a bad TERMINAL_HOST, say) is the one line the user needs: CMake
    # wraps it in "CMake Error at FILE:LINE (message):", indents it and adds a call stack.
    # Anything else is shown whole, then a line naming the folder.
    local message
    message=$(sed -n '/^CMake Error at /,/^\(Call Stack\|$\)/{/^CMake Error at \|^Call Stack\|^$/d;s/^ *//;p}' <<<"$err" |
              tr '\n' ' ' | sed 's/ *$//')
    if [ -n "$message" ]; then
      printf '%s: %s\n' "${0##*/}" "$message" >&2
    else
      [ -z "$err" ] || printf '%s\n' "$err" >&2
      printf '%s: could not configure %s from the preset %s\n' "${0##*/}" "$dir" "$preset" >&2
    fi
  fi
  return $status
}

# Prints https://HOST/ for the TERMINAL_HOST cached in a configured BUILD_DIR.
zor_address() {
  local host
  host=$(sed -n 's/^TERMINAL_HOST:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null)
  [ -n "$host" ] || return 1
  printf 'https://%s/\n' "$host"
}
