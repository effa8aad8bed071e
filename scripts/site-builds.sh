#!/usr/bin/env bash
# The module built the ways sites build it, with the framework's make, and
# IOCs of a user's own made from the framework's makeBaseApp.pl templates
# and built against it:
#   - on 3.14 static (the ppc-static flavour: STATIC_BUILD=YES,
#     SHARED_LIBRARIES=NO for linux-x86_64 and linux-ppc alike): the
#     module, the demo run on the host and under qemu, each read by the
#     host's caget, a downstream IOC (static for both) against the module
#     in place, and one against a copy installed elsewhere
#     (INSTALL_LOCATION); the shared 3.14 build for both is the make
#     way's own;
#   - on 7.0 (host): the same module and downstream IOCs in place and
#     installed elsewhere, the latter set up by the desk snippet
#     (iocshLoad);
#   - a 7.0 IOC naming the 3.14 module's installed copy: the framework's
#     release check must refuse it.
# Each module tree is a copy of this one (its sources as git sees them)
# with its own configure/RELEASE.local, the documented way to name the
# base. Each downstream IOC is run: a frame sent on a simulated bus shows
# in the bus-health record.
#   scripts/site-builds.sh LOG
# Prints one line per check, "ok: ..." or "FAILED: ...", and last
# "site builds: N of M checks passed"; exits non-zero when one failed.
set -u
cd "$(dirname "$0")/.."
log=$1
jobs=$(nproc)
host=linux-x86_64
source scripts/products.sh
passed=0
checks=0
check() {
    local what=$1
    shift
    checks=$((checks + 1))
    echo "--- $what" >>"$log"
    if "$@" >>"$log" 2>&1; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        echo "FAILED: $what (see $log)"
    fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tip810can-site.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

base314=$(scripts/epics-base.sh ppc-static 3.14 2>>"$log") || { echo "FAILED: no ppc-static base"; exit 1; }
base70=$(scripts/epics-base.sh host 7.0 2>>"$log") || { echo "FAILED: no 7.0 base"; exit 1; }

# copy_tree DEST BASE: this tree's sources as git sees them (the ignored
# products left out), with RELEASE.local naming BASE. Each copy is outside
# the tree: the framework's rules look for products along the source
# folders' parents, where a copy inside the tree would find the tree's own.
copy_tree() {
    mkdir -p "$1" &&
    git ls-files -co --exclude-standard -z |
        xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf - | tar -xf - -C "$1" &&
    echo "EPICS_BASE = $2" >"$1/configure/RELEASE.local"
}
make_tree() { make -C "$1" -j "$jobs" CMD_CFLAGS=-Werror CMD_CXXFLAGS=-Werror "${@:2}"; }
has() { local top=$1 f; shift; for f; do [ -f "$top/$f" ] || { echo "missing: $top/$f"; return 1; }; done; }

# module TOP BASE ARCHS...: build the copy, install it elsewhere too
module() {
    local top=$1 base=$2
    shift 2
    copy_tree "$top" "$base" && make_tree "$top" || return 1
    missing_products "$top" "$@" &&
    has "$top" configure/RELEASE configure/RELEASE.local configure/CONFIG_TIP810CAN_VERSION \
        iocBoot/iocCanDemo/envPaths || return 1
    # the benchmark command is no part of the demo's simulator
    ! grep -q simUpdateBench "$top/dbd/canDemo.dbd" || { echo "simUpdateBench in canDemo.dbd"; return 1; }
}
# installed TOP DEST BASE LIB: LIB the host library's suffix (so or a)
installed() {
    make_tree "$1" INSTALL_LOCATION="$2" &&
    if [ "$4" = a ]; then missing_products "$2" "$host-static"; else missing_products "$2" "$host"; fi &&
    has "$2" configure/RELEASE configure/RELEASE.local configure/CONFIG_TIP810CAN_VERSION &&
    grep -qxF "EPICS_BASE = $3" "$2/configure/RELEASE.local"
}

# desk DIR BASE MODULE: an IOC "desk" as makeBaseApp.pl makes it (-t ioc,
# then -i), its RELEASE naming the module, its Makefile linking it
desk() (
    dir=$1 base=$2 module=$3 mba=$2/bin/$host/makeBaseApp.pl
    mkdir -p "$dir" && cd "$dir" &&
    perl "$mba" -b "$base" -u user -t ioc desk </dev/null &&
    perl "$mba" -b "$base" -u user -t ioc -i -a "$host" -p desk desk </dev/null &&
    sed -i "s|^EPICS_BASE *=|TIP810CAN = $module\n&|" configure/RELEASE &&
    sed -i 's|^desk_LIBS += $(EPICS_BASE_IOC_LIBS)|desk_DBD += tip810can.dbd canSim.dbd\ndesk_LIBS += tip810can canSim\n&|' \
        deskApp/src/Makefile &&
    grep -q '^desk_LIBS += tip810can canSim' deskApp/src/Makefile
)
# run_desk DIR BUSLINES: the host IOC with its st.cmd's registration, the
# bus set up by BUSLINES; a frame sent shows in the health record
run_desk() {
    local dir=$1 boot=$1/iocBoot/iocdesk out
    { echo '< envPaths'
      echo 'cd "${TOP}"'
      echo 'dbLoadDatabase "dbd/desk.dbd"'
      echo 'desk_registerRecordDeviceDriver pdbbase'
      printf '%s\n' "$2"
      echo 'simNode can0 peer'
      echo 'iocInit'
      echo 'canSend can0 123#1122'
      echo 'epicsThreadSleep 1'
      echo 'dbpf desk:can0:sent.PROC 1'
      echo 'dbgf desk:can0:sent'
      echo 'exit'; } >"$boot/check.cmd"
    out=$(cd "$boot" && timeout 60 "../../bin/$host/desk" check.cmd </dev/null 2>&1)
    echo "$out"
    echo "$out" | grep -qE '^DB[RF]_LONG: +1( |$)'   # 3.14 says DBR_, 7.0 DBF_
}
desk_lines='simCarrier 4
simModule 0 0 can0 500
t810Create "can0", 0, 0, 0x60, 500
dbLoadRecords "$(TIP810CAN)/db/tip810canBus.db", "P=desk:,BUS=can0"'
desk_snippet='iocshLoad "$(TIP810CAN)/db/tip810canDesk.iocsh", "P=desk:,BUS=can0"'

# static PROGRAM MACHINE: an executable for MACHINE (readelf's name) that
# loads none of the framework's or the module's libraries
static() {
    readelf -h "$1" | grep -qE "Machine: +$2\$" || { echo "$1: not for $2"; return 1; }
    ! readelf -d "$1" | grep -E 'NEEDED.*(libCom|libdbCore|libdbStaticHost|libtip810can|libcanSim)'
}

# demo TOP ARCH: the static demo of ARCH (linux-ppc under qemu), read over
# Channel Access by the host's caget.
demo() {
    local top=$1 arch=$2 tools=$base314/bin/$host out i run=()
    port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
    case $arch in
        linux-ppc) static "$top/bin/$arch/canDemo" PowerPC || return 1
                   run=(env QEMU_LD_PREFIX=/usr/powerpc-linux-gnu qemu-ppc-static) ;;
        *) static "$top/bin/$arch/canDemo" 'Advanced Micro Devices X86-64' || return 1 ;;
    esac
    (
        export EPICS_CA_SERVER_PORT=$(port) EPICS_CA_REPEATER_PORT=$(port)
        export EPICS_CA_ADDR_LIST=127.0.0.1 EPICS_CA_AUTO_ADDR_LIST=NO
        export EPICS_CAS_INTF_ADDR_LIST=127.0.0.1 EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1
        export EPICS_CAS_AUTO_BEACON_ADDR_LIST=NO
        rm -f "$work/stdin" && mkfifo "$work/stdin"
        cd "$top/iocBoot/iocCanDemo" || exit 1
        "${run[@]}" "../../bin/$arch/canDemo" st.cmd <"$work/stdin" >"$work/demo.out" 2>&1 &
        ioc=$!
        exec 3>"$work/stdin"
        trap 'kill $ioc 2>/dev/null' EXIT
        for i in $(seq 300); do
            grep -q 'iocRun: All initialization complete' "$work/demo.out" && break
            kill -0 "$ioc" 2>/dev/null || break
            sleep 0.2
        done
        cat "$work/demo.out"
        out=$("$tools/caget" -w 10 demo:can0:received demo:sensorName demo:temperature 2>&1)
        echo "$out"
        echo exit >&3
        exec 3>&-
        for i in $(seq 100); do kill -0 "$ioc" 2>/dev/null || break; sleep 0.1; done
        echo "$out" | grep -qE '^demo:can0:received +[0-9]+$' &&
        echo "$out" | grep -qE '^demo:temperature +[0-9.]+$' &&
        ! echo "$out" | grep -q 'not found'
    )
}

