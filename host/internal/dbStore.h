// dbStore.h: the IOC's database: the records and aliases loaded, the
// device support of each record type, the drivers, registrars and
// variables named by database definitions.
#ifndef INC_dbStore_H
#define INC_dbStore_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dbRecordType.h"
#include "devSup.h"
#include "drvSup.h"

namespace host {
namespace db {

// One DTYP choice of a record type.
struct DeviceSupport {
    std::string choice;    // the DTYP text
    std::string dsetName;  // the table's name (pvar_dset_<name>)
    short linkType;        // link type of INP/OUT: CONSTANT, INST_IO, ...
    dset *table;           // nullptr if it could not be found
};

struct RecordNode {
    std::string name;
    dbCommon *record;
    const RecordType *type;
    bool alias;
};

struct Driver {
    std::string name;
    drvet *table;
};

struct Variable {
    bool isDouble;
    void *address;
};

class Store {
public:
    static Store &get();

    // A record or alias by name, or nullptr.
    RecordNode *find(const std::string &name);
    // A new record with the type's initial values; nullptr if the name is
    // taken or memory runs out.
    RecordNode *create(const RecordType &type, const std::string &name);
    bool addAlias(const std::string &alias, RecordNode *target);
    // Records and aliases of one type (or of all types, in type order),
    // sorted by name within a type.
    std::vector<RecordNode *> list(const RecordType *type);
    // Every record once (no aliases), in type order then name order.
    std::vector<RecordNode *> records();

    std::vector<DeviceSupport> &devices(const RecordType &type);
    // The record's DTYP choice, or nullptr.
    const DeviceSupport *deviceOf(const dbCommon *precord);
    const DeviceSupport *findDevice(const RecordType &type, const std::string &choice, int *index);

    std::vector<Driver> drivers;
    std::map<std::string, Variable> variables;
    bool iocInitialised = false;

private:
    Store();
    std::mutex lock_;
    std::map<std::string, RecordNode *> byName_;
    std::map<const RecordType *, std::map<std::string, RecordNode *>> byType_;
    std::map<const RecordType *, std::vector<DeviceSupport>> devices_;
};

// The record type of a record made by the store (its RDES).
const RecordType *typeOf(const dbCommon *precord);

}  // namespace db
}  // namespace host

#endif  // INC_dbStore_H
