#!/bin/sh
# Installs what building and testing ZVFMGR needs on Debian, builds it, and
# then runs one job. usage() below says what each job does.
#
# Every job but release first builds the three DLLs and
# build/ZVFMGR-<version>-setup.exe. The release is built in trees of its
# own, without the tests. Installing needs root; when everything is already
# there, it does not. Without a job, or with one it does not know, it only
# prints its usage, and builds nothing.
set -eu

usage() {
    cat <<'USAGE'
usage: tools/setup.sh JOB [OPTIONS]

  demo [--x64] [--today] [--cases] [--about PICTURE.bmp] [--pictures FOLDER] [FILE...]
          load ZVFMGR.dll into the stand-in File Manager under Wine, show
          its menu, toolbar button and help, and hand it FILEs (or a few
          sample files); --x64: the 64-bit DLL under 64-bit Wine (else the
          32-bit one); --today: as today's File Manager drives it (else as
          Windows NT's); --cases: each message the user can see, in turn;
          --about: also the About box, its picture saved (.bmp or .png);
          --pictures: FOLDER/hex-menu.png (the menu, open) and
          FOLDER/about.png
  test    run the whole test suite, both presets at once, then the ARM64
          DLL's under ARM64 Wine, making its Debian root once per machine
          meanwhile (about 5 GB in build/ when done, 0.6 GB for the root)
  bench   time the hand-off of growing selections, with both DLLs
  release make build/release/ from the checkout's commit: the setup
          program, a zip for a manual install, winget manifests, a Scoop
          manifest and SHA256SUMS. Refused when tracked files differ from the commit.
          Signed when ZV_SIGN_PFX and ZV_SIGN_PASSWORD_FILE name a
          certificate and the file holding its password (both, or none;
          ZV_SIGN_TIMESTAMP_URL: time-stamped). ZV_RELEASE_URL: where it
          is published. SOURCE_DATE_EPOCH: the time its files carry (else
          the commit's).
USAGE
}

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
job=${1:-}
case "$job" in
demo | test | bench | release) shift ;;
-h | --help)
    usage
    exit 0
    ;;
"")
    usage >&2
    exit 2
    ;;
*)
    echo "tools/setup.sh: there is no job \"$job\"." >&2
    usage >&2
    exit 2
    ;;
esac

presets="x86 x64"
packages="cmake make git python3 python3-yaml python3-jsonschema xvfb xauth googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 nsis osslsigncode openssl"
# The ARM64 DLL: clang and lld 16 build it (lld 14's export tables start
# at ordinal 0); ARM64 Wine runs in an ARM64
# Debian root that debootstrap makes, under proot and qemu.
packages="$packages clang lld-16 llvm proot qemu-user-static debootstrap"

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
    # Another apt-get or dpkg (an automatic update, another terminal) may
    # hold the package lock: this waits for it, up to ten minutes each time
    # apt-get needs it, rather than failing.
    lock_wait=600
    apt_busy() {
        pgrep -x apt-get >/dev/null 2>&1 || pgrep -x apt >/dev/null 2>&1 || pgrep -x dpkg >/dev/null 2>&1
    }
    waited=0
    while [ $waited -lt $lock_wait ] && apt_busy; do
        [ $waited -gt 0 ] || echo "Another apt-get or dpkg is running: waiting for it to finish (up to $((lock_wait / 60)) minutes)..."
        sleep 5
        waited=$((waited + 5))
    done
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    apt-get -o DPkg::Lock::Timeout=$lock_wait update -q
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_wait install -y -q $missing
fi

