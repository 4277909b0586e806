#!/bin/sh
# Runs an ARM64 Windows program of this build under Debian's ARM64 Wine, in
# the build's own prefix, on an X display; CMake uses it as the ARM64
# build's cross-compiling emulator, as cmake/wine-run.sh for the others.
#
#   wine-arm64-run.sh PREFIX LOADER WINEARCH PROGRAM [ARGS...]   run PROGRAM
#   wine-arm64-run.sh --stop PREFIX LOADER WINEARCH              end the
#                                                   prefix's Xvfb
#   wine-arm64-run.sh --make-root                   make the ARM64 root
#   wine-arm64-run.sh --mirror                      say which mirror it
#                                                   would be made from
#
# ARM64 Wine runs in an ARM64 Debian root under proot, which runs its
# programs in the qemu-aarch64 emulator. The root is made once per machine,
# outside the clone, and kept: ZV_ARM64_ROOT, by default
# /var/cache/zvfmgr/arm64-root (about 550 MB; making it takes minutes and
# needs root). It comes from ZV_ARM64_MIRROR, or else from the Debian
# mirror that the machine's own apt uses (arm64_mirror below). It is
# made in a folder beside it and renamed into place only when complete, so
# a root that is there is whole. Runs only read it: each has the build's
# folder, the prefix below it, and a /tmp of the prefix's own.
#
# Each run is one Wine session: Wine starts, with its wineserver, the
# program runs, and the session ends with it (a start takes seconds in the
# emulator, the first one with a new prefix about a minute). A user's own
# ~/.wine is never touched. Without a DISPLAY, one Xvfb per prefix is
# started and kept for later runs.
set -eu

root=${ZV_ARM64_ROOT:-/var/cache/zvfmgr/arm64-root}
suite=bookworm
packages="wine64 libwine"
# What a whole root holds, written into it last: a root made another way
# is made again.
stamp="ZVFMGR ARM64 root: debian $suite arm64, minbase, $packages"

# A command inside a root being made, as its root user, with the host's
# /dev, /proc and /sys; further -b options may come first.
in_root() {
    root_dir=$1
    shift
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        proot -0 -r "$root_dir" -q qemu-aarch64-static -w / -b /dev -b /proc -b /sys "$@"
}

