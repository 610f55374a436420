#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (idempotent).
set -euo pipefail
sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo dpkg --add-architecture i386
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  cmake make gcc g++ python3 tclsh dpkg-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 \
  wine wine32 wine64 xvfb xauth >/dev/null
