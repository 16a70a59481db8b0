// A machine root with COM initialised, the XML DOM registered and DataSvc's "Data" folder, for the tests
// that read trap files.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "datasvc_link.h"
#include "testsupport/scoped_machine_root.h"
#include "win/com.h"
#include "win/text.h"
#include "win/xml.h"

namespace msgagent::testing {

class TrapFileTest : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
    std::filesystem::path data;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(XmlDomRegisterServer(), S_OK);
        data = root.path() / "drive_c" / "Program Files" / "DataSvc" / "Data";
        std::filesystem::create_directories(data);
    }
    void TearDown() override { CoUninitialize(); }

    // Writes a file into the Data folder; its Windows path.
    std::u16string Write(const std::string& name, const std::string& content) {
        std::ofstream(data / name, std::ios::binary) << content;
        return u"C:\\Program Files\\DataSvc\\Data\\" + win::toUtf16(name);
    }
};

// A trap file as DataSvc writes it, with the elements given (name, text) in order.
inline std::string TrapXml(const std::string& type, const std::vector<std::pair<std::string, std::string>>& elements) {
    std::string xml = "<?xml version='1.0'?>\n<Trap Type=\"" + type + "\">";
    for (const auto& [name, text] : elements) xml += "\n\t<" + name + ">" + text + "</" + name + ">";
    return xml + "\n</Trap>\n";
}

inline std::vector<std::pair<std::string, std::string>> CompleteEvent() {
    return {{"EventType", "-5"},        {"EventSource", "KdFlMgr"},          {"EventCategory", "Ports"},
            {"EventId", "4294967295"},  {"EventDate", "2004-03-15 10:00:05"}, {"EventUser", "admin"},
            {"EventComputer", "VM1"},   {"EventDescription", "Port 3 down \xc3\xa9"}, {"EventEMSNotes", "none"}};
}

// DataSvc's trap queue in memory: names handed out oldest first, deletions recorded.
class FakeTrapQueue : public TrapQueue {
public:
    std::deque<std::u16string> names;
    std::vector<std::u16string> deleted;
    HRESULT failure = S_OK;          // GetTrap fails with this while set
    bool disconnected = false;       // the object died with DataSvc until Reconnect
    int reconnects = 0;

    HRESULT Reconnect() override {
        ++reconnects;
        disconnected = false;
        return S_OK;
    }
    HRESULT GetTrap(BSTR* fileName) override {
        if (disconnected) return static_cast<HRESULT>(0x80010108u);
        if (FAILED(failure)) return failure;
        if (names.empty()) return S_OK;
        *fileName = SysAllocStringLen(names.front().data(), static_cast<UINT>(names.front().size()));
        names.pop_front();
        return S_OK;
    }
    HRESULT DeleteTrapFile(BSTR fileName) override {
        deleted.emplace_back(fileName, SysStringLen(fileName));
        return S_OK;
    }
};

}  // namespace msgagent::testing
