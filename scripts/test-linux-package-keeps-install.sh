#!/usr/bin/env bash
# Runs scripts/test-linux-package.sh where the package is installed, and
# checks that it still is afterwards, at the same version:
# scripts/test-linux-package-keeps-install.sh
# The machine's own copy when there is one; else a stand-in of the package
# (its name, a version no release has, one file), installed for this test and
# purged after it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=update-to-quelmira2
stand_in_version=0~stand-in
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
status() { dpkg-query -W -f='${Version} ${Status}' "$package" 2>/dev/null || true; }
work=$(mktemp -d)
cleanup() {
  # Also one that a test killed before its end left behind.
  if [ "$(status)" = "$stand_in_version install ok installed" ]; then
    "${sudo_cmd[@]}" dpkg --purge "$package" >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [[ $(status) != *" install ok installed" ]]; then
  mkdir -p "$work/stand-in/DEBIAN" "$work/stand-in/usr/share/doc/$package"
  cat > "$work/stand-in/DEBIAN/control" <<CONTROL
Package: $package
Version: $stand_in_version
Architecture: all
Maintainer: Update to Quelmira 2 tests <tests@updatetoquelmira2.invalid>
Description: stand-in for a test of the package test
CONTROL
  echo "a stand-in for a test" > "$work/stand-in/usr/share/doc/$package/stand-in"
  dpkg-deb --root-owner-group --build "$work/stand-in" "$work/stand-in.deb" >/dev/null
  "${sudo_cmd[@]}" dpkg --install "$work/stand-in.deb" >/dev/null
fi
before=$(status)
"$root/scripts/test-linux-package.sh"
[ "$(status)" = "$before" ] || { echo "FAIL: the installed package was '$before' and is now '$(status)'"; exit 1; }
echo "the installed package stays installed: $before"
