/*
 * Provides memory sections of a fixed size and views of them. An unnamed section is a memfd; a
 * named one is the data area of a named store entry's record file. CreateFileMappingW and
 * OpenFileMappingW wrap a Section in a MappingObject handle. MapViewOfFile mmaps part of that
 * Section and records the view's length, together with a share of the Section's keeper, in a
 * process-wide table. UnmapViewOfFile finds the view there, unmaps it, and only then drops that
 * share, so the descriptor stays open for as long as any handle or view uses it.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "fail.h"
#include "named_store.h"
#include "win/sync.h"

namespace win::sync {
namespace {

// View offsets must be multiples of this: 0x20000 passes, 0x1000 fails with
// ERROR_MAPPED_ALIGNMENT.
constexpr uint64_t kAllocationGranularity = 65536;

// A section's memory: a memfd for an unnamed one, the data part of the record file for a named one.
struct Section {
    std::shared_ptr<void> keeper;  // keeps the descriptor open (and a name held) while in use
    int fd;
    // Byte offset of the section within `fd`, added to every view's offset.
    off_t base;
    uint64_t size;
    bool readOnly;  // created PAGE_READONLY
};

class MappingObject : public KernelObject {
public:
    MappingObject(Section section, bool writable) : section_(std::move(section)), writable_(writable) {}
    const Section& section() const { return section_; }
    bool writable() const { return writable_; }

private:
    Section section_;
    // Whether views may be mapped with FILE_MAP_WRITE through this handle.
    bool writable_;
};

// `length` is what munmap needs; `keeper` keeps the section's descriptor open while the view
// exists.
struct View {
    size_t length;
    std::shared_ptr<void> keeper;
};

class ViewTable {
public:
    std::mutex mutex;
    std::map<const void*, View> views;
};

ViewTable& views() {
    // Never destroyed, so views unmapped while static objects are destroyed still find the table.
    static auto* instance = new ViewTable;
    return *instance;
}

std::shared_ptr<void> closer(int fd) {
    // A null pointer with a deleter: the descriptor is closed when the last copy of the keeper
    // goes.
    return std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
}

bool anonymousSection(uint64_t size, Section& section) {
    int fd = memfd_create("orvik-section", MFD_CLOEXEC);
    if (fd < 0) return fail(ERROR_TOO_MANY_OPEN_FILES, false);
    section = Section{closer(fd), fd, 0, size, false};
    // The section already owns the descriptor here, so on this failure it is closed once the
    // caller drops the section.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(ERROR_NOT_ENOUGH_MEMORY, false);
    return true;
}

Section namedSection(const std::shared_ptr<NamedEntry>& entry) {
    // The entry itself becomes the keeper, so the record file and its name stay held while the
    // section is in use.
    return Section{entry, entry->recordFd(), NamedEntry::kDataOffset, entry->dataSize(), entry->dataReadOnly()};
}

}  // namespace
}  // namespace win::sync

using namespace win::sync;

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
    if (file != INVALID_HANDLE_VALUE) return fail(ERROR_NOT_SUPPORTED, nullptr);
    // Only the low byte is checked; the other bits of `protect` are ignored.
    const DWORD access = protect & 0xFF;
    if (access != PAGE_READONLY && access != PAGE_READWRITE && access != PAGE_WRITECOPY)
        return fail(ERROR_INVALID_PARAMETER, nullptr);
    // For example, high 1 and low 0 give 4 GiB; anything above 2^46 bytes, or 0, is refused.
    const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size == 0 || size > (uint64_t{1} << 46)) return fail(ERROR_INVALID_PARAMETER, nullptr);
    std::u16string canonical;
    if (!canonicalName(name, canonical)) return nullptr;

    Section section;
    bool existed = false;
    // An empty canonical name means an unnamed section.
    if (canonical.empty()) {
        if (!anonymousSection(size, section)) return nullptr;
    } else {
        CreateSpec spec{size, access == PAGE_READONLY, nullptr};
        auto entry = openNamed(canonical, ObjectType::Mapping, &spec, existed);
        if (!entry) return nullptr;
        section = namedSection(entry);
    }
    // PAGE_READWRITE on an existing read-only named section yields a handle that cannot map for
    // writing; the call itself does not fail.
    const bool writable = access == PAGE_READWRITE && !section.readOnly;
    HANDLE handle = win::insertHandle(std::make_shared<MappingObject>(std::move(section), writable));
    // The last error is set on success too: ERROR_ALREADY_EXISTS when the name was already in use.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenFileMappingW(DWORD access, BOOL, LPCWSTR name) {
    std::u16string canonical;
    if (!canonicalName(name, canonical)) return nullptr;
    if (canonical.empty()) return fail(ERROR_INVALID_PARAMETER, nullptr);
    bool existed = false;
    auto entry = openNamed(canonical, ObjectType::Mapping, nullptr, existed);
    if (!entry) return nullptr;
    const bool writable = (access & FILE_MAP_WRITE) != 0;
    // A write request on read-only data is refused here, before any handle is made.
    if (writable && entry->dataReadOnly()) return fail(ERROR_ACCESS_DENIED, nullptr);
    return win::insertHandle(std::make_shared<MappingObject>(namedSection(entry), writable));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto object = win::lookupHandleAs<MappingObject>(mapping);
    if (!object) return nullptr;
    const Section& section = object->section();
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % kAllocationGranularity != 0) return fail(ERROR_MAPPED_ALIGNMENT, nullptr);
    // For example, with size 0x18000, offset 0x10000 and bytes 0, the length becomes 0x8000; bytes
    // 0x9000 would fail.
    if (offset >= section.size || bytes > section.size - offset) return fail(ERROR_ACCESS_DENIED, nullptr);
    const size_t length = bytes ? bytes : static_cast<size_t>(section.size - offset);

    // FILE_MAP_COPY without FILE_MAP_WRITE gives a private writable mapping whose changes never
    // reach the descriptor, so it needs no writable handle.
    const bool copy = (access & FILE_MAP_COPY) && !(access & FILE_MAP_WRITE);
    const bool write = (access & FILE_MAP_WRITE) != 0;
    if (!(access & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY))) return fail(ERROR_INVALID_PARAMETER, nullptr);
    if (write && !object->writable()) return fail(ERROR_ACCESS_DENIED, nullptr);
    const int protection = PROT_READ | (write || copy ? PROT_WRITE : 0);
    void* address = mmap(nullptr, length, protection, copy ? MAP_PRIVATE : MAP_SHARED, section.fd,
                         section.base + static_cast<off_t>(offset));
    if (address == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    auto& table = views();
    std::lock_guard lock(table.mutex);
    // The view takes its own share of the keeper, so closing the mapping handle leaves the
    // descriptor open while the view is mapped.
    table.views.emplace(address, View{length, section.keeper});
    return address;
}

BOOL UnmapViewOfFile(LPCVOID address) {
    View view;
    {
        auto& table = views();
        std::lock_guard lock(table.mutex);
        auto it = table.views.find(address);
        if (it == table.views.end()) return fail(ERROR_INVALID_ADDRESS, FALSE);
        // The keeper moves out of the table and is released only when the function returns, after
        // munmap.
        view = std::move(it->second);
        table.views.erase(it);
    }
    munmap(const_cast<void*>(address), view.length);
    return TRUE;
}
