// registry.cpp: finding pvar_* exports by name; see hostRegistry.h.
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#ifdef HOST_USE_DLSYM
#include <dlfcn.h>
#endif

#include "hostRegistry.h"

namespace {

// Finds exported variables by symbol name and runs each registrar at most once. hostRegistryAdd
// fills bySymbol, and the find functions search it through variableAddress. What is found is the
// address of a variable holding a pointer, so they read through it once more. runRegistrar and
// runRegistrars share registrarsRun, and lock guards both containers.
struct Registry {
    std::mutex lock;
    std::map<std::string, void *> bySymbol;  // symbol -> address of the variable
    std::set<std::string> registrarsRun;
};

// Created on first use, so static constructors can add entries in whatever order they run.
Registry &registry()
{
    static auto *r = new Registry;  // never destroyed: filled by static constructors
    return *r;
}

// The address of the variable pvar_<type>_<name>: from the name table,
// else, in a dynamically linked process, from the loaded objects.
void *variableAddress(const std::string &symbol)
{
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto found = r.bySymbol.find(symbol);
        if (found != r.bySymbol.end())
            return found->second;
    }
#ifdef HOST_USE_DLSYM
    return dlsym(RTLD_DEFAULT, symbol.c_str());
#else
    return nullptr;
#endif
}

std::string symbolOf(const char *type, const char *name)
{
    return std::string("pvar_") + type + "_" + name;
}

void callOnce(const std::string &symbol, REGISTRAR registrar)
{
    Registry &r = registry();
    {
        // The symbol is marked before the call and the lock released, so a registrar may itself
        // use the registry without deadlock or being run twice.
        std::lock_guard<std::mutex> guard(r.lock);
        if (!r.registrarsRun.insert(symbol).second)
            return;
    }
    registrar();
}

}  // namespace

extern "C" void hostRegistryAdd(const hostRegistryEntry *entries, int count)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (int i = 0; i < count; i++) {
        // Incomplete entries are skipped, and a repeated symbol takes the later address. The name
        // is copied but the variable is not, so it must stay in place.
        if (entries[i].symbol && entries[i].address)
            r.bySymbol[entries[i].symbol] = entries[i].address;
    }
}

namespace host {

void *findExport(const char *type, const char *name)
{
    if (!type || !name)
        return nullptr;
    void *address = variableAddress(symbolOf(type, name));
    return address ? *static_cast<void **>(address) : nullptr;
}

dset *findDset(const char *name)
{
    return static_cast<dset *>(findExport("dset", name));
}

drvet *findDrvet(const char *name)
{
    return static_cast<drvet *>(findExport("drvet", name));
}

REGISTRAR findRegistrar(const char *name)
{
    if (!name)
        return nullptr;
    void *address = variableAddress(symbolOf("func", name));
    if (!address)
        return nullptr;
    REGISTRAR registrar;
    // Copying the bytes avoids a cast between object and function pointers.
    std::memcpy(&registrar, address, sizeof registrar);
    return registrar;
}

bool runRegistrar(const char *name)
{
    REGISTRAR registrar = findRegistrar(name);
    if (!registrar)
        return false;
    callOnce(symbolOf("func", name), registrar);
    // True means the registrar was found, even if it had already run.
    return true;
}

int runRegistrars()
{
    std::vector<std::pair<std::string, REGISTRAR>> found;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto &entry : r.bySymbol) {
            // 10 is the length of "pvar_func_". Just the name table is walked, so registrars that
            // only dlsym would find are not run here.
            if (entry.first.compare(0, 10, "pvar_func_") != 0 || r.registrarsRun.count(entry.first))
                continue;
            REGISTRAR registrar;
            std::memcpy(&registrar, entry.second, sizeof registrar);
            found.emplace_back(entry.first, registrar);
        }
    }
    int ran = 0;
    for (const auto &entry : found) {
        if (!entry.second)
            continue;
        Registry &r = registry();
        {
            std::lock_guard<std::mutex> guard(r.lock);
            // Checked again because a registrar called earlier in this loop may have run this one
            // through runRegistrar.
            if (!r.registrarsRun.insert(entry.first).second)
                continue;
        }
        entry.second();
        ran++;
    }
    return ran;
}

}  // namespace host
