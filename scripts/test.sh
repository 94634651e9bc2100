#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Release build
# and its Debian package, the AddressSanitizer/UndefinedBehaviorSanitizer
# build, and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/format.sh --check

scripts/build.sh build
(cd build && ctest --output-on-failure -j2)
# The Debian package, made from that build, installed into a throwaway root and
# removed again; a copy installed on this machine stays as it was.
scripts/test-linux-package-keeps-install.sh

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQ2_SANITIZE=ON -DQ2_GUI=OFF
(cd build-asan && ctest --output-on-failure -j2)

CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ2_FUZZ=ON -DQ2_GUI=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$fuzzer")
  echo "fuzz smoke: $name"
  mkdir -p "$work/$name"
  # New inputs go to the scratch corpus; the seeds and kept regressions are only read.
  "$fuzzer" -max_total_time=15 "$work/$name" fuzz/corpus/"$name" > "$work/$name.log" 2>&1 ||
    { tail -n 30 "$work/$name.log"; exit 1; }
done

# Windows: the same engine cross-built with mingw-w64, its whole suite run
# under Wine; files the Windows tests wrote are then tested with the Linux
# tools that Windows lacks.
windows_start=$(date +%s)
scripts/build-windows.sh build-windows
export LANG=C.UTF-8 WINEDEBUG=-all WINEPREFIX="$work/wine"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# One wineserver for every test program, so each starts in milliseconds;
# wineboot starts Wine's services now, so that none holds a test's output open.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
mkdir -p "$work/linux-checks"
Q2_LINUX_CHECKS=$(winepath -w "$work/linux-checks") \
  bash -c 'cd build-windows && ctest --output-on-failure -j2'
for f in "$work"/linux-checks/*; do
  case "$f" in
    *.als | *.gz) gzip -t "$f" ;;
    *) unzip -tqq "$f" && 7z t -bso0 "$f" &&
         python3 -c 'import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None' "$f" ;;
  esac || { echo "written under Windows, rejected by a Linux tool: $f"; exit 1; }
done
echo "Linux tools accepted the $(ls "$work/linux-checks" | wc -l) files the Windows tests wrote"

# Every program needs Windows' own DLLs only.
for exe in build-windows/*.exe build-windows/bench/*.exe; do
  x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll | ole32.dll) ;;
      *) echo "$exe needs $dll"; exit 1 ;;
    esac
  done
done

# The console program reports the example projects as the Linux build does,
# with "\" joins and in Wine's listing order, and writes the same copies.
python3 scripts/make-examples.py "$work/linux/examples" >/dev/null
mkdir -p "$work/windows"
cp -a "$work/linux/examples" "$work/windows/"
(cd "$work/linux" && "$OLDPWD/build/updateToQuelmira2" examples) > "$work/linux.txt"
(cd "$work/windows" && wine "$OLDPWD/build-windows/updateToQuelmira2.exe" examples) > "$work/windows.txt"
diff <(sed 's/$/\r/; s|/|\\|g' "$work/linux.txt" | sort) <(sort "$work/windows.txt")
# Archives hold the same data; entry order and times follow each system's listing and clock.
python3 - "$work/linux/examples" "$work/windows/examples" <<'PY'
import pathlib, sys, zipfile
linux, windows = map(pathlib.Path, sys.argv[1:])
def contents(path):
    data = path.read_bytes()
    if path.suffix == ".als":
        return data
    with zipfile.ZipFile(path) as z:
        return data[:data.find(b"PK\x03\x04")], sorted((i.filename, z.read(i)) for i in z.infolist())
def names(root):
    return sorted(p.relative_to(root) for p in root.rglob("*"))
assert names(linux) == names(windows), (names(linux), names(windows))
for name in names(linux):
    if name.name.endswith(("_Quelmira2.als", "_Quelmira2.bwproject", "_Quelmira2.song")):
        assert contents(linux / name) == contents(windows / name), name
PY
wineserver -k

# The window and the downloads (zip and installer) under Wine and Xvfb.
scripts/test-windows-window.sh build-windows-gui
echo "Windows stage: $(($(date +%s) - windows_start)) s"

echo "all tests passed"
