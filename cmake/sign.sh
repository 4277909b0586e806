#!/bin/sh
# Authenticode-signs one PE file in place (SHA-256), for the setup program's
# build: the DLLs before they are packed, and, through makensis, the
# uninstaller and the setup program itself.
#
#   sign.sh FILE
#
# From the environment:
#   ZV_SIGN_PFX             the PKCS#12 file holding the key and certificate
#   ZV_SIGN_PASSWORD_FILE   a file holding its password, which is read by
#                           osslsigncode and never passed on a command line
#   ZV_SIGN_TIMESTAMP_URL   a time-stamping server (RFC 3161); optional
#   SOURCE_DATE_EPOCH       the signing time, so that a signature without a
#                           time stamp is the same in every build; optional
set -eu

file=$1
signed="$file.signed"
set -- sign -pkcs12 "$ZV_SIGN_PFX" -readpass "$ZV_SIGN_PASSWORD_FILE" -h sha256 \
    -n "Zolvane File Manager Extension"
[ -n "${SOURCE_DATE_EPOCH:-}" ] && set -- "$@" -time "$SOURCE_DATE_EPOCH"
[ -n "${ZV_SIGN_TIMESTAMP_URL:-}" ] && set -- "$@" -ts "$ZV_SIGN_TIMESTAMP_URL"

rm -f "$signed"
if ! osslsigncode "$@" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    sed 's/^/  /' "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    # Its words above say why; a guess here could only mislead.
    echo "osslsigncode could not sign $(basename "$file") with the certificate $ZV_SIGN_PFX and the password file $ZV_SIGN_PASSWORD_FILE: see its words above." >&2
    exit 1
fi
rm -f "$signed.log"
mv -f "$signed" "$file"
