#!/usr/bin/env bash
# Prints the path of a built EPICS base in the flavour asked for, building
# it once if needed:
#
#   scripts/epics-base.sh [host|asan|tsan|ppc|ppc-static] [3.14|7.0]
#
#   host   the framework for this machine (linux-x86_64)
#   asan   the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan   the same with ThreadSanitizer
#   ppc    the host build plus the cross build for the target, linux-ppc
#          (32-bit big-endian PowerPC), shared libraries, run under qemu
#   ppc-static  the same, but static libraries only (STATIC_BUILD=YES,
#          SHARED_LIBRARIES=NO), as sites build a cross target, for the
#          host and the target alike: one build gives both static
#          configurations (the host's tools linked statically too)
#
# The release is 3.14 (the target's, default) or 7.0. EPICS_BASE, when
# set, is taken as the host flavour of 3.14 as it is (it must be built);
# the other flavours are always built here. Otherwise the archive in
# ../shared/epics-base/ is unpacked and built into
# ${XDG_CACHE_HOME:-$HOME/.cache}/tip810can/epics-<release>-<flavour>-<key>,
# the key a checksum of the archive and of the configuration written for
# the flavour, so a changed archive or flavour builds anew. The framework
# records its own folder in what it builds, so it is built where it stays;
# a marker written last tells a finished build from one cut short, which
# is removed and done again; one build of a folder at a time, under a
# lock. EPICS_BUILD_JOBS sets make's -j (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-host}
release=${2:-3.14}
case $flavour in host|asan|tsan|ppc|ppc-static) ;;
    *) echo "epics-base.sh: unknown flavour '$flavour' (host, asan, tsan, ppc or ppc-static)" >&2
       exit 2 ;;
esac
case $release in 3.14|7.0) ;;
    *) echo "epics-base.sh: unknown release '$release' (3.14 or 7.0)" >&2; exit 2 ;;
esac

# A built base has its host tools.
built() {
    [ -x "$1/bin/linux-x86_64/caget" ] || return 1
    case $flavour in
        ppc) [ -f "$1/lib/linux-ppc/libCom.so" ] ;;
        ppc-static) local arch
            for arch in linux-x86_64 linux-ppc; do
                [ -f "$1/lib/$arch/libCom.a" ] && [ ! -e "$1/lib/$arch/libCom.so" ] || return 1
            done ;;
    esac
}

if [ -n "${EPICS_BASE:-}" ] && [ "$flavour" = host ] && [ "$release" = 3.14 ]; then
    if built "$EPICS_BASE"; then
        echo "$EPICS_BASE"
        exit 0
    fi
    echo "epics-base.sh: EPICS_BASE=$EPICS_BASE is not a built EPICS base" \
         "(no bin/linux-x86_64/caget)" >&2
    exit 1
fi

archive=
for candidate in ../shared/epics-base/epics-base-"$release".*.tar.gz; do
    [ -f "$candidate" ] && archive=$candidate && break
done
if [ -z "$archive" ]; then
    echo "epics-base.sh: no EPICS base $release archive in ../shared/epics-base/;" \
         "set EPICS_BASE=/path/to/epics-base (a built EPICS base 3.14.12)" >&2
    exit 1
fi
for tool in make perl tar sha256sum; do
    if ! command -v "$tool" >/dev/null; then
        echo "epics-base.sh: building EPICS base needs $tool (or set EPICS_BASE)" >&2
        exit 1
    fi
done

# What each flavour adds to the framework's configure/ folder: file name,
# then its text. The key covers these texts, so a change here rebuilds.
sanitize() {
    printf '%s\n' \
        "CMD_CFLAGS += -fsanitize=$1 -fno-omit-frame-pointer -g" \
        "CMD_CXXFLAGS += -fsanitize=$1 -fno-omit-frame-pointer -g" \
        "CMD_LDFLAGS += -fsanitize=$1"
}
site=$(case $flavour in
    host) ;;
    asan) sanitize address,undefined ;;
    tsan) sanitize thread ;;
    ppc) echo "CROSS_COMPILER_TARGET_ARCHS = linux-ppc" ;;
    ppc-static) printf '%s\n' "CROSS_COMPILER_TARGET_ARCHS = linux-ppc" \
                    "SHARED_LIBRARIES = NO" "STATIC_BUILD = YES" ;;
esac)
ppcConfig=$(printf '%s\n' \
    "VALID_BUILDS = Ioc" \
    "GNU_TARGET = powerpc-linux-gnu" \
    'CMPLR_PREFIX = $(addsuffix -,$(GNU_TARGET))' \
    "STATIC_LDFLAGS_YES = -Wl,-Bstatic" \
    "STATIC_LDLIBS_YES = -Wl,-Bdynamic")
ppcSite=$(printf '%s\n' \
    "GNU_DIR = /usr" \
    "COMMANDLINE_LIBRARY = EPICS")
if [ "$flavour" = ppc-static ]; then
    ppcSite+=$'\n'"SHARED_LIBRARIES = NO"$'\n'"STATIC_BUILD = YES"
else
    ppcSite+=$'\n'"SHARED_LIBRARIES = YES"$'\n'"STATIC_BUILD = NO"
fi

sum=$( { sha256sum "$archive" | cut -c1-64; echo "$flavour"; echo "$site";
         case $flavour in ppc*) echo "$ppcConfig"; echo "$ppcSite" ;; esac; } \
       | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tip810can
dest=$cache/epics-$release-$flavour-$sum
mkdir -p "$cache"

exec 9>"$dest.lock"
flock 9
if [ -f "$dest/.built" ] && built "$dest"; then
    echo "$dest"
    exit 0
fi
rm -rf "$dest"
mkdir -p "$dest"
echo "epics-base.sh: building EPICS base $release ($flavour) from $archive into $dest" \
     "(log: $dest/build.log)" >&2
tar xzf "$archive" -C "$dest" --strip-components=1
if [ -n "$site" ]; then printf '%s\n' "$site" >>"$dest/configure/CONFIG_SITE"; fi
if [[ $flavour = ppc* ]]; then
    printf '%s\n' "$ppcConfig" >"$dest/configure/os/CONFIG.linux-x86_64.linux-ppc"
    printf '%s\n' "$ppcSite" >"$dest/configure/os/CONFIG_SITE.linux-x86_64.linux-ppc"
fi
# The sanitized build runs its own tools while building: they leak, and
# their reports must not stop the build (whatever the caller's options).
if ! ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=0 TSAN_OPTIONS=exitcode=0 \
        make -C "$dest" -j"${EPICS_BUILD_JOBS:-$(nproc)}" >"$dest/build.log" 2>&1; then
    tail -20 "$dest/build.log" >&2
    echo "epics-base.sh: the build failed (log: $dest/build.log)" >&2
    exit 1
fi
if ! built "$dest"; then
    echo "epics-base.sh: the build made no tools (log: $dest/build.log)" >&2
    exit 1
fi
touch "$dest/.built"
echo "$dest"
