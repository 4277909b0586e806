#!/bin/sh
# Runs a Windows program of this build under Wine, in the build's own
# prefix, on an X display. CMake uses it as the cross-compiling emulator.
#
#   wine-run.sh PREFIX LOADER WINEARCH PROGRAM [ARGS...]   run PROGRAM
#   wine-run.sh --stop PREFIX LOADER WINEARCH              end the prefix's
#                                                          wineserver and Xvfb
#
# The prefix is made on first use; a user's own ~/.wine is never touched.
# Without a DISPLAY, one Xvfb per prefix is started and kept for later runs.
set -eu

stop=0
if [ "$1" = "--stop" ]; then stop=1; shift; fi
prefix=$1 loader=$2 arch=$3
shift 3

export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINELOADER="$loader"
# One locale whatever the caller's: UTF-8 file names on the Linux side, and
# the Western European ANSI code page (1252) that the name tests expect.
export LC_ALL=C.UTF-8
# No Mono or Gecko installers in a test prefix.
export WINEDLLOVERRIDES="mscoree=;mshtml="
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

. "$(dirname "$0")/xvfb.sh"

if [ $stop = 1 ]; then
    [ -d "$prefix" ] && "$wineserver" -k 2>/dev/null || true
    prefix_stop_xvfb "$prefix"
    exit 0
fi

# A step that fails before the program runs says which, instead of ending
# the run without a word.
step="the prefix's lock"
trap 'status=$?; [ $status = 0 ] || echo "$0: $step failed (exit status $status) before $1 ran." >&2' EXIT
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

# A display: the caller's, or this prefix's own Xvfb.
step="the X display"
prefix_display "$prefix"
export DISPLAY

# Nothing started below may inherit the lock on fd 9.
# The prefix, made once. A virtual desktop spares the wait that Wine makes
# whenever a dialog closes on a display without a window manager. On a busy
# machine the first attempt can fail (a wineserver still starting up): the
# attempt's wineserver is ended and the prefix made afresh, three times at
# most. When the last attempt fails too, Wine's own words of it are shown.
step="making the prefix"
make_prefix() {
    rm -rf "$prefix"
    "$loader" wineboot -i &&
        "$loader" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f &&
        "$loader" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f &&
        "$wineserver" -w
}
if [ ! -f "$prefix/.zvfmgr-ready" ]; then
    attempts=3
    attempt=1
    said=$prefix.made.log
    while ! make_prefix >"$said" 2>&1 </dev/null 9>&-; do
        "$wineserver" -k 2>/dev/null 9>&- || true
        "$wineserver" -w 2>/dev/null 9>&- || true
        if [ $attempt -ge $attempts ]; then
            echo "$0: Wine could not make the prefix $prefix, $attempts times; what Wine said the last time:" >&2
            sed 's/^/  /' "$said" >&2
            rm -f "$said"
            exit 1
        fi
        attempt=$((attempt + 1))
    done
    rm -f "$said"
    touch "$prefix/.zvfmgr-ready"
fi
# A wineserver that outlives each program for a while keeps the next start
# quick; "--stop" ends it at once. Wine's own background processes are
# started here, detached from the caller's output: started by the program,
# they would hold its output open, and ctest would wait for them to end.
step="the start of the prefix's wineserver and services"
if "$wineserver" -p30 >/dev/null 2>&1 9>&-; then
    "$loader" wineboot </dev/null >/dev/null 2>&1 9>&-
fi
exec 9>&-

trap - EXIT
exec "$loader" "$@"
