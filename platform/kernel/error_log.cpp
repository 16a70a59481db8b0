// The error log: entries of drivers written to the machine's "System" event log under the driver's service name.
#include <cstdlib>
#include <vector>

#include "io_manager.h"
#include "win/eventlog.h"

namespace {

struct ErrorLogBlock {
    PDRIVER_OBJECT driver;
    UCHAR size;
    alignas(16) BYTE entry[ERROR_LOG_MAXIMUM_SIZE];
};

ErrorLogBlock* blockOf(PVOID entry) {
    return reinterpret_cast<ErrorLogBlock*>(static_cast<BYTE*>(entry) - offsetof(ErrorLogBlock, entry));
}

WORD eventTypeOf(NTSTATUS code) {
    switch (static_cast<ULONG>(code) >> 30) {
    case 3: return EVENTLOG_ERROR_TYPE;
    case 2: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_INFORMATION_TYPE;
    }
}

// The packet's strings, each cut at the end of the entry when its NUL is missing.
std::vector<std::u16string> packetStrings(const IO_ERROR_LOG_PACKET& packet, size_t entrySize) {
    std::vector<std::u16string> strings;
    size_t offset = packet.StringOffset;
    auto base = reinterpret_cast<const BYTE*>(&packet);
    for (USHORT i = 0; i < packet.NumberOfStrings && offset + sizeof(WCHAR) <= entrySize; ++i) {
        std::u16string text;
        for (; offset + sizeof(WCHAR) <= entrySize; offset += sizeof(WCHAR)) {
            WCHAR c;
            std::memcpy(&c, base + offset, sizeof c);
            if (c == 0) break;
            text += c;
        }
        offset += sizeof(WCHAR);
        strings.push_back(std::move(text));
    }
    return strings;
}

}  // namespace

PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize) {
    if (!ioObject || entrySize < sizeof(IO_ERROR_LOG_PACKET) || entrySize > ERROR_LOG_MAXIMUM_SIZE) return nullptr;
    auto type = *static_cast<CSHORT*>(ioObject);
    PDRIVER_OBJECT driver = type == 3 ? static_cast<PDEVICE_OBJECT>(ioObject)->DriverObject
                                      : static_cast<PDRIVER_OBJECT>(ioObject);
    auto block = static_cast<ErrorLogBlock*>(std::calloc(1, sizeof(ErrorLogBlock)));
    if (!block) return nullptr;
    block->driver = driver;
    block->size = entrySize;
    return block->entry;
}

void IoFreeErrorLogEntry(PVOID elEntry) { std::free(blockOf(elEntry)); }

void IoWriteErrorLogEntry(PVOID elEntry) {
    ErrorLogBlock* block = blockOf(elEntry);
    auto& packet = *reinterpret_cast<IO_ERROR_LOG_PACKET*>(block->entry);
    std::u16string source(block->driver->DriverExtension->ServiceKeyName.Buffer,
                          block->driver->DriverExtension->ServiceKeyName.Length / sizeof(WCHAR));
    std::vector<std::u16string> strings{source};
    for (auto& text : packetStrings(packet, block->size)) strings.push_back(std::move(text));
    std::vector<LPCWSTR> pointers;
    for (const auto& text : strings) pointers.push_back(text.c_str());
    size_t dumpOffset = offsetof(IO_ERROR_LOG_PACKET, DumpData);
    size_t dumpSize = std::min<size_t>(packet.DumpDataSize, block->size > dumpOffset ? block->size - dumpOffset : 0);
    HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
    if (log) {
        ReportEventW(log, eventTypeOf(packet.ErrorCode), packet.EventCategory, static_cast<DWORD>(packet.ErrorCode),
                     nullptr, static_cast<WORD>(pointers.size()), static_cast<DWORD>(dumpSize), pointers.data(),
                     dumpSize ? packet.DumpData : nullptr);
        DeregisterEventSource(log);
    }
    std::free(block);
}