# The mirror the root comes from, as "MIRROR<TAB>WHERE": ZV_ARM64_MIRROR,
# or else the first of apt's sources that serves Debian's $suite with its
# main component, over http, https or from a file, read where apt reads
# them (its sources.list, then sources.list.d's *.list and deb822 *.sources
# files in the order of their names, at the paths apt-config gives, which
# APT_CONFIG can move): a deb line or a stanza of Types deb, not disabled.
# Fails, naming the files it read, when none does.
arm64_mirror() {
    if [ -n "${ZV_ARM64_MIRROR:-}" ]; then
        printf '%s\tZV_ARM64_MIRROR\n' "$ZV_ARM64_MIRROR"
        return 0
    fi
    list=/etc/apt/sources.list parts=/etc/apt/sources.list.d/
    if command -v apt-config >/dev/null 2>&1; then
        eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d 2>/dev/null)"
    fi
    set --
    [ ! -f "$list" ] || set -- "$list"
    for source_file in $(LC_ALL=C ls "$parts" 2>/dev/null); do
        case "$source_file" in
        *.list | *.sources) [ ! -f "$parts/$source_file" ] || set -- "$@" "${parts%/}/$source_file" ;;
        esac
    done
    if [ $# -gt 0 ] && LC_ALL=C awk -v suite="$suite" '
        function usable(uri) { return uri ~ /^(https?|file):\/\// }
        function take(uri, where) { printf "%s\t%s\n", uri, where; found = 1; exit 0 }
        function has(list, word,   n, i, w) {
            n = split(list, w, /[ \t]+/)
            for (i = 1; i <= n; i++) if (w[i] == word) return 1
            return 0
        }
        # A deb822 stanza of the file WHERE, once it ends.
        function stanza(where,   u, n, i) {
            enabled = tolower(f["enabled"]); gsub(/[ \t]/, "", enabled)
            if (has(f["types"], "deb") && enabled != "no" && has(f["suites"], suite) &&
                has(f["components"], "main")) {
                n = split(f["uris"], u, /[ \t]+/)
                for (i = 1; i <= n; i++) if (usable(u[i])) take(u[i], where)
            }
            split("", f); key = ""
        }
        FNR == 1 && prev ~ /\.sources$/ { stanza(prev) }
        FNR == 1 { prev = FILENAME; split("", f); key = "" }
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^[ \t]*#/) next
            if ($0 ~ /^[ \t]*$/) { stanza(FILENAME); next }
            if ($0 ~ /^[ \t]/ && key != "") { f[key] = f[key] " " $0; next }
            key = tolower(substr($0, 1, index($0, ":") - 1))
            f[key] = substr($0, index($0, ":") + 1)
            next
        }
        {
            sub(/#.*/, "")
            if ($1 != "deb") next
            i = 2
            if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
            if (usable($i) && $(i + 1) == suite) {
                for (j = i + 2; j <= NF; j++) if ($j == "main") take($i, FILENAME)
            }
        }
        END { if (!found && prev ~ /\.sources$/) stanza(prev); exit found ? 0 : 1 }
    ' "$@"; then
        return 0
    fi
    echo "Cannot make the ARM64 root: no source of apt's serves Debian $suite main over http, https or from a file. apt's sources read: ${*:-none (no $list, nothing in $parts)}. Set ZV_ARM64_MIRROR to a Debian mirror that carries arm64." >&2
    return 1
}

root_is_whole() {
    [ -f "$root/.zvfmgr-root" ] && [ "$(cat "$root/.zvfmgr-root")" = "$stamp" ]
}

make_root() {
    # A whole root is never changed, only replaced by a rename: any user
    # may find it without the lock.
    if root_is_whole; then
        echo "The ARM64 root is made: $root"
        return 0
    fi
    for tool in debootstrap proot qemu-aarch64-static; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "Cannot make the ARM64 root: $tool is missing (tools/setup.sh installs it)." >&2
            exit 1
        fi
    done
    if [ "$(id -u)" != 0 ]; then
        echo "Cannot make the ARM64 root $root: that needs root. Run tools/setup.sh, or this command, as root (for example with sudo)." >&2
        exit 1
    fi
    mkdir -p "$(dirname "$root")"
    exec 8>"$root.lock"
    flock 8
    if root_is_whole; then
        echo "The ARM64 root is made: $root"
        return 0
    fi
    chosen=$(arm64_mirror) || exit 1
    mirror=$(printf '%s' "$chosen" | cut -f1)
    started=$(date +%s)
    echo "Making the ARM64 root $root (Debian $suite for arm64 with Wine, about 550 MB from $mirror, read from $(printf '%s' "$chosen" | cut -f2); several minutes)"
    # Halves of interrupted runs: no other run makes one while the lock is held.
    rm -rf "$root".part.*
    part=$(mktemp -d "$root.part.XXXXXX")
    chmod 755 "$part" # every user's runs read it
    trap 'rm -rf "$part"' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    log=$part.log
    if ! debootstrap --arch=arm64 --foreign --variant=minbase "$suite" "$part" "$mirror" >"$log" 2>&1 ||
        ! in_root "$part" /bin/sh -c 'DEBOOTSTRAP_DIR=/debootstrap /bin/sh /debootstrap/debootstrap --second-stage' >>"$log" 2>&1 ||
        ! in_root "$part" -b /etc/resolv.conf apt-get -q -o APT::Sandbox::User=root update >>"$log" 2>&1 ||
        ! in_root "$part" -b /etc/resolv.conf apt-get -q -y -o APT::Sandbox::User=root install --no-install-recommends $packages >>"$log" 2>&1 ||
        ! in_root "$part" apt-get -o APT::Sandbox::User=root clean >>"$log" 2>&1 ||
        [ ! -x "$part/usr/lib/wine/wine64" ]; then
        tail -n 20 "$log" >&2
        rm -f "$log"
        echo "Cannot make the ARM64 root $root: the step above failed; nothing was kept." >&2
        exit 1
    fi
    rm -f "$log"
    echo "$stamp" >"$part/.zvfmgr-root"
    # A root made another way goes once the new one is in place.
    if [ -e "$root" ]; then
        mv "$root" "$part.old"
    fi
    mv "$part" "$root"
    trap - EXIT
    rm -rf "$part.old"
    echo "Made the ARM64 root $root in $(( $(date +%s) - started )) s ($(du -sm "$root" | cut -f1) MB)."
}

if [ "${1:-}" = "--make-root" ]; then
    make_root
    exit 0
fi
if [ "${1:-}" = "--mirror" ]; then
    chosen=$(arm64_mirror) || exit 1
    echo "The ARM64 root comes from $(printf '%s' "$chosen" | cut -f1), read from $(printf '%s' "$chosen" | cut -f2)."
    exit 0
fi

if [ $# -lt 3 ]; then
    echo "usage: $0 [--stop] PREFIX LOADER WINEARCH [PROGRAM [ARGS...]]" >&2
    exit 2
fi
. "$(dirname "$0")/xvfb.sh"
stop=0
if [ "$1" = "--stop" ]; then stop=1; shift; fi
prefix=$1 loader=$2 arch=$3
shift 3

if [ $stop = 1 ]; then
    # The wineserver ended with its session; the Xvfb is kept till now.
    prefix_stop_xvfb "$prefix"
    exit 0
fi

if ! root_is_whole; then
    echo "The ARM64 root $root is not made: run 'sh cmake/wine-arm64-run.sh --make-root' as root (tools/setup.sh does)." >&2
    exit 1
fi
if [ $# -lt 1 ]; then
    echo "usage: $0 PREFIX LOADER WINEARCH PROGRAM [ARGS...]" >&2
    exit 2
fi

mkdir -p "$(dirname "$prefix")"
prefix=$(realpath "$prefix")
build=$(dirname "$prefix")
exec 9>"$prefix.lock"
flock 9

# A display: the caller's, or this prefix's own Xvfb.
prefix_display "$prefix"

# What the session sees of the host: the build's folder, the program's,
# and the one it runs in, at their own paths; a /tmp of the prefix's own,
# with the X server's sockets.
program=$1
shift
outside() {
    case "$1/" in
    "$build"/*) ;;
    *) echo "$1" ;;
    esac
}
here=$(pwd)
programs=$(outside "$(dirname "$(realpath "$program")")")
cwd=$(outside "$here")
tmp=$prefix.tmp
rm -rf "$tmp"
mkdir -p "$tmp"

# The session: the prefix, made once (with a virtual desktop, which spares
# the wait that Wine makes whenever a dialog closes on a display without a
# window manager), the program, and then the wineserver's end, which ends
# the session: proot returns only when every program in it has ended. proot
# exits with the status of whichever program ended last, often one of
# Wine's own, so the program's status comes back in a file.
cat >"$tmp/session.sh" <<'EOF'
prefix=$1 loader=$2
shift 2
if [ ! -f "$prefix/.zvfmgr-ready" ]; then
    rm -rf "$prefix"
    "$loader" wineboot -i >/dev/null 2>&1
    printf '%s\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\Explorer]' '"Desktop"="Default"' '' \
        '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]' '"Default"="1280x1024"' >/tmp/desktop.reg
    "$loader" regedit /S 'Z:\tmp\desktop.reg' >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    touch "$prefix/.zvfmgr-ready"
fi
status=0
"$loader" "$@" || status=$?
/usr/lib/wine/wineserver -w
echo "$status" >/tmp/status
exit $status
EOF

# One locale whatever the caller's, as for the other builds; no Mono or
# Gecko installers in a test prefix.
status=0
env -i PATH=/usr/bin:/bin HOME=/tmp LC_ALL=C.UTF-8 DISPLAY="$DISPLAY" \
    WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" \
    proot -0 -r "$root" -q qemu-aarch64-static -b /dev -b /proc -b /sys \
    -b "$build" ${programs:+-b "$programs"} ${cwd:+-b "$cwd"} -b "$tmp:/tmp" -b /tmp/.X11-unix -w "$here" \
    /bin/sh /tmp/session.sh "$prefix" "$loader" "$program" "$@" 9>&- || status=$?
if [ -f "$tmp/status" ]; then
    status=$(cat "$tmp/status")
elif [ "$status" = 0 ]; then
    echo "$0: the session under ARM64 Wine ended before $program did." >&2
    status=1
fi
rm -rf "$tmp"
exit $status
