#!/usr/bin/env bash
# Fresh Debian 12: installs the packages, builds everything and runs the host program that
# loads tarvexdll.dll and drives its exports under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/packages.sh"
"$here/scripts/build.sh"
export TX_ROOT=$here
source "$here/scripts/wine-env.sh"
i686-w64-mingw32-objdump -p "$TX_RUNTIME_DIR/tarvexdll.dll" | sed -n 's/^\tDLL Name: /imports: /p'
# Run from C:\tarvex\bin (the prefix has no Z: drive, so a Unix path would not resolve).
cd "$TX_RUNTIME_DIR"
xvfb-run -a "$here/scripts/wine-exec.sh" ./tarvexhost.exe "$@"
