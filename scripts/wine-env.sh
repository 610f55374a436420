# Sourced: the environment of the build's own Wine prefix.
# TX_BUILD_DIR may be set by the caller; the prefix lives inside it.
TX_ROOT=${TX_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
TX_BUILD_DIR=${TX_BUILD_DIR:-$TX_ROOT/build}
export WINEPREFIX=${TX_WINEPREFIX:-$TX_BUILD_DIR/wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko install prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
TX_RUNTIME_DIR="$WINEPREFIX/drive_c/tarvex/bin"
