# What the module's make installs into its top (or its INSTALL_LOCATION)
# and a user's IOC takes from there; scripts/test.sh and
# scripts/site-builds.sh source this to check a build.
#   missing_products TOP ARCH...
# prints "missing: TOP/FILE" for each product not there and fails if one
# is; an ARCH ending in -static (linux-ppc-static) means static libraries.
products_shared=(dbd/tip810can.dbd dbd/canSim.dbd dbd/canDemo.dbd db/tip810canBus.db
                 db/tip810canDesk.iocsh include/canBus.h include/tip810canVersion.h
                 include/ipmCarrier.h include/t810Window.h)
missing_products() {
    local top=$1 arch lib product missing=0
    local products=("${products_shared[@]}")
    shift
    for arch; do
        case $arch in *-static) arch=${arch%-static}; lib=a ;; *) lib=so ;; esac
        products+=("lib/$arch/libtip810can.$lib" "lib/$arch/libtip810canBoard.$lib"
                   "lib/$arch/libcanSim.$lib" "bin/$arch/canDemo")
    done
    for product in "${products[@]}"; do
        [ -f "$top/$product" ] || { echo "missing: $top/$product"; missing=1; }
    done
    return $missing
}
