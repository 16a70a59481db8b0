// The wizard's pages on the offscreen platform, with the machine's services set in the registry and the
// drivers, launcher, restart and help viewer scripted.
#pragma once

#include <string>
#include <vector>

#include <QTextEdit>

#include "RTBHelpers.h"
#include "RegistryAPI.h"
#include "WizardPages.h"
#include "modMain.h"
#include "win/registry.h"
#include "win/services.h"
#include "win/text.h"
#include "wizard_fixture.h"

struct DriverCall {
    std::string driver;  // "configure" or "uninstall"
    QTextEdit* box;
    bool nbrOption;
};

// Writes one status line into the box and answers as told.
class ScriptedDrivers : public IDrivers {
public:
    bool configure(QTextEdit* box, bool nbrOption) override {
        calls.push_back({"configure", box, nbrOption});
        std::string line = "Configuring with NBR " + std::string(nbrOption ? "on" : "off") + "\r\n";
        RTBHelpers::appendColoredText(box, line, RTBHelpers::kBlue);
        return succeed;
    }
    bool uninstall(QTextEdit* box) override {
        calls.push_back({"uninstall", box, false});
        return succeed;
    }
    std::vector<DriverCall> calls;
    bool succeed = true;
};

class RecordingLauncher : public ILauncher {
public:
    CapturedRun runCaptured(const std::vector<std::string>&) override { return {}; }
    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>&, DWORD&) override {
        started.push_back(arguments);
        return true;
    }
    std::vector<std::vector<std::string>> started;
};

class CountingRestart : public IRestart {
public:
    void restart() override { ++restarts; }
    int restarts = 0;
};

class RecordingHelpViewer : public IHelpViewer {
public:
    long long show(const std::string& file, QWidget* owner) override {
        shown.push_back({file, owner});
        return handle;
    }
    std::vector<std::pair<std::string, QWidget*>> shown;
    long long handle = 4711;
};

class PagesTest : public WizardTest {
protected:
    PagesTest() {
        ensureApplication();
        Seams& current = seams();
        current.drivers = &drivers_;
        current.launcher = &launcher_;
        current.restart = &restart_;
        current.helpViewer = &help_;
        modMain::g_strDataSvcServiceName = "DataSvc";
        modMain::g_colConfiguredComponents.clear();
        modMain::g_bRebootRequired = false;
        setService("SNMP", true);
        setService("FlEmsSvc", true);
    }

    // Installs the service (an entry the service manager knows: its type and program) or removes it.
    static void setService(const std::string& name, bool installed) {
        const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + name;
        if (!installed) {
            std::u16string wide = win::toUtf16(key);
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide.c_str());
            return;
        }
        RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, "Type", RegistryAPI::kLong,
                                 static_cast<int32_t>(SERVICE_WIN32_OWN_PROCESS));
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, "ImagePath", RegistryAPI::kText,
                                 std::string("C:\\WINDOWS\\system32\\" + name + ".exe"));
    }
    bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }

    ScriptedDrivers drivers_;
    RecordingLauncher launcher_;
    CountingRestart restart_;
    RecordingHelpViewer help_;
};
