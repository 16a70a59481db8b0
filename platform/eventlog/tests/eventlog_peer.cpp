// The other process of the event log tests.
//   eventlog_peer write SOURCE EVENT_ID STRING...   reports one information event
//   eventlog_peer read LOG                          prints "number id source|message text" per record
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win/eventlog.h"
#include "win/text.h"

namespace {

int write(int argc, char** argv) {
    std::u16string source = win::toUtf16(argv[2]);
    // Base 0 lets the id be given as hex ("0x40070001") or decimal ("100").
    DWORD id = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
    std::vector<std::u16string> strings;
    for (int i = 4; i < argc; ++i) strings.push_back(win::toUtf16(argv[i]));
    std::vector<LPCWSTR> pointers;
    for (const auto& s : strings) pointers.push_back(s.c_str());
    HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
    if (!log) return 2;
    // Category 0 and no binary data. Exit 2 means the source could not be registered, 3 means the
    // report failed.
    BOOL ok = ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, static_cast<WORD>(pointers.size()), 0,
                           pointers.data(), nullptr);
    DeregisterEventSource(log);
    return ok ? 0 : 3;
}

int read(char** argv) {
    std::u16string name = win::toUtf16(argv[2]);
    HANDLE log = OpenEventLogW(nullptr, name.c_str());
    if (!log) return 2;
    // Starts small so that any record larger than 64 bytes takes the regrow-and-retry path.
    std::vector<uint8_t> buffer(64);
    while (true) {
        DWORD read = 0, needed = 0;
        if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                buffer.resize(needed);
                continue;
            }
            break;
        }
        for (DWORD at = 0; at < read;) {
            auto record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
            // The source name is the UTF-16 string right after the fixed record header.
            auto source = reinterpret_cast<const char16_t*>(record + 1);
            auto text = win::eventMessageText(name, record);
            // The id is printed as eight hex digits, and a record without message text prints "-".
            std::printf("%u 0x%08X %s|%s\n", record->RecordNumber, record->EventID, win::toUtf8(source).c_str(),
                        text ? win::toUtf8(*text).c_str() : "-");
            at += record->Length;
        }
    }
    bool atEnd = GetLastError() == ERROR_HANDLE_EOF;
    CloseEventLog(log);
    // Exit 4 when reading stopped on any error other than the end of the log.
    return atEnd ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    // write needs a source and an id, and its strings are optional; read takes exactly one log
    // name.
    if (command == "write" && argc >= 4) return write(argc, argv);
    if (command == "read" && argc == 3) return read(argv);
    std::fprintf(stderr, "usage: eventlog_peer write SOURCE ID STRING... | read LOG\n");
    return 1;
}
