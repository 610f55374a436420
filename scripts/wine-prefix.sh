#!/usr/bin/env bash
# Makes the build's Wine prefix once. Drive Z: (the Linux root) is removed, since tests run as
# root and delete trees; everything runs from C:\tarvex\bin instead.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
if [ ! -f "$WINEPREFIX/.tarvex-ready" ]; then
  echo "wine: creating prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || { echo "wine: wineboot failed" >&2; exit 1; }
  wineserver -w
  touch "$WINEPREFIX/.tarvex-ready"
fi
rm -f "$WINEPREFIX/dosdevices/z:"
mkdir -p "$TX_RUNTIME_DIR"
