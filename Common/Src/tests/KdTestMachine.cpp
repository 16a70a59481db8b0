#include "KdTestMachine.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "KdRegKey.h"
#include "testsupport/event_log.h"
#include "win/com.h"
#include "win/resources.h"
#include "win/text.h"

KdTestMachine::KdTestMachine(bool withLogManager) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!withLogManager) return;
    HMODULE library = LoadLibraryW(u"C:\\WINDOWS\\system32\\ZiVezUzi.dll");
    auto registerServer =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    if (!registerServer || FAILED(registerServer())) throw std::runtime_error("log manager registration failed");
}

KdTestMachine::~KdTestMachine() { CoUninitialize(); }

std::vector<CKdEventLogRecord> KdTestMachine::events() const {
    std::vector<CKdEventLogRecord> records;
    testsupport::forEachApplicationRecord([&records](const EVENTLOGRECORD& record) { records.emplace_back(&record); });
    return records;
}

std::string KdTestMachine::logManagerFile() const {
    std::ifstream file(root.driveC() / "Program Files/Keldrin/ZiVezUzi/Logs/ZiVezUzi.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void KdTestMachine::setHelpWebServer(const WCHAR* value) {
    CKdRegKey key(HKEY_LOCAL_MACHINE, u"Software\\Keldrin\\ZiVezUzi\\1.0", true);
    key.SetString(u"Help Web Server", CKdString(value));
}

std::string narrow(const CKdString& text) { return win::toUtf8(win::view(text.c_str())); }