# A 7.0 IOC on the installed 3.14 module: refused with base's message.
refused() {
    local out
    out=$(make -C "$1" 2>&1)
    local rc=$?
    echo "$out"
    [ $rc -ne 0 ] && echo "$out" | grep -q 'Definition of EPICS_BASE conflicts with TIP810CAN support'
}

check "3.14 module built static: linux-x86_64 and linux-ppc" \
    module "$work/m314" "$base314" "$host-static" linux-ppc-static
check "3.14 static demo on the host, read by the host's caget" demo "$work/m314" "$host"
check "3.14 static demo under qemu, read by the host's caget" demo "$work/m314" linux-ppc
check "3.14 module installed elsewhere with its configure/" installed "$work/m314" "$work/i314" "$base314" a
check "3.14 makeBaseApp IOC against the module in place (static linux-x86_64 and linux-ppc)" \
    eval 'desk "$work/d314" "$base314" "$work/m314" && make_tree "$work/d314" &&
          static "$work/d314/bin/$host/desk" "Advanced Micro Devices X86-64" &&
          static "$work/d314/bin/linux-ppc/desk" PowerPC && run_desk "$work/d314" "$desk_lines"'
check "3.14 makeBaseApp IOC against the installed module" \
    eval 'desk "$work/d314i" "$base314" "$work/i314" && make_tree "$work/d314i" &&
          run_desk "$work/d314i" "$desk_lines"'
check "7.0 module built (host)" module "$work/m70" "$base70" "$host"
check "7.0 module installed elsewhere with its configure/" installed "$work/m70" "$work/i70" "$base70" so
check "7.0 makeBaseApp IOC against the module in place" \
    eval 'desk "$work/d70" "$base70" "$work/m70" && make_tree "$work/d70" &&
          run_desk "$work/d70" "$desk_lines"'
check "7.0 makeBaseApp IOC against the installed module, set up by the desk snippet" \
    eval 'desk "$work/d70i" "$base70" "$work/i70" && make_tree "$work/d70i" &&
          run_desk "$work/d70i" "$desk_snippet"'
check "7.0 IOC naming the 3.14 module's installed copy refused by the release check" \
    eval 'desk "$work/dmix" "$base70" "$work/i314" && refused "$work/dmix"'

echo "site builds: $passed of $checks checks passed"
[ "$passed" -eq "$checks" ]
