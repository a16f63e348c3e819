# Sourced by whatever runs Windows programs under Wine (the build's wine-run, tests/windows/on-display,
# scripts/pictures, scripts/test, the package checks): one place that knows where the installed
# Wine is, how the project makes a prefix, and how a prefix's programs are ended.
#
#   zor_wine                   prints the installed Wine's loader
#   zor_wineserver             prints the server that loader uses: the one installed beside it
#   zor_wine_prefix PREFIX     makes PREFIX the project's way when it is not complete yet
#   zor_wine_end PREFIX        ends PREFIX's server and every program in it, and waits for it
#
# Each returns non-zero, saying why in one line on standard error, when it cannot do its job;
# zor_wine_end is quiet when there is nothing to end.
#
# shellcheck shell=bash

# Debian's wine64 package (Debian 12) puts its loader and server in /usr/lib/wine as wine64 and
# wineserver64; later releases have wine and wineserver there. A server of another Wine than the
# loader's would not know its protocol, so the server is looked for beside the loader first.
zor_wine() {
  local candidate
  for candidate in /usr/lib/wine/wine64 /usr/lib/wine/wine; do
    [ ! -x "$candidate" ] || { printf '%s\n' "$candidate"; return 0; }
  done
  command -v wine64 || command -v wine || { echo "no wine64 or wine program (Debian package wine64, which scripts/setup installs)" >&2; return 1; }
}

zor_wineserver() {
  local wine dir candidate
  wine=$(zor_wine) || return 1
  wine=$(readlink -f "$wine")
  dir=$(dirname "$wine")
  for candidate in "$dir/wineserver64" "$dir/wineserver" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
    [ ! -x "$candidate" ] || { printf '%s\n' "$candidate"; return 0; }
  done
  command -v wineserver64 || command -v wineserver || { echo "no wineserver program beside $wine" >&2; return 1; }
}

# A prefix is complete once wineboot has set up the system folder and the server has written both
# registry files, which it does when it ends.
zor_wine_prefix_complete() { # PREFIX
  [ -f "$1/system.reg" ] && [ -f "$1/user.reg" ] && [ -d "$1/drive_c/windows/system32" ]
}

# Makes PREFIX with wineboot, its output in PREFIX.wineboot.log beside it. Callers started side by
# side may all find it missing: one makes it under PREFIX.lock, the others wait and find it
# complete. No persistent wineserver: its service processes would keep a caller's output pipe open
# after the program has ended; waiting for the server to end is what puts the registry on disk and
# leaves no half-made prefix. Windows are left unmanaged: with no window manager on the test
# displays, Wine would wait two seconds for one each time it hides a window. WINEDEBUG and
# WINEDLLOVERRIDES are the caller's.
zor_wine_prefix() { # PREFIX
  local prefix=$1 log="$1.wineboot.log" wine server made status last
  zor_wine_prefix_complete "$prefix" && return 0
  wine=$(zor_wine) && server=$(zor_wineserver) || return 1
  made=$(mkdir -p "$(dirname "$prefix")" 2>&1) || { echo "$made" >&2; return 1; }
  (
    flock 9 || { echo "cannot lock $prefix.lock" >&2; exit 1; }
    zor_wine_prefix_complete "$prefix" && exit 0
    status=0
    { WINEPREFIX=$prefix "$wine" wineboot.exe -i &&
        WINEPREFIX=$prefix "$wine" reg.exe add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f &&
        WINEPREFIX=$prefix "$server" -w; } </dev/null >"$log" 2>&1 || status=$?
    if [ $status -ne 0 ] || ! zor_wine_prefix_complete "$prefix"; then
      last=$(grep -v '^[[:space:]]*$' "$log" 2>/dev/null | tail -n 3 | tr '\r\n' '  ' | sed 's/  */ /g; s/ $//')
      echo "${last:-wineboot ended with status $status and wrote nothing} (log: $log)" >&2
      exit 1
    fi
  ) 9>"$prefix.lock"
}

# A server that outlives its last program by a few seconds would hold the prefix's desktop on a
# display that may be gone, and keep programs of a test that ended; ending it ends them all.
zor_wine_end() { # PREFIX
  local server
  [ -d "$1" ] || return 0
  server=$(zor_wineserver 2>/dev/null) || return 0
  WINEPREFIX=$1 "$server" -k >/dev/null 2>&1 || true
  WINEPREFIX=$1 timeout 30 "$server" -w >/dev/null 2>&1 || true
}
