#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, quietly, in a prefix of its own.
# WINEPREFIX defaults to wineprefix/ in the build directory that holds the program. The
# first start creates the prefix once, under a lock, because ctest starts several
# programs at the same time.
set -euo pipefail

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$(command -v "$candidate")
    break
  fi
done
if [[ -z $wine ]]; then
  echo "wine-run: no wine64 found (Debian package wine64)" >&2
  exit 127
fi

if [[ -z ${WINEPREFIX:-} ]]; then
  # The build directory is the nearest parent of the program that holds CMakeCache.txt;
  # outside a build tree Wine's own default prefix is used.
  dir=$(cd "$(dirname "$1")" && pwd)
  while [[ $dir != / && ! -f $dir/CMakeCache.txt ]]; do dir=$(dirname "$dir"); done
  if [[ $dir != / ]]; then
    export WINEPREFIX=$dir/wineprefix
  else
    export WINEPREFIX=${HOME:-/root}/.wine
  fi
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# A server that outlives each program by a while: without it every test program pays for
# a fresh server and its services (seconds instead of a tenth of one). It ends by itself.
# The services start with the server's first program and inherit its output, so a
# program of our own with no output starts them: otherwise ctest would wait for them to
# close the output of the test that happened to come first.
(
  flock 9
  if "$(dirname "$wine")/wineserver" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

exec "$wine" "$@"
