/* gotHook.cpp: the slots of a loaded object's global offset table, found
 * through its dynamic section's relocations. */
#include "gotHook.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace seam {

namespace {

#if defined(__x86_64__)
// Both relocation types leave a plain function address in the slot. A jump slot serves calls made
// through the PLT, the other serves addresses read straight from the table, so both have to be
// matched to catch every import.
constexpr unsigned jumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned globDat = R_X86_64_GLOB_DAT;
#elif defined(__powerpc__) && !defined(__powerpc64__)
/* Secure-PLT (Debian's default): a jump slot is a word holding the
 * function's address, as on x86-64. */
constexpr unsigned jumpSlot = R_PPC_JMP_SLOT;
constexpr unsigned globDat = R_PPC_GLOB_DAT;
#else
#error "gotHook: no relocation types for this architecture"
#endif

#if __ELF_NATIVE_CLASS == 64
#define RELOC_TYPE ELF64_R_TYPE
#define RELOC_SYM ELF64_R_SYM
#else
#define RELOC_TYPE ELF32_R_TYPE
#define RELOC_SYM ELF32_R_SYM
#endif

// Travels through dl_iterate_phdr as its untyped data pointer; written adds up over all matching
// objects.
struct Request {
    const char *prefix;
    const char *symbol;
    void *replacement;
    int written;
};

const char *baseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// mprotect wants a page boundary, so the address is rounded down: with 4096-byte pages, 0x12345678
// gives 0x12345000. The page stays writable afterwards. The store is atomic because another thread
// may be calling through the slot.
void writeSlot(void **slot, void *value)
{
    const long page = sysconf(_SC_PAGESIZE);
    auto start = reinterpret_cast<std::uintptr_t>(slot) & ~static_cast<std::uintptr_t>(page - 1);
    /* the slot may lie in the part made read-only after relocation */
    mprotect(reinterpret_cast<void *>(start), static_cast<size_t>(page), PROT_READ | PROT_WRITE);
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
}

// Returns 0 on every path, since any other value would end dl_iterate_phdr before the remaining
// objects are seen.
int hookObject(dl_phdr_info *info, size_t, void *data)
{
    auto &request = *static_cast<Request *>(data);
    if (!info->dlpi_name || std::strncmp(baseName(info->dlpi_name), request.prefix,
                                         std::strlen(request.prefix)) != 0)
        return 0;

    const ElfW(Dyn) *dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    if (!dynamic) return 0;

    /* The loader has relocated most address entries of the section in
     * place; an entry below the load address is still an offset. */
    auto address = [&](ElfW(Addr) value) {
        // With a load address of 0x7f0000000000, 0x3f8 becomes 0x7f00000003f8, while
        // 0x7f00000003f8 is returned unchanged.
        return value < info->dlpi_addr ? value + info->dlpi_addr : value;
    };
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    const ElfW(Rela) *plt = nullptr, *rela = nullptr;
    size_t pltSize = 0, relaSize = 0;
    for (const ElfW(Dyn) *d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym) *>(address(d->d_un.d_ptr)); break;
        case DT_STRTAB: strings = reinterpret_cast<const char *>(address(d->d_un.d_ptr)); break;
        case DT_JMPREL: plt = reinterpret_cast<const ElfW(Rela) *>(address(d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: pltSize = d->d_un.d_val; break;
        case DT_RELA: rela = reinterpret_cast<const ElfW(Rela) *>(address(d->d_un.d_ptr)); break;
        case DT_RELASZ: relaSize = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !strings) return 0;

    auto scan = [&](const ElfW(Rela) *table, size_t bytes) {
        // The dynamic section gives table sizes in bytes, hence the division. An object without
        // one of the tables leaves its pointer null, and the loop then does nothing.
        for (size_t i = 0; table && i < bytes / sizeof(ElfW(Rela)); ++i) {
            const unsigned type = RELOC_TYPE(table[i].r_info);
            if (type != jumpSlot && type != globDat) continue;
            const char *name = strings + symbols[RELOC_SYM(table[i].r_info)].st_name;
            if (std::strcmp(name, request.symbol) != 0) continue;
            // In a shared object r_offset counts from the load address, so the sum is the slot's
            // place in memory.
            writeSlot(reinterpret_cast<void **>(info->dlpi_addr + table[i].r_offset), request.replacement);
            ++request.written;
        }
    };
    scan(plt, pltSize);
    scan(rela, relaSize);
    return 0;
}

} // namespace

// Covers only objects loaded at the time of the call. The result is 0 when no file name matches or
// no matching object imports the symbol.
int hookImports(const char *prefix, const char *symbol, void *replacement)
{
    Request request{prefix, symbol, replacement, 0};
    dl_iterate_phdr(hookObject, &request);
    return request.written;
}

} // namespace seam
