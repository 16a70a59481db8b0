#include "window_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QApplication>

#include "RegistryAPI.h"

namespace {

constexpr const char* kCfg = "log4j.rootCategory=INFO, R\r\nlog4j.logger.SnmpTrace=INFO, R\r\n";

}  // namespace

void ensureOffscreenApplication() {
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "kitsettings_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)application;
}

SettingsWindowTest::SettingsWindowTest() {
    ensureOffscreenApplication();
    std::filesystem::create_directories(dataSvcFolder());
    setText(modMain::kDataSvcKey, "ImagePath", "C:\\Program Files\\Orvik\\DataSvc\\DataSvc.exe");
    for (const char* name : {"DataSvc.cfg", "MsgAgent.cfg"}) std::ofstream(dataSvcFolder() / name) << kCfg;
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, modMain::kDriverParametersKey);
}

SettingsWindowTest::~SettingsWindowTest() = default;

frmMain& SettingsWindowTest::open(modCallExternalApp::ISnmpService& snmpService) {
    window_ = std::make_unique<frmMain>(FormSeams{messageBox_, snmpService, launcher_});
    window_->show();
    return *window_;
}

void SettingsWindowTest::setLong(const char* key, const char* name, int32_t value) {
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kLong, value);
}

void SettingsWindowTest::setText(const char* key, const char* name, const std::string& text) {
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kText, text);
}

int32_t SettingsWindowTest::readLong(const char* key, const char* name) {
    return regLong(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kLong, int32_t{-1}));
}

std::string SettingsWindowTest::readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
