/* hostRegistry.h: finding exported tables, variables and registrars by
 * name, as the framework's registration code does.
 *
 * Not part of the framework API. An application lists what it needs with
 * the CMake function host_registration() (hostRegistration.cmake), which
 * generates a source that declares each pvar_* variable and enters it in
 * the name table at start-up; in a dynamically linked process names not in
 * the table are also looked up with dlsym.
 */
#ifndef INC_hostRegistry_H
#define INC_hostRegistry_H

#include "devSup.h"
#include "drvSup.h"
#include "epicsExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a generated registration source: the symbol name
 * ("pvar_dset_devAiCan") and the address of that pointer variable. */
typedef struct hostRegistryEntry {
    const char *symbol;
    void *address;
} hostRegistryEntry;

void hostRegistryAdd(const hostRegistryEntry *entries, int count);

#ifdef __cplusplus
}

namespace host {

/* The exported pointer pvar_<type>_<name>, or nullptr. */
void *findExport(const char *type, const char *name);

dset *findDset(const char *name);
drvet *findDrvet(const char *name);
REGISTRAR findRegistrar(const char *name);

/* Calls the registrar once per process; false if it is not found. */
bool runRegistrar(const char *name);
/* Calls every registrar of the name table once; returns how many ran now. */
int runRegistrars();

}  // namespace host
#endif

#endif /* INC_hostRegistry_H */
