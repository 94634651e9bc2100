#!/usr/bin/env bash
# Tests the Debian package: scripts/test-linux-package.sh
# Makes it (reusing the build in build/), checks it with lintian,
# desktop-file-validate and appstreamcli, asks apt whether it would install
# here with what it needs (a simulation), installs it with dpkg into a
# throwaway root that has a dpkg database of its own, converts the example
# projects with the console program found on PATH there, opens the window
# from its desktop entry, and purges the package again, checking that nothing
# of it stays behind. The machine's own packages are never touched: a copy of
# the package installed here stays as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/release-info.sh"
package=update-to-quelmira2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# What the machine has of the package, before the test and after it.
system_state() { dpkg-query -W -f='${Version} ${Status}\n' "$package" 2>/dev/null || echo "not installed"; }
system_before=$(system_state)

"$root/scripts/package-linux.sh"
deb=$(ls "$root/dist/${package}_${version}"_*.deb)
lintian_status=0
lintian --fail-on error,warning "$deb" > "$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$work/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian finds errors or warnings"
dpkg-deb -x "$deb" "$work/contents"
# The window opens the report with xdg-open.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -qx ' *xdg-utils' ||
  fail "no dependency on xdg-utils: $(dpkg-deb -f "$deb" Depends)"
# The manual pages' footer carries the version and the date.
for page in "$work"/contents/usr/share/man/man1/*.1.gz; do
  zcat "$page" | grep -q "^\.TH [A-Z0-9]* 1 \"[0-9-]*\" \"Update to Quelmira 2 $version\"" ||
    fail "no version and date in $(basename "$page")"
done
desktop-file-validate "$work"/contents/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/contents/usr/share/metainfo/*.metainfo.xml

# apt would install it here, with what it needs (or has it already).
apt-get -s -q install --no-install-recommends "$deb" > "$work/apt.txt" 2>&1 ||
  fail "apt would not install it: $(cat "$work/apt.txt")"
grep -q -e "^Inst $package " -e "^$package is already the newest version" "$work/apt.txt" ||
  fail "apt would not install it: $(cat "$work/apt.txt")"

# A throwaway root with a dpkg database of its own. Its dependencies are the
# machine's, as apt found; there are no maintainer scripts to run in it.
inst=$work/root
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates" "$inst/var/lib/dpkg/triggers"
touch "$inst/var/lib/dpkg/status"
dpkg_in_root() {
  dpkg --root="$inst" --force-depends --force-script-chrootless --force-not-root "$@" \
    > "$work/dpkg.txt" 2>&1 || fail "dpkg $*: $(cat "$work/dpkg.txt")"
}
outside_database() { find "$inst" -path "$inst/var/lib/dpkg" -prune -o -print | sort; }
outside_database > "$work/before"
dpkg_in_root --install "$deb"
dpkg-query --root="$inst" -W -f='${Version} ${Status}\n' "$package" | grep -qx "$version install ok installed" ||
  fail "not installed in the throwaway root"
bin=$inst/usr/bin
[ "$(PATH="$bin:$PATH" command -v updateToQuelmira2)" = "$bin/updateToQuelmira2" ] || fail "updateToQuelmira2 not installed"
man -M "$inst/usr/share/man" -w updateToQuelmira2 >/dev/null

# "Open With" offers the window for each project type: the types are known by
# their endings, and the desktop entry is listed for them, in the caches that
# the system's triggers build from the package's files (built here apart).
cp -r "$inst/usr/share/mime" "$inst/usr/share/applications" "$work/"
# It notes that the folder is no system one, which it is not meant to be.
update-mime-database "$work/mime" 2> "$work/mime.txt" || fail "update-mime-database: $(cat "$work/mime.txt")"
update-desktop-database "$work/applications"
for type in x-ableton-live-set:als x-bitwig-project:bwproject x-presonus-studio-one-song:song; do
  grep -qx "50:application/${type%:*}:\*\.${type#*:}:cs" "$work/mime/globs2" ||
    fail "*.${type#*:} is not application/${type%:*}"
  grep -q "^application/${type%:*}=.*io.github.updatetoquelmira2.UpdateToQuelmira2.desktop" \
    "$work/applications/mimeinfo.cache" || fail "no Open With for application/${type%:*}"
done

# The installed console program reports the example projects as the one built.
for side in built installed; do python3 "$root/scripts/make-examples.py" "$work/$side/examples" >/dev/null; done
(cd "$work/built" && "$root/build/updateToQuelmira2" examples) | sort > "$work/built.txt"
(cd "$work/installed" && PATH="$bin:$PATH" updateToQuelmira2 examples) | sort > "$work/installed.txt"
diff "$work/built.txt" "$work/installed.txt"
grep -q "Files generated: [1-9]" "$work/installed.txt"
echo "the installed console program converted the examples: $(grep "Files generated" "$work/installed.txt")"

PATH="$bin:$PATH" xvfb-run -a "$root/scripts/test-linux-desktop-entry.sh" \
  "$inst/usr/share/applications/io.github.updatetoquelmira2.UpdateToQuelmira2.desktop"

dpkg_in_root --purge "$package"
outside_database > "$work/after"
diff "$work/before" "$work/after" || fail "the package leaves traces behind"
[ "$(system_state)" = "$system_before" ] ||
  fail "the machine's package was '$system_before' and is now '$(system_state)'"
echo "Debian package test passed"
