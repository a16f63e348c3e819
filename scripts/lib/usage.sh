# Sourced by the scripts in scripts/, first thing: how each answers --help and refuses an option it
# does not know, before it does anything else (no folder made, nothing built or installed).
#
#   zor_usage USAGE KNOWN ARG...
#
# USAGE is the script's usage line, "usage: scripts/NAME ..."; KNOWN its options, space-separated.
# --help as the first argument prints USAGE on standard output and exits 0. Any argument that
# starts with - and is not in KNOWN is refused with one line on standard error, naming it, and
# status 2; a script whose options take arguments that may start with - (--job's) stops looking at
# the first of KNOWN that it meets.
#
# shellcheck shell=bash

zor_usage() {
  local usage=$1 known=" $2 " name arg
  shift 2
  name=${usage#usage: scripts/}
  name=${name%% *}
  if [ "${1:-}" = --help ]; then
    printf '%s\n' "$usage"
    exit 0
  fi
  for arg in "$@"; do
    [[ $known != *" $arg "* ]] || return 0
    if [[ $arg == -* ]]; then
      printf "%s: unknown option '%s'; %s\n" "$name" "$arg" "$usage" >&2
      exit 2
    fi
  done
}