# What a release is made from, each checked before anything is built; each
# prints what is wrong and ends the job when it does not hold.
#
#   release_from_clean_commit   no tracked file differs from the commit
#   release_time                SOURCE_DATE_EPOCH, when set, is a time the
#                               files can carry; else there is a commit time
#   release_signing             ZV_SIGN_*: all that signing needs, or none
#                               of it; sets pfx, passfile and tsurl
release_from_clean_commit() {
    git -C "$here" rev-parse --verify -q HEAD >/dev/null 2>&1 || return 0
    changed=$(git -C "$here" status --porcelain --untracked-files=no) || {
        echo "Cannot tell whether $here differs from its commit: git status failed. No release was made." >&2
        exit 1
    }
    if [ -n "$changed" ]; then
        echo "These tracked files differ from the commit $(git -C "$here" rev-parse --short HEAD), so a release made now would not be the commit's:" >&2
        printf '%s\n' "$changed" | sed 's/^.. /  /' >&2
        echo "Commit them, or restore them (git checkout -- FILE), and run the release again. No release was made." >&2
        exit 1
    fi
}

# The zip's entries count time from 1980 and the PE header's time stamp is
# 32 bits wide: from 1980-01-01 to 2106-02-07 06:28:15 UTC, in whole seconds.
epoch_first=315532800
epoch_last=4294967295
release_time() {
    if [ -n "${SOURCE_DATE_EPOCH+set}" ]; then
        digits=$(printf '%s' "$SOURCE_DATE_EPOCH" | sed 's/^0*//')
        case "$SOURCE_DATE_EPOCH" in
        "" | *[!0-9]*) ok=0 ;;
        *) ok=1 ;;
        esac
        if [ $ok = 1 ] && { [ ${#digits} -gt 10 ] || [ "${digits:-0}" -lt $epoch_first ] || [ "$digits" -gt $epoch_last ]; }; then
            ok=0
        fi
        if [ $ok = 0 ]; then
            echo "SOURCE_DATE_EPOCH is \"$SOURCE_DATE_EPOCH\": it must be a whole number of seconds since 1970 from $epoch_first (1980-01-01) to $epoch_last (2106-02-07), the times the zip and the DLLs can carry. No release was made." >&2
            exit 1
        fi
    elif ! git -C "$here" log -1 --format=%ct >/dev/null 2>&1; then
        echo "Cannot date the release: $here is not a git checkout with a commit. Set SOURCE_DATE_EPOCH to the time its files should carry, in seconds since 1970." >&2
        exit 1
    fi
}

release_signing() {
    pfx="" passfile="" tsurl=""
    [ -n "${ZV_SIGN_PFX+set}${ZV_SIGN_PASSWORD_FILE+set}${ZV_SIGN_TIMESTAMP_URL+set}" ] || return 0
    wrong=""
    if [ -z "${ZV_SIGN_PFX:-}" ]; then
        wrong="$wrong
  ZV_SIGN_PFX names no certificate: it is ${ZV_SIGN_PFX+empty}${ZV_SIGN_PFX-not set}."
    elif [ ! -f "$ZV_SIGN_PFX" ] || [ ! -r "$ZV_SIGN_PFX" ]; then
        wrong="$wrong
  Cannot read the certificate ZV_SIGN_PFX names: $ZV_SIGN_PFX"
    fi
    if [ -z "${ZV_SIGN_PASSWORD_FILE:-}" ]; then
        wrong="$wrong
  ZV_SIGN_PASSWORD_FILE names no file with the certificate's password: it is ${ZV_SIGN_PASSWORD_FILE+empty}${ZV_SIGN_PASSWORD_FILE-not set}."
    elif [ ! -f "$ZV_SIGN_PASSWORD_FILE" ] || [ ! -r "$ZV_SIGN_PASSWORD_FILE" ]; then
        wrong="$wrong
  Cannot read the password file ZV_SIGN_PASSWORD_FILE names: $ZV_SIGN_PASSWORD_FILE"
    fi
    if [ -n "$wrong" ]; then
        echo "A signed release needs both ZV_SIGN_PFX and ZV_SIGN_PASSWORD_FILE, and ZV_SIGN_* is set:$wrong" >&2
        echo "Give both, or unset every ZV_SIGN_* variable for an unsigned release. No release was made." >&2
        exit 1
    fi
    pfx=$(realpath -- "$ZV_SIGN_PFX")
    passfile=$(realpath -- "$ZV_SIGN_PASSWORD_FILE")
    tsurl=${ZV_SIGN_TIMESTAMP_URL:-}
}

# A release of the checkout: the DLLs and the setup program in
# build/release-x86, build/release-arm64 and build/release-x64, then
# build/release/. Its files
# carry SOURCE_DATE_EPOCH, or else the commit's time, so that every build of
# one commit gives the same bytes. Nothing of an earlier release is left
# when this one fails.
release() {
    rm -rf build/release build/release.part
    release_from_clean_commit
    release_time
    release_signing
    # The three side by side; the setup program then needs all the DLLs.
    cmake --preset release-x86 >/dev/null & x86=$!
    cmake --preset release-arm64 >/dev/null & arm64=$!
    # ZV_RELEASE_URL, when given, is kept in the build for later releases.
    cmake --preset release-x64 -DZV_SIGN_PFX="$pfx" -DZV_SIGN_PASSWORD_FILE="$passfile" \
        -DZV_SIGN_TIMESTAMP_URL="$tsurl" ${ZV_RELEASE_URL:+"-DZV_RELEASE_URL=$ZV_RELEASE_URL"} >/dev/null & x64=$!
    status=0
    wait $x86 || status=1
    wait $arm64 || status=1
    wait $x64 || status=1
    [ $status = 0 ] || exit 1
    cmake --build --preset release-x86 & x86=$!
    cmake --build --preset release-arm64 & arm64=$!
    cmake --build --preset release-x64 & x64=$!
    wait $x86 || status=1
    wait $arm64 || status=1
    wait $x64 || status=1
    [ $status = 0 ] || exit 1
    # Made again every time: a certificate's password may have changed.
    rm -f build/release-x64/ZVFMGR-*-setup.exe
    if ! cmake --build --preset release; then
        rm -rf build/release build/release.part
        echo "No release was made: see the message above." >&2
        exit 1
    fi
    if [ -n "$pfx" ]; then
        echo "The release in build/release is signed with $pfx."
    else
        echo "The release in build/release is unsigned: no ZV_SIGN_* variable is set."
    fi
}
if [ "$job" = release ]; then
    release
    exit 0
fi

for preset in $presets arm64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
# The setup program holds the three DLLs.
cmake --build --preset setup

wine_run() {
    arch=$1
    shift
    "$here/build/$arch/wine-run" "$@"
}

# Each Wine prefix keeps its wineserver and its Xvfb running after a program
# ends (cmake/wine-run.sh). A job ends the ones it started when it returns,
# however it returns; the ones already running when it began (a developer's
# own runs through build/<arch>/wine-run) it leaves as they are.
#
#   watch_servers BUILD...   notes whose servers run now, for the prefixes
#                            of these build trees (BUILD/wine and
#                            BUILD/wine-setup)
#   stop_started_servers     ends each noted prefix's servers that run now
#                            and did not then; run when the script exits
watched=""

# prefix_xvfb_runs and prefix_stop_xvfb, as the Wine runners have them.
. "$here/cmake/xvfb.sh"

# A wineserver works in a folder named after its prefix's device and inode
# numbers, in hexadecimal: server-DEV-INODE.
wineserver_runs() {
    [ -d "$1" ] || return 1
    server_dir=server-$(stat -L -c %D "$1")-$(printf %x "$(stat -L -c %i "$1")")
    for server_proc in /proc/[0-9]*; do
        case "$(cat "$server_proc/comm" 2>/dev/null)" in
        wineserver*)
            case "$(readlink "$server_proc/cwd" 2>/dev/null)" in
            */"$server_dir") return 0 ;;
            esac
            ;;
        esac
    done
    return 1
}

