#!/usr/bin/env bash
# Tests the Debian package on this machine: scripts/test-linux-package.sh
# Makes it (reusing the build in build/), checks it with lintian,
# desktop-file-validate and appstreamcli, installs it with apt-get, converts
# the example projects with the console program found on PATH, opens the
# window from its desktop entry, and removes the package again, checking that
# nothing of it stays behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/release-info.sh"
package=update-to-quelmira2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
work=$(mktemp -d)
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; }
apt() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -y -qq "$@" >/dev/null; }
cleanup() {
  if installed; then apt purge "$package"; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/package-linux.sh"
deb=$(ls "$root/dist/${package}_${version}"_*.deb)
lintian_status=0
lintian --fail-on error,warning "$deb" > "$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$work/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || { echo "FAIL: lintian finds errors or warnings"; exit 1; }
dpkg-deb -x "$deb" "$work/contents"
# The window opens the report with xdg-open.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -qx ' *xdg-utils' ||
  { echo "FAIL: no dependency on xdg-utils: $(dpkg-deb -f "$deb" Depends)"; exit 1; }
# The manual pages' footer carries the version and the date.
for page in "$work"/contents/usr/share/man/man1/*.1.gz; do
  zcat "$page" | grep -q "^\.TH [A-Z0-9]* 1 \"[0-9-]*\" \"Update to Quelmira 2 $version\"" ||
    { echo "FAIL: no version and date in $(basename "$page")"; exit 1; }
done
desktop-file-validate "$work"/contents/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/contents/usr/share/metainfo/*.metainfo.xml

# What the package's files and the caches built from them hold, before and after.
ids='x-ableton-live-set\|x-bitwig-project\|x-presonus-studio-one-song\|updatetoquelmira2'
caches=(/usr/share/mime /usr/share/applications /usr/share/icons/hicolor)
traces() { grep -rl "$ids" "${caches[@]}" 2>/dev/null || true; }
state() {
  dpkg-query -W -f='${Package} ${Version} ${Status}\n'
  find /usr/bin /usr/share/man/man1 /usr/share/metainfo /usr/share/doc "${caches[@]}" 2>/dev/null | sort
  traces
}
if installed; then apt purge "$package"; fi
state > "$work/before"

apt install --no-install-recommends "$deb"
[ "$(command -v updateToQuelmira2)" = /usr/bin/updateToQuelmira2 ] || { echo "FAIL: updateToQuelmira2 not on PATH"; exit 1; }
man -w updateToQuelmira2 >/dev/null
# "Open With" offers the window for each project type: the types are known by
# their endings, and the desktop entry is listed for them.
for type in x-ableton-live-set:als x-bitwig-project:bwproject x-presonus-studio-one-song:song; do
  grep -qx "50:application/${type%:*}:\*\.${type#*:}:cs" /usr/share/mime/globs2 ||
    { echo "FAIL: *.${type#*:} is not application/${type%:*}"; exit 1; }
  grep -q "^application/${type%:*}=.*io.github.updatetoquelmira2.UpdateToQuelmira2.desktop" \
    /usr/share/applications/mimeinfo.cache || { echo "FAIL: no Open With for application/${type%:*}"; exit 1; }
done

# The installed console program reports the example projects as the one built.
for side in built installed; do python3 "$root/scripts/make-examples.py" "$work/$side/examples" >/dev/null; done
(cd "$work/built" && "$root/build/updateToQuelmira2" examples) | sort > "$work/built.txt"
(cd "$work/installed" && updateToQuelmira2 examples) | sort > "$work/installed.txt"
diff "$work/built.txt" "$work/installed.txt"
grep -q "Files generated: [1-9]" "$work/installed.txt"
echo "the installed console program converted the examples: $(grep "Files generated" "$work/installed.txt")"

xvfb-run -a "$root/scripts/test-linux-desktop-entry.sh" \
  /usr/share/applications/io.github.updatetoquelmira2.UpdateToQuelmira2.desktop

apt purge "$package"
state > "$work/after"
diff "$work/before" "$work/after" || { echo "FAIL: the package leaves traces behind"; exit 1; }
echo "Debian package test passed"
