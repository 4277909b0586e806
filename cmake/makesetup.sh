#!/bin/sh
# Makes the setup program with makensis from the three DLLs, so that two
# builds of one commit give the same bytes, and signs it when a certificate
# is given.
#
#   makesetup.sh FILES OUTFILE X86_DLL X64_DLL ARM64_DLL PANEL MAKENSIS [ARGS...] SCRIPT
#
# The DLLs are copied to FILES/x86, FILES/x64 and FILES/arm64, signed there when
# ZV_SIGN_PFX is set (see sign.sh), and given the time SOURCE_DATE_EPOCH,
# which the setup program stores with each file; the build's own DLLs keep
# theirs, so that make does not take them for stale. So is PANEL, the
# picture of the welcome and finish pages, which it packs too. The setup program packs
# the copies; a release takes them from there too. makensis signs the
# uninstaller and the setup program through the SIGN hook of the script.
# When anything fails, OUTFILE is removed: no unsigned setup program is left
# where a signed one was asked for.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
files=$1 outfile=$2 x86=$3 x64=$4 arm64=$5 panel=$6 makensis=$7
shift 7

fail() {
    rm -f "$outfile"
    exit 1
}

rm -f "$outfile"
mkdir -p "$files/x86" "$files/x64" "$files/arm64"
cp -f "$x86" "$files/x86/ZVFMGR.dll"
cp -f "$x64" "$files/x64/ZVFMGR.dll"
cp -f "$arm64" "$files/arm64/ZVFMGR.dll"
cp -f "$panel" "$files/panel.bmp"
sign=""
if [ -n "${ZV_SIGN_PFX:-}" ]; then
    sh "$here/sign.sh" "$files/x86/ZVFMGR.dll" || fail
    sh "$here/sign.sh" "$files/x64/ZVFMGR.dll" || fail
    sh "$here/sign.sh" "$files/arm64/ZVFMGR.dll" || fail
    sign="-DSIGN=sh \"$here/sign.sh\""
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    touch -d "@$SOURCE_DATE_EPOCH" "$files/x86/ZVFMGR.dll" "$files/x64/ZVFMGR.dll" "$files/arm64/ZVFMGR.dll" \
        "$files/panel.bmp"
fi

# What the DLLs take once installed, for the space that setup says it needs.
bytes=0
for dll in "$files/x86/ZVFMGR.dll" "$files/x64/ZVFMGR.dll" "$files/arm64/ZVFMGR.dll"; do
    bytes=$((bytes + $(stat -c %s "$dll")))
done

"$makensis" -V2 -DX86_DLL="$files/x86/ZVFMGR.dll" -DX64_DLL="$files/x64/ZVFMGR.dll" \
    -DARM64_DLL="$files/arm64/ZVFMGR.dll" -DFILES_BYTES="$bytes" -DPANEL="$files/panel.bmp" \
    -DOUTFILE="$outfile" ${sign:+"$sign"} "$@" || fail