# Two digits: 1 when the prefix's wineserver runs, then 1 when its Xvfb does.
server_state() {
    server_w=0 server_x=0
    wineserver_runs "$1" && server_w=1
    prefix_xvfb_runs "$1" && server_x=1
    echo "$server_w$server_x"
}

watch_servers() {
    for watch_build in "$@"; do
        for watch_prefix in "$watch_build/wine" "$watch_build/wine-setup"; do
            watched="$watched$(server_state "$watch_prefix") $watch_prefix
"
        done
    done
}

# Each of the two on its own: a developer's Xvfb may outlive the wineserver
# that a job started, and the other way round.
stop_started_servers() {
    printf '%s' "$watched" | while read -r before prefix; do
        now=$(server_state "$prefix")
        if [ "${before%?}" = 0 ] && [ "${now%?}" = 1 ]; then
            wineserver=/usr/lib/wine/wineserver
            [ -x "$wineserver" ] || wineserver=wineserver
            WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
        fi
        if [ "${before#?}" = 0 ] && [ "${now#?}" = 1 ]; then
            prefix_stop_xvfb "$prefix"
        fi
    done
}

for preset in $presets arm64; do
    watch_servers "$here/build/$preset"
done
trap stop_started_servers EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

case "$job" in
demo)
    # Linux paths are handed over as Wine sees them, on drive Z:.
    # Options (--today, --about, --pictures) pass as they are; --x64 picks
    # the 64-bit DLL, under 64-bit Wine.
    arch=x86
    n=$#
    for f in "$@"; do
        case "$f" in
        --x64) arch=x64 ;;
        --*) set -- "$@" "$f" ;;
        *) set -- "$@" "Z:$(realpath -m -- "$f" | tr '/' '\\')" ;;
        esac
    done
    shift $n
    wine_run $arch "$here/build/$arch/zvdemo.exe" "$@"
    ;;
