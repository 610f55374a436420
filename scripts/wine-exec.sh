#!/usr/bin/env bash
# Runs a Windows program of the build under the build's Wine prefix (the CTest emulator).
source "$(dirname "$0")/wine-env.sh"
# Z: must stay gone: a test deleting a tree must never reach the Linux root.
if [ -e "$WINEPREFIX/dosdevices/z:" ] || [ -L "$WINEPREFIX/dosdevices/z:" ]; then
  rm -f "$WINEPREFIX/dosdevices/z:"
fi
# Wine's own service processes (started by the first program) inherit its output handles and
# outlive it; writing through a file keeps them from holding the caller's pipe open.
out=$(mktemp "${TMPDIR:-/tmp}/tx-wine.XXXXXX")
wine "$@" >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
