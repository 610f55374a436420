#!/usr/bin/env bash
# Builds the dependencies (once), the Wine prefix (once) and the project.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export TX_ROOT=$here
source "$here/scripts/wine-env.sh"
"$here/scripts/deps.sh"
deps=$("$here/scripts/deps.sh" --print-prefix)
"$here/scripts/wine-prefix.sh"
cmake -S "$here" -B "$TX_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-i686-mingw.cmake" \
  -DTX_DEPS_PREFIX="$deps" -DTX_RUNTIME_DIR="$TX_RUNTIME_DIR" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$here/scripts/wine-exec.sh" >/dev/null
cmake --build "$TX_BUILD_DIR" -j"${TX_JOBS:-$(nproc)}"