test)
    # The presets share nothing while they run (each has its own build tree,
    # Wine prefixes and Xvfb; the setup program is only read), so both run
    # at once, each into a log of its own, shown whole as each is done.
    # Meanwhile the ARM64 Debian root is made, when this machine has none
    # yet (it takes minutes); the ARM64 tests follow.
    echo "Testing the presets at once:$(for p in $presets; do printf ' build/%s/test.log' "$p"; done)"
    sh "$here/cmake/wine-arm64-run.sh" --make-root >build/arm64/root.log 2>&1 &
    pids="$!"
    for preset in $presets; do
        ctest --preset "$preset" >"build/$preset/test.log" 2>&1 &
        pids="$pids $!"
    done
    # Started in the background, they do not see the terminal's Ctrl+C.
    trap 'kill $pids 2>/dev/null; exit 129' HUP
    trap 'kill $pids 2>/dev/null; exit 130' INT
    trap 'kill $pids 2>/dev/null; exit 143' TERM
    status=0 failed=""
    set -- $pids
    root=0
    wait "$1" || root=$?
    shift
    for preset in $presets; do
        code=0
        wait "$1" || code=$?
        shift
        cat "build/$preset/test.log"
        if [ $code != 0 ]; then
            failed="$failed${failed:+, }$preset"
            status=1
        fi
    done
    # The ARM64 tests, under ARM64 Wine in an emulator.
    cat build/arm64/root.log
    code=0
    if [ $root = 0 ]; then
        ctest --preset arm64 || code=$?
    else
        code=1
    fi
    if [ $code != 0 ]; then
        failed="$failed${failed:+, }arm64"
        status=1
    fi
    [ $status = 0 ] || echo "The tests of $failed failed." >&2
    exit $status
    ;;
bench)
    # Each width in turn, so that neither slows the other.
    for preset in $presets; do
        wine_run "$preset" "$here/build/$preset/zvbench.exe" "$@"
        echo
    done
    ;;
esac
