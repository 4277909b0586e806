#!/bin/sh
# Installs what building and testing ZVFMGR needs on Debian, builds it, and
# then runs the demo or the tests.
#
#   tools/setup.sh demo [--today] [--cases] [--about PICTURE.bmp] [FILE...]
#                                   load ZVFMGR.dll into the stand-in File
#                                   Manager under Wine and hand it FILEs
#                                   (or a few sample files); --cases shows
#                                   the messages of what can go wrong;
#                                   --about also shows the About box and
#                                   saves its picture
#   tools/setup.sh test             run the whole test suite
#   tools/setup.sh bench            time the hand-off for growing selections
#
# Every job first builds both DLLs and build/ZVFMGR-<version>-setup.exe.
# Installing needs root; when everything is already there, it does not.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
job=${1:-test}
[ $# -gt 0 ] && shift

presets="x86 x64"
packages="cmake make python3 xvfb xauth googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 nsis"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "These Debian packages are missing:$missing" >&2
        echo "Installing them needs root: run this command again as root (for example with sudo)." >&2
        exit 1
    fi
    echo "Installing:$missing"
    dpkg --add-architecture i386
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
fi

for preset in $presets; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
# The setup program holds both DLLs.
cmake --build --preset setup

wine_run() {
    arch=$1
    shift
    "$here/build/$arch/wine-run" "$@"
}

case "$job" in
demo)
    # Linux paths are handed over as Wine sees them, on drive Z:.
    # Options (--today, --about) pass as they are.
    n=$#
    for f in "$@"; do
        case "$f" in
        --*) set -- "$@" "$f" ;;
        *) set -- "$@" "Z:$(realpath -m -- "$f" | tr '/' '\\')" ;;
        esac
    done
    shift $n
    wine_run x86 "$here/build/x86/zvdemo.exe" "$@"
    ;;
test)
    status=0
    for preset in $presets; do
        ctest --preset "$preset" || status=1
    done
    exit $status
    ;;
bench)
    wine_run x86 "$here/build/x86/zvbench.exe" "$@"
    ;;
*)
    echo "usage: $0 demo [FILE...] | test | bench" >&2
    exit 2
    ;;
esac
