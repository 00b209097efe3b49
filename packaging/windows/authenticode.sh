#!/usr/bin/env bash
# authenticode.sh FILE: signs the Windows program, installer or uninstaller
# FILE in place with osslsigncode (SHA-256). From the environment:
# TARN_SIGN_CERT (the certificate, PEM, with its chain), TARN_SIGN_KEY (its
# private key, PEM), TARN_SIGN_NAME (the description shown by Windows), and
# optionally TARN_SIGN_PASS (a file holding the key's password) and
# TARN_SIGN_TIMESTAMP (an RFC 3161 time-stamping server). release-windows.sh
# runs it on the programs and the installer, makensis on the uninstaller.
set -euo pipefail
file=$1
args=(-certs "$TARN_SIGN_CERT" -key "$TARN_SIGN_KEY" -h sha256 -n "$TARN_SIGN_NAME"
    -in "$file" -out "$file.signed")
[ -z "${TARN_SIGN_PASS:-}" ] || args+=(-readpass "$TARN_SIGN_PASS")
[ -z "${TARN_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$TARN_SIGN_TIMESTAMP")
if ! osslsigncode sign "${args[@]}" >/dev/null; then
    rm -f "$file.signed"
    echo "authenticode.sh: osslsigncode could not sign $file" >&2
    exit 1
fi
mv "$file.signed" "$file"
