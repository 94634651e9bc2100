#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode, SHA-256 digests:
# scripts/sign-windows.sh FILE
# The certificate and its key come from the PKCS#12 file $Q2_SIGN_PKCS12,
# opened with $Q2_SIGN_PASSWORD. With $Q2_SIGN_TIMESTAMP_URL an RFC 3161
# timestamp server vouches for the signing time; without one the signature
# states $SOURCE_DATE_EPOCH, so that signing the same file gives the same bytes.
set -euo pipefail
file=$1
when=(-time "$SOURCE_DATE_EPOCH")
[ -z "${Q2_SIGN_TIMESTAMP_URL:-}" ] || when=(-ts "$Q2_SIGN_TIMESTAMP_URL")
osslsigncode sign -pkcs12 "$Q2_SIGN_PKCS12" -readpass <(printf %s "${Q2_SIGN_PASSWORD:-}") -h sha256 \
  -n "Update to Quelmira 2" "${when[@]}" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
