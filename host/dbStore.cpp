// dbStore.cpp: the records and the device support known to the IOC.
#include "dbStore.h"

#include <cstdlib>
#include <cstring>

#include "dbAccessPvt.h"
#include "devSoft.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostRegistry.h"

namespace host {
namespace db {

// Keeps one process-wide index of records, by name and by type, together with the device support
// offered for each record type. create makes a record and enters its node in both indexes,
// addAlias adds another node for the same record, and list and records read the type index. One
// mutex guards the maps, but the nodes and device lists handed out are used after it is released.
// A record's DTYP is a position in its type's device list, so entries must not be reordered once
// records refer to them.
Store &Store::get()
{
    static Store *store = new Store;  // never destroyed: records live until exit
    return *store;
}

// The built-in device support is on every DTYP menu first, and its tables
// can be found by name as well (a DBD may list them again).
Store::Store()
{
    // The registration variables of the built-in tables (kept for good).
    struct Export {
        dset *table;
        std::string symbol;
    };
    // Sized in full before the loop, because the registry entries point into its elements
    // (&e.table and the text of e.symbol). Growing it later would move the elements and leave
    // those pointers dangling.
    auto *exports = new std::vector<Export>(static_cast<size_t>(soft::softDeviceCount));
    keepForever(exports);
    std::vector<hostRegistryEntry> entries;
    for (int i = 0; i < soft::softDeviceCount; i++) {
        const soft::SoftDevice &d = soft::softDevices[i];
        Export &e = (*exports)[static_cast<size_t>(i)];
        e.table = reinterpret_cast<dset *>(d.table);
        e.symbol = std::string("pvar_dset_") + d.dsetName;
        // The position in the list becomes the DTYP value: for ai, "Soft Channel" lands at 0 and
        // "Raw Soft Channel" at 1.
        devices_[findRecordType(d.recordType)].push_back(DeviceSupport{d.choice, d.dsetName, CONSTANT, e.table});
        entries.push_back(hostRegistryEntry{e.symbol.c_str(), &e.table});
    }
    hostRegistryAdd(entries.data(), static_cast<int>(entries.size()));
}

RecordNode *Store::find(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second;
}

RecordNode *Store::create(const RecordType &type, const std::string &name)
{
    // The limit leaves room for the terminating NUL that the memcpy below copies too. sizeof does
    // not evaluate its operand, so the null pointer is never followed.
    if (name.empty() || name.size() >= sizeof(static_cast<dbCommon *>(nullptr)->name))
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (byName_.count(name))
            return nullptr;
    }
    // Zeroed memory gives a defined start to the fields that have no initial value; the loop below
    // fills in the others.
    auto *precord = static_cast<dbCommon *>(std::calloc(1, type.size));
    if (!precord)
        return nullptr;
    std::memcpy(precord->name, name.c_str(), name.size() + 1);
    // RDES carries this layer's own RecordType behind the framework's pointer type; typeOf casts
    // it back. Code that reads it as a real dbRecordType would misread it.
    precord->rdes = reinterpret_cast<struct dbRecordType *>(const_cast<RecordType *>(&type));
    precord->rset = type.rset;
    FieldList fields = fieldsOf(type);
    for (int i = 0; i < fields.count; i++) {
        const FieldDesc &field = *fields.all[i];
        std::string why;
        if (field.initial)
            loadField(precord, field, field.initial, why);
    }
    auto *node = new RecordNode{name, precord, &type, false};
    std::lock_guard<std::mutex> guard(lock_);
    byName_[name] = node;
    byType_[&type][name] = node;
    return node;
}

bool Store::addAlias(const std::string &alias, RecordNode *target)
{
    if (!target || alias.empty())
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (byName_.count(alias))
        return false;
    // Takes the record from the target node rather than linking to the node, so an alias of an
    // alias still leads straight to the record.
    auto *node = new RecordNode{alias, target->record, target->type, true};
    byName_[alias] = node;
    byType_[target->type][alias] = node;
    return true;
}

// A null type lists all types, in the order recordTypes gives them. Aliases are included, so one
// record can appear several times; records() filters them out.
std::vector<RecordNode *> Store::list(const RecordType *type)
{
    std::vector<RecordNode *> out;
    int count = 0;
    const RecordType *const *types = recordTypes(&count);
    std::lock_guard<std::mutex> guard(lock_);
    for (int t = 0; t < count; t++) {
        if (type && types[t] != type)
            continue;
        auto found = byType_.find(types[t]);
        if (found == byType_.end())
            continue;
        for (const auto &entry : found->second)
            out.push_back(entry.second);
    }
    return out;
}

std::vector<RecordNode *> Store::records()
{
    std::vector<RecordNode *> out;
    for (RecordNode *node : list(nullptr)) {
        if (!node->alias)
            out.push_back(node);
    }
    return out;
}

std::vector<DeviceSupport> &Store::devices(const RecordType &type)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Indexing creates an empty list for a type without device support, so there is a list to
    // refer to in either case.
    return devices_[&type];
}

const DeviceSupport *Store::deviceOf(const dbCommon *precord)
{
    const RecordType *type = typeOf(precord);
    if (!type)
        return nullptr;
    std::vector<DeviceSupport> &list = devices(*type);
    // A DTYP past the end yields null: with two entries, 0 and 1 are valid and 2 is not. The
    // pointer refers into the vector, so it lasts only until the list grows.
    return precord->dtyp < list.size() ? &list[precord->dtyp] : nullptr;
}

// The first match wins if a choice is listed twice. The index is written only on a match, so the
// caller's variable keeps its old value otherwise.
const DeviceSupport *Store::findDevice(const RecordType &type, const std::string &choice, int *index)
{
    std::vector<DeviceSupport> &list = devices(type);
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i].choice == choice) {
            if (index)
                *index = static_cast<int>(i);
            return &list[i];
        }
    }
    return nullptr;
}

const RecordType *typeOf(const dbCommon *precord)
{
    return precord ? reinterpret_cast<const RecordType *>(precord->rdes) : nullptr;
}

}  // namespace db
}  // namespace host
