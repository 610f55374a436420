#!/usr/bin/env bash
# Runs a Windows program of the build under the build's Wine prefix (the CTest emulator).
source "$(dirname "$0")/wine-env.sh"
# Z: must stay gone: a test deleting a tree must never reach the Linux root.
if [ -e "$WINEPREFIX/dosdevices/z:" ] || [ -L "$WINEPREFIX/dosdevices/z:" ]; then
  rm -f "$WINEPREFIX/dosdevices/z:"
fi
exec wine "$@"
