# The X display of a Wine prefix, for the scripts that run programs under
# Wine (wine-run.sh, wine-arm64-run.sh); sourced, not run.
#
#   prefix_display PREFIX   sets DISPLAY: the caller's own, or else the
#                           prefix's Xvfb, started on first use and kept for
#                           later runs in PREFIX.xvfb ("PID :NUMBER")
#   prefix_xvfb_runs PREFIX whether the prefix's Xvfb runs
#   prefix_stop_xvfb PREFIX ends the prefix's Xvfb, when it runs
#
# The caller holds its lock on fd 9, which the Xvfb must not inherit.
prefix_xvfb_runs() {
    [ -f "$1.xvfb" ] && kill -0 "$(cut -d' ' -f1 "$1.xvfb")" 2>/dev/null
}

prefix_stop_xvfb() {
    if [ -f "$1.xvfb" ]; then
        kill "$(cut -d' ' -f1 "$1.xvfb")" 2>/dev/null || true
        rm -f "$1.xvfb"
    fi
}

prefix_display() {
    [ -z "${DISPLAY:-}" ] || return 0
    if ! prefix_xvfb_runs "$1"; then
        fifo=$(mktemp -u)
        mkfifo "$fifo"
        setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 9>&- </dev/null >/dev/null 2>&1 &
        pid=$!
        read -r number <"$fifo"
        rm -f "$fifo"
        echo "$pid :$number" >"$1.xvfb"
    fi
    DISPLAY=$(cut -d' ' -f2 "$1.xvfb")
}
