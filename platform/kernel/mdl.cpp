// Memory descriptor lists over one always-mapped range.
#include <atomic>

#include "executive.h"

namespace {
std::atomic<unsigned> failingMappings{0};
}

namespace win::kernel {
void failNextMdlMappings(unsigned count) { failingMappings = count; }
}  // namespace win::kernel

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY) {
    unsigned failing = failingMappings.load();
    while (failing > 0 && !failingMappings.compare_exchange_weak(failing, failing - 1)) {
    }
    if (failing > 0) return nullptr;
    return mdl->MappedSystemVa ? mdl->MappedSystemVa : MmGetMdlVirtualAddress(mdl);
}

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP irp) {
    auto mdl = new (std::nothrow) MDL{};
    if (!mdl) return nullptr;
    mdl->Size = sizeof(MDL);
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    if (irp) irp->MdlAddress = mdl;
    return mdl;
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
}

void IoFreeMdl(PMDL mdl) { delete mdl; }
