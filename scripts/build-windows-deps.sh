#!/usr/bin/env bash
# Cross-builds the libraries the Windows programs link against, from Debian's
# source packages, into a prefix: scripts/build-windows-deps.sh PREFIX
# Debian ships only zlib for mingw-w64, so libdeflate, bzip2 and liblzma are
# built here, Tcl and Tk as static libraries for the window, and GoogleTest
# from the sources libgtest-dev installs. Each
# library is cached outside the clone under its source version, so a second
# run only links PREFIX to the cache; a fresh machine builds everything.
set -euo pipefail
prefix=$1
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cache=${Q2_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/updateToQuelmira2-windows}
here=$(cd "$(dirname "$0")" && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Source packages come from the same mirror as the machine's binary packages.
enable_sources() {
  local list=/etc/apt/sources.list.d/q2-deb-src.sources
  [ -f "$list" ] && return
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${sudo_cmd[@]}" tee "$list" >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
}

source_version() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# Fetches source package $1 into a fresh folder; prints the unpacked tree.
fetch_source() {
  local work
  work=$(mktemp -d)
  (cd "$work" && apt-get source -qq --download-only "$1" >/dev/null &&
     dpkg-source -q --no-check -x ./*.dsc src >/dev/null)
  echo "$work/src"
}

build_libdeflate() {
  local src=$1 out=$2
  make -C "$src" -s -j"$(nproc)" CC="$cc" AR="$host-ar" libdeflatestatic.lib >/dev/null
  install -D -m 644 "$src/libdeflatestatic.lib" "$out/lib/libdeflate.a"
  install -D -m 644 "$src/libdeflate.h" "$out/include/libdeflate.h"
  write_pc "$out" libdeflate "$2" -ldeflate ""
}

build_bzip2() {
  local src=$1 out=$2
  mkdir -p "$out/lib" "$out/include"
  local objects=()
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    "$cc" -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$src/$f.o"
    objects+=("$src/$f.o")
  done
  "$host-ar" rcs "$out/lib/libbz2.a" "${objects[@]}"
  install -m 644 "$src/bzlib.h" "$out/include/bzlib.h"
}

build_xz() {
  local src=$1 out=$2
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$out" >/dev/null
  cmake --build "$src/build" --target liblzma >/dev/null
  install -D -m 644 "$src/build/liblzma.a" "$out/lib/liblzma.a"
  mkdir -p "$out/include"
  cp -r "$src/src/liblzma/api/lzma.h" "$src/src/liblzma/api/lzma" "$out/include/"
  # Without it the header declares the functions as imported from a DLL.
  write_pc "$out" liblzma "$2" -llzma -DLZMA_API_STATIC
}

build_googletest() {
  local src=$1 out=$2
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$out" >/dev/null
  cmake --build "$src/build" >/dev/null
  cmake --install "$src/build" >/dev/null
}

# Tk's configure needs Tcl's build tree, so both are built in one step; static,
# so the window needs no DLLs beside it. The script libraries go to
# lib/tcl8.6 and lib/tk8.6, and Tk's resources (cursors, bitmaps) to
# include/tk-rc for the program's own resource file.
build_tcl_tk() {
  local src=$1 out=$2 tk
  tk=$(fetch_source tk8.6)
  local configure=(--host=$host --enable-64bit --disable-shared --prefix="$out")
  local system=(-lnetapi32 -luserenv -lws2_32 -ladvapi32 -luser32 -lkernel32)
  local gui=(-lgdi32 -lcomdlg32 -limm32 -lcomctl32 -lshell32 -luuid -lole32 -loleaut32)
  # Tcl's copy of zlib stays out: the programs link Debian's, which the
  # engine uses too; so do tclsh and wish, built on the way.
  local tcl_make=(ZLIB_OBJS= LIBS="${system[*]} -static -lz")
  local tk_make=(LIBS="\$(TCL_STUB_LIB_FILE) ${system[*]} ${gui[*]} -static -lz")
  (cd "$src/win" && CC=$cc ./configure "${configure[@]}" >/dev/null &&
     make -s -j"$(nproc)" "${tcl_make[@]}" >/dev/null && make -s install "${tcl_make[@]}" >/dev/null)
  (cd "$tk/win" && CC=$cc ./configure "${configure[@]}" --with-tcl="$src/win" >/dev/null &&
     make -s -j"$(nproc)" "${tk_make[@]}" >/dev/null && make -s install "${tk_make[@]}" >/dev/null)
  mkdir -p "$out/include/tk-rc"
  cp "$tk"/win/rc/* "$out/include/tk-rc/"
  # Without zlib, which the programs link after Tcl: -lz would take its DLL.
  write_pc "$out" tcl "$2" "-ltcl86 ${system[*]}" -DSTATIC_BUILD
  write_pc "$out" tk "$2" "-ltk86 -ltclstub86 -ltcl86 ${gui[*]} ${system[*]}" -DSTATIC_BUILD
  rm -rf "$(dirname "$tk")"
}

# write_pc DIR NAME PREFIX LIBS CFLAGS
write_pc() {
  mkdir -p "$1/lib/pkgconfig"
  printf 'prefix=%s\nName: %s\nDescription: %s\nVersion: 0\nLibs: -L${prefix}/lib %s\nCflags: -I${prefix}/include %s\n' \
    "$3" "$2" "$2" "$4" "$5" >"$1/lib/pkgconfig/$2.pc"
}

# cached NAME VERSION BUILDER SOURCE-FOLDER-OR-PACKAGE: builds into the cache
# once per version, then copies the result into the prefix.
cached() {
  local name=$1 version=$2 builder=$3 package=$4
  local dir="$cache/$name-$version"
  if [ ! -f "$dir.done" ]; then
    echo "Cross-building $name $version"
    rm -rf "$dir"
    local src
    if [ -d "$package" ]; then
      src=$(mktemp -d)/src
      cp -r "$package" "$src"
    else
      src=$(fetch_source "$package")
    fi
    "$builder" "$src" "$dir"
    rm -rf "$(dirname "$src")"
    touch "$dir.done"
  fi
  cp -r "$dir/." "$prefix/"
  # The .pc files name the prefix they are used from.
  sed -i "s|^prefix=.*|prefix=$prefix|" "$prefix"/lib/pkgconfig/*.pc 2>/dev/null || true
}

# A further library is one build_* function and one line below.
enable_sources
mkdir -p "$prefix" "$cache"
prefix=$(cd "$prefix" && pwd)
cached libdeflate "$(source_version libdeflate)" build_libdeflate libdeflate
cached bzip2 "$(source_version bzip2)" build_bzip2 bzip2
cached xz "$(source_version xz-utils)" build_xz xz-utils
cached tcl-tk "$(source_version tcl8.6)-$(source_version tk8.6)" build_tcl_tk tcl8.6
cached googletest "$(dpkg-query -W -f='${Version}' googletest)" build_googletest /usr/src/googletest
