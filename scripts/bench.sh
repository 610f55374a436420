#!/usr/bin/env bash
# Builds if needed, then runs the benchmark program under Wine. Arguments name groups to run (all
# when none); an unknown name fails and lists the groups.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh"
export TX_ROOT=$here
source "$here/scripts/wine-env.sh"
cd "$TX_RUNTIME_DIR"
xvfb-run -a "$here/scripts/wine-exec.sh" ./tarvexbench.exe "$@"
