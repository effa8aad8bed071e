#!/usr/bin/env bash
# Prints the path of a built EPICS base 3.14.12, the framework the IOC's
# output is compared with (test/ioc/differentialTest.cpp):
#   - EPICS_BASE, when set (it must be built: bin/<arch>/softIoc);
#   - otherwise the archive in ../shared/epics-base/, unpacked and built
#     once into ${XDG_CACHE_HOME:-$HOME/.cache}/tip810can/epics-base-<sha256
#     prefix of the archive>, and reused from there afterwards.
# A build leaves its log there (build.log); EPICS_BUILD_JOBS sets make's
# -j (default: the number of processors). Without either, it says how to
# point it at an installation and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

# A built base has its softIoc.
built() {
    local bin
    for bin in "$1"/bin/*/softIoc; do
        [ -x "$bin" ] && return 0
    done
    return 1
}

if [ -n "${EPICS_BASE:-}" ]; then
    if built "$EPICS_BASE"; then
        echo "$EPICS_BASE"
        exit 0
    fi
    echo "epics-base.sh: EPICS_BASE=$EPICS_BASE is not a built EPICS base (no bin/<arch>/softIoc)" >&2
    exit 1
fi

archive=
for candidate in ../shared/epics-base/epics-base-*.tar.gz; do
    [ -f "$candidate" ] && archive=$candidate && break
done
if [ -z "$archive" ]; then
    echo "epics-base.sh: no EPICS base archive in ../shared/epics-base/;" \
         "set EPICS_BASE=/path/to/epics-base (a built EPICS base 3.14.12)" >&2
    exit 1
fi

for tool in make perl tar sha256sum; do
    if ! command -v "$tool" >/dev/null; then
        echo "epics-base.sh: building EPICS base needs $tool (or set EPICS_BASE)" >&2
        exit 1
    fi
done

sum=$(sha256sum "$archive" | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tip810can
dest=$cache/epics-base-$sum
mkdir -p "$cache"

# The build records its own folder in what it makes (library run paths,
# softIoc's default .dbd), so it is built where it stays; the marker
# written last tells a finished build from one that was cut short, which
# is removed and done again. One build at a time, under a lock.
exec 9>"$dest.lock"
command -v flock >/dev/null && flock 9
if [ -f "$dest/.built" ] && built "$dest"; then
    echo "$dest"
    exit 0
fi
rm -rf "$dest"
mkdir -p "$dest"
echo "epics-base.sh: building EPICS base from $archive into $dest (log: $dest/build.log)" >&2
tar xzf "$archive" -C "$dest" --strip-components=1
if ! make -C "$dest" -j"${EPICS_BUILD_JOBS:-$(nproc)}" >"$dest/build.log" 2>&1; then
    tail -20 "$dest/build.log" >&2
    echo "epics-base.sh: the build failed (log: $dest/build.log)" >&2
    exit 1
fi
if ! built "$dest"; then
    echo "epics-base.sh: the build made no softIoc (log: $dest/build.log)" >&2
    exit 1
fi
touch "$dest/.built"
echo "$dest"
