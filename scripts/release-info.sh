# shellcheck shell=bash
# Sourced by the packaging scripts: sets $version (the project's) and exports
# SOURCE_DATE_EPOCH, the time stamped into the downloads: the caller's, else
# that of the commit being packaged, so that two runs give the same bytes.
version=$(sed -n 's/^project(UpdateToQuelmira2 VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CMakeLists.txt")}"
export SOURCE_DATE_EPOCH

# Writes dist/SHA256SUMS, the digests of this version's downloads there.
list_downloads() {
  (cd "$root/dist" && shopt -s nullglob &&
    sha256sum -- "UpdateToQuelmira2-$version-"* "update-to-quelmira2_${version}_"*.deb > SHA256SUMS)
}
