#!/usr/bin/env bash
# Builds if needed, then runs every test executable under Wine inside a virtual X display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# A machine without the cross compiler or Wine gets the packages first.
for tool in i686-w64-mingw32-g++-posix wine xvfb-run cmake tclsh dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 || { "$here/scripts/packages.sh"; break; }
done
"$here/scripts/build.sh"
export TX_ROOT=$here
source "$here/scripts/wine-env.sh"
wineserver -k 2>/dev/null || true
status=0
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  # One persistent server for the whole run saves a start-up per test executable.
  wineserver -p >/dev/null 2>&1 &
  wine wineboot >/dev/null 2>&1 </dev/null
  ctest --test-dir "$0" --output-on-failure -j"$(nproc)" "${@}"
  rc=$?
  wineserver -k 2>/dev/null
  exit $rc' "$TX_BUILD_DIR" "$@" || status=$?
exit $status
