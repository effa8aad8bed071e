// An export found only by dlsym: it is not in the test's generated
// registration table.
#include "devSup.h"
#include "hostRegistry.h"

namespace {
dset dynamicDset = {4, nullptr, nullptr, nullptr, nullptr};
}

extern "C" {
epicsExportAddress(dset, dynamicDset);
}

// Referenced by the test so that the library is linked in.
extern "C" int hostRegistryDynamicLinked(void)
{
    return 1;
}
