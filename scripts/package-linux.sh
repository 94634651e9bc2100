#!/usr/bin/env bash
# Makes the Debian package, from the project root: scripts/package-linux.sh
# dist/update-to-quelmira2_<version>_<arch>.deb installs both programs in
# /usr/bin, the window's desktop entry and icon, the project types it opens
# (shared-mime-info), the manual pages and the AppStream metainfo. Its
# dependencies are computed from what the programs link and load. Builds what
# it needs in build (or $Q2_LINUX_BUILD); $Q2_DEB_MAINTAINER replaces the
# maintainer of packaging/linux/control. It says each step as it starts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${Q2_LINUX_BUILD:-$root/build}
source "$root/scripts/release-info.sh"
package=update-to-quelmira2
id=io.github.updatetoquelmira2.UpdateToQuelmira2
files=$root/packaging/linux
step() { echo "package-linux: $*"; }

step "installing what the build needs, where it is missing"
"$root/scripts/install-deps.sh"
# The build's own output only when it fails: warnings would bury the steps.
step "building the programs in $build (minutes when nothing is built yet)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -G Ninja &&
       cmake --build "$build" -j"$(nproc)" --target updateToQuelmira2 updateToQuelmira2Win; } > "$log" 2>&1; then
  cat "$log"
  exit 1
fi

step "laying out the package's files"
work=$build/deb
tree=$work/debian/$package
rm -rf "$work"
mkdir -p "$tree/DEBIAN" "$root/dist"
umask 022
for program in "$build/updateToQuelmira2" "$build/frontend/updateToQuelmira2Win"; do
  install -D -m 755 "$program" "$tree/usr/bin/$(basename "$program")"
done
# As Debian's own packages strip them.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$tree"/usr/bin/*
install -D -m 644 "$files/$id.desktop" "$tree/usr/share/applications/$id.desktop"
install -D -m 644 "$files/update-to-quelmira2.xml" "$tree/usr/share/mime/packages/$package.xml"
install -d "$tree/usr/share/metainfo" "$tree/usr/share/man/man1" "$tree/usr/share/doc/$package"
stamp_release() { sed "s/@VERSION@/$version/; s/@DATE@/$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)/" "$1"; }
stamp_release "$files/$id.metainfo.xml.in" > "$tree/usr/share/metainfo/$id.metainfo.xml"
# The window's icon, one PNG per size that the Windows icon holds.
ico=$root/frontend/updateToQuelmira2Win.ico
identify -format '%w\n' "$ico" | nl -v0 | while read -r layer size; do
  install -d "$tree/usr/share/icons/hicolor/${size}x$size/apps"
  convert "${ico}[$layer]" -strip -define png:exclude-chunks=date,time \
    "$tree/usr/share/icons/hicolor/${size}x$size/apps/$id.png"
done
for page in "$files"/*.1; do
  stamp_release "$page" | gzip -9n > "$tree/usr/share/man/man1/$(basename "$page").gz"
done
install -m 644 "$files/copyright" "$tree/usr/share/doc/$package/"
install -D -m 644 "$files/lintian-overrides" "$tree/usr/share/lintian/overrides/$package"

# dpkg-shlibdeps and dpkg-gencontrol work on a source tree's debian/ folder.
cp "$files/control" "$work/debian/control"
maintainer=${Q2_DEB_MAINTAINER:-$(sed -n 's/^Maintainer: //p' "$files/control")}
cat > "$work/debian/changelog" <<CHANGES
$package ($version) stable; urgency=medium

  * Version $version.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGES
gzip -9n < "$work/debian/changelog" > "$tree/usr/share/doc/$package/changelog.gz"
# The window loads tkdnd as a Tcl package: the Debian package of the script
# that loads it.
tkdnd_script=$(echo 'catch {package require tkdnd-none}
                     puts [lindex [package ifneeded tkdnd [lindex [package versions tkdnd] end]] 1]' | tclsh8.6)
tkdnd_package=$(dpkg-query -S "$tkdnd_script" | cut -d: -f1)
step "working out its dependencies and control file"
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/substvars "$tree"/usr/bin/*
  echo "tkdnd:Depends=$tkdnd_package" >> debian/substvars
  dpkg-gencontrol -p"$package" -P"$tree" ${Q2_DEB_MAINTAINER:+"-DMaintainer=$maintainer"}
)
(cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$tree/DEBIAN/md5sums"
chmod 644 "$tree/DEBIAN/md5sums"
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb=$root/dist/${package}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
step "building $deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
step "writing the digests of the downloads to dist/SHA256SUMS"
list_downloads
ls -l "$deb"
