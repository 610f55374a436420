#!/usr/bin/env bash
# Fresh Debian 12: installs the packages, builds everything and runs the host program that
# loads tarvexdll.dll and drives its exports under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo dpkg --add-architecture i386
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  cmake make gcc g++ python3 tclsh dpkg-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 \
  wine wine32 wine64 xvfb xauth >/dev/null
"$here/scripts/build.sh"
export TX_ROOT=$here
source "$here/scripts/wine-env.sh"
i686-w64-mingw32-objdump -p "$TX_RUNTIME_DIR/tarvexdll.dll" | sed -n 's/^\tDLL Name: /imports: /p'
# Run from C:\tarvex\bin (the prefix has no Z: drive, so a Unix path would not resolve).
cd "$TX_RUNTIME_DIR"
xvfb-run -a "$here/scripts/wine-exec.sh" ./tarvexhost.exe "$@"
