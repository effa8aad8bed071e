// devSoft.h: the built-in "Soft Channel" and "Raw Soft Channel" device
// support of every record type.
#ifndef INC_devSoft_H
#define INC_devSoft_H

#include "recSupport.h"

namespace host {
namespace soft {

struct SoftDevice {
    const char *recordType;
    const char *choice;
    const char *dsetName;
    rec::IoDset *table;
};

extern rec::IoDset devAiSoft;
// Every built-in device, in the order the DTYP menus list them.
extern const SoftDevice softDevices[];
extern const int softDeviceCount;

}  // namespace soft
}  // namespace host

#endif  // INC_devSoft_H
