#!/usr/bin/env bash
# Cross-builds the third-party libraries from Debian's own source packages into a cache
# outside the work tree, keyed by the pinned versions. Idempotent: a finished key is reused.
set -euo pipefail

JANSSON_VERSION=${JANSSON_VERSION:-2.14-2}
OPENSSL_VERSION=${OPENSSL_VERSION:-3.0.17-1~deb12u2}
CURL_VERSION=${CURL_VERSION:-7.88.1-10+deb12u15}
SQLITE_VERSION=${SQLITE_VERSION:-3.40.1-2+deb12u2}
GTEST_VERSION=${GTEST_VERSION:-1.12.1-0.2}

here=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$here/cmake/toolchain-i686-mingw.cmake"
cache_root=${TX_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvex-deps}
# Bump when the build recipe below changes, so that a new build replaces the cached one.
RECIPE=3
key=$(printf '%s\n' "$JANSSON_VERSION" "$OPENSSL_VERSION" "$CURL_VERSION" "$SQLITE_VERSION" \
      "$GTEST_VERSION" "$RECIPE" | sha256sum | cut -c1-16)
prefix="$cache_root/$key"
jobs=$(nproc)

if [ "${1:-}" = "--print-prefix" ]; then
  echo "$prefix"
  exit 0
fi

if [ -f "$prefix/.complete" ]; then
  echo "deps: up to date in $prefix"
  exit 0
fi

# One build at a time per cache: a second caller waits, then finds it complete.
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "deps: up to date in $prefix"
  exit 0
fi

fail() { echo "deps: FAILED: $*" >&2; exit 1; }
log() { echo "deps: $*"; }

ensure_deb_src() {
  if apt-cache showsrc jansson 2>/dev/null | grep -q '^Version'; then return; fi
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ]; then
    sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
  else
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >> /etc/apt/sources.list
  fi
  apt-get update -qq || fail "apt-get update"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Built in place; only a finished build gets the .complete mark.
rm -rf "$prefix"
mkdir -p "$prefix"/{include,lib}
out="$prefix"

fetch() { # package version -> prints the unpacked source directory
  local pkg=$1 ver=$2 d="$work/src-$1"
  mkdir -p "$d"
  (cd "$d" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1 &&
     dpkg-source -x --no-check ./*.dsc src >/dev/null 2>&1) || fail "apt-get source $pkg=$ver"
  echo "$d/src"
}

# The build machine's folders stay out of what is compiled: source file names (__FILE__ in
# messages and allocation calls) are written relative to the source and the cache.
prefix_maps="-ffile-prefix-map=$work=. -ffile-prefix-map=$out=."

cmake_build() { # source dir, build dir, extra args...
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="$prefix_maps" -DCMAKE_CXX_FLAGS="$prefix_maps" \
        -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_PREFIX_PATH="$out" -DCMAKE_FIND_ROOT_PATH="$out" \
        "$@" >"$bld.log" 2>&1 || { tail -40 "$bld.log"; fail "configure $src"; }
  cmake --build "$bld" -j"$jobs" >>"$bld.log" 2>&1 || { tail -40 "$bld.log"; fail "build $src"; }
  cmake --install "$bld" >>"$bld.log" 2>&1 || { tail -40 "$bld.log"; fail "install $src"; }
}

ensure_deb_src

log "jansson $JANSSON_VERSION"
src=$(fetch jansson "$JANSSON_VERSION")
cmake_build "$src" "$work/b-jansson" -DJANSSON_WITHOUT_TESTS=ON -DJANSSON_BUILD_DOCS=OFF \
  -DJANSSON_EXAMPLES=OFF -DJANSSON_BUILD_SHARED_LIBS=OFF

log "openssl $OPENSSL_VERSION"
src=$(fetch openssl "$OPENSSL_VERSION")
# OpenSSL compiles in the folders it would read its configuration, engines and provider modules
# from. They name a fixed place on the Windows machine that only administrators can create, never
# a folder of the build machine (which, as "\root\..." on the current drive, anyone could create).
# Configure would take a drive path for a relative one and put the prefix before it, so the
# folders are given to make. Nothing reads the configuration at run time either: not OpenSSL by
# itself (no-autoload-config), not libcurl's initialisation (CURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG),
# not the library's own. OpenSSL is built in its source tree with relative names, and its compile
# flags are written into the library (buildinf.h), so it gets no prefix maps.
ssl_dir="C:/Program Files/Common Files/Tarvex/SSL"
ssl_dirs=(OPENSSLDIR="$ssl_dir" ENGINESDIR="$ssl_dir/engines-3" MODULESDIR="$ssl_dir/modules")
(cd "$src" && ./Configure mingw no-shared no-pinshared no-tests no-asm no-autoload-config \
   --cross-compile-prefix=i686-w64-mingw32- --prefix="$out" --libdir=lib >"$work/openssl.log" 2>&1 &&
 make -j"$jobs" build_libs "${ssl_dirs[@]}" >>"$work/openssl.log" 2>&1 &&
 make install_dev "${ssl_dirs[@]}" >>"$work/openssl.log" 2>&1) || { tail -40 "$work/openssl.log"; fail "openssl"; }

log "curl $CURL_VERSION"
src=$(fetch curl "$CURL_VERSION")
cmake_build "$src" "$work/b-curl" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$out" -DOPENSSL_INCLUDE_DIR="$out/include" \
  -DLIB_EAY="$out/lib/libcrypto.a" -DSSL_EAY="$out/lib/libssl.a" -DHTTP_ONLY=ON \
  -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none \
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON

log "sqlite3 $SQLITE_VERSION"
src=$(fetch sqlite3 "$SQLITE_VERSION")
mkdir -p "$work/b-sqlite"
(cd "$work/b-sqlite" && "$src/configure" >"$work/sqlite.log" 2>&1 && make sqlite3.c >>"$work/sqlite.log" 2>&1 &&
 i686-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_TEMP_STORE=3 -DSQLITE_OMIT_LOAD_EXTENSION \
   -c sqlite3.c -o sqlite3.o >>"$work/sqlite.log" 2>&1 &&
 i686-w64-mingw32-ar rcs "$out/lib/libsqlite3.a" sqlite3.o &&
 cp sqlite3.h sqlite3ext.h "$out/include/") || { tail -40 "$work/sqlite.log"; fail "sqlite3"; }

log "googletest $GTEST_VERSION"
src=$(fetch googletest "$GTEST_VERSION")
cmake_build "$src" "$work/b-gtest" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=OFF

cat > "$out/versions.txt" <<V
jansson $JANSSON_VERSION
openssl $OPENSSL_VERSION
curl $CURL_VERSION
sqlite3 $SQLITE_VERSION
googletest $GTEST_VERSION
V
touch "$out/.complete"
log "done: $prefix"
