/* epicsExport.h: exporting tables, variables and registrars by name.
 *
 * epicsExportAddress(dset, devX) defines dset *pvar_dset_devX pointing at
 * devX; epicsExportRegistrar(f) defines REGISTRAR pvar_func_f. The host's
 * registration code looks these up by name, so they need C linkage: in C++
 * wrap the macros in extern "C" { }. Include this header last.
 */
#ifndef INC_epicsExport_H
#define INC_epicsExport_H

typedef void (*REGISTRAR)(void);

#define EPICS_EXPORT_POBJ(typ, obj) pvar_ ## typ ## _ ## obj
#define EPICS_EXPORT_PFUNC(obj) pvar_func_ ## obj

#define epicsExportAddress(typ, obj) \
    extern typ *EPICS_EXPORT_POBJ(typ, obj); \
    typ *EPICS_EXPORT_POBJ(typ, obj) = (typ *)(char *)&obj

#define epicsExportRegistrar(func) \
    extern REGISTRAR EPICS_EXPORT_PFUNC(func); \
    REGISTRAR EPICS_EXPORT_PFUNC(func) = (REGISTRAR)(void *)&func

#endif /* INC_epicsExport_H */
