// The three agents' registration with the SNMP service, and the copies that put their libraries in place.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "installer_fixture.h"
#include "mdlNBR.h"
#include "mdlQuentaAgent.h"
#include "mdlSysApplData.h"

namespace {

namespace fs = std::filesystem;

struct Agent {
    bool (*configure)();
    bool (*remove)();
    const char* valueName;
    const char* agentKey;
    const char* source;  // below the distribution folder
    const char* library;
};
const Agent kAgents[] = {
    {mdlSysApplData::configureSysApplAgent, mdlSysApplData::removeSysApplAgent, "SysAppl", "SnmpSysAppAgent",
     "SysApp/SysApplAgent.dll", "SysApplAgent.dll"},
    {mdlQuentaAgent::configureQuentaAgent, mdlQuentaAgent::removeQuentaAgent, "TolvexQuenta", "SnmpQuentaAgent",
     "Quenta/MsgAgent.dll", "MsgAgent.dll"},
    {mdlNBR::configureNBRAgent, mdlNBR::removeNBRAgent, "NBR", "SnmpNBRAgent", "NBR/LinkAgent.dll", "LinkAgent.dll"},
};

class AgentRegistrationTest : public InstallerTest {
protected:
    void distributeAll() {
        for (const Agent& agent : kAgents) distFile(agent.source, std::string("library ") + agent.library, 0775);
        distFile("Quenta/MsgAgent.cfg", "log4j.rootCategory=INFO\n", 0666);
    }
    std::string text(const std::string& key, const std::string& name) {
        return regText(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kText, RegValue()));
    }
    // The copy's mode and owner: the administrator's alone to change.
    static void expectSafeCopy(const fs::path& file, unsigned mode) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 07777, mode) << file;
        if (::geteuid() == 0) {
            EXPECT_EQ(info.st_uid, 0u) << file;
        }
    }
};

TEST_F(AgentRegistrationTest, RegistersEachAgentAndCopiesItsLibrary) {
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kExtensionAgents, "1", RegistryAPI::kText, "SOFTWARE\\Other\\Agent");
    distributeAll();
    std::ofstream(host(kBin) / ".MsgAgent.dll.Xy12Zq") << "left by a copy that was cut short";
    for (const Agent& agent : kAgents) {
        SCOPED_TRACE(agent.valueName);
        ASSERT_TRUE(agent.configure());
        const std::string versionKey = std::string("SOFTWARE\\Tolvex Systems, Inc.\\") + agent.agentKey + "\\CurrentVersion";
        EXPECT_EQ(text(kExtensionAgents, agent.valueName), versionKey);
        EXPECT_EQ(text(versionKey, "Pathname"), std::string(kBin) + "\\" + agent.library);
        EXPECT_EQ(readFile(host(kBin) / agent.library), std::string("library ") + agent.library);
        expectSafeCopy(host(kBin) / agent.library, 0755);
    }
    EXPECT_EQ(readFile(host(kBin) / "MsgAgent.cfg"), "log4j.rootCategory=INFO\n");
    expectSafeCopy(host(kBin) / "MsgAgent.cfg", 0644);
    EXPECT_EQ(text(kExtensionAgents, "1"), "SOFTWARE\\Other\\Agent");
    // Targets that are not there yet on a first installation are no failures.
    EXPECT_TRUE(errorLines().empty()) << logText();
    // No temporary file is left beside the copies, nor one of an earlier copy that was cut short.
    for (const auto& entry : fs::directory_iterator(host(kBin))) EXPECT_NE(entry.path().filename().string()[0], '.');
}

TEST_F(AgentRegistrationTest, AReadOnlyCopyOfAnEarlierRunIsReplaced) {
    distributeAll();
    std::ofstream(host(kBin) / "MsgAgent.dll") << "old";
    ::chmod((host(kBin) / "MsgAgent.dll").c_str(), 0444);
    ASSERT_TRUE(mdlQuentaAgent::configureQuentaAgent());
    EXPECT_EQ(readFile(host(kBin) / "MsgAgent.dll"), "library MsgAgent.dll");
    expectSafeCopy(host(kBin) / "MsgAgent.dll", 0755);
}

TEST_F(AgentRegistrationTest, AMissingLibraryIsRegisteredAndReported) {
    distFile("Quenta/MsgAgent.cfg", "cfg", 0644);
    EXPECT_FALSE(mdlQuentaAgent::configureQuentaAgent());
    EXPECT_EQ(text(kExtensionAgents, "TolvexQuenta"), "SOFTWARE\\Tolvex Systems, Inc.\\SnmpQuentaAgent\\CurrentVersion");
    EXPECT_NE(logText().find(std::string(kBin) + "\\MsgAgent.dll doesn't exist after copy operation.  Check the permissions on " +
                             kBin + "."),
              std::string::npos);
    EXPECT_EQ(readFile(host(kBin) / "MsgAgent.cfg"), "cfg");  // copied whatever the library did
}

TEST_F(AgentRegistrationTest, RemovalTakesOnlyTheAgentsOwnValueAndFiles) {
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kExtensionAgents, "1", RegistryAPI::kText, "SOFTWARE\\Other\\Agent");
    for (const Agent& agent : kAgents) EXPECT_TRUE(agent.remove());  // never configured
    EXPECT_TRUE(errorLines().empty()) << logText();
    distributeAll();
    for (const Agent& agent : kAgents) ASSERT_TRUE(agent.configure());
    for (const Agent& agent : kAgents) {
        EXPECT_TRUE(agent.remove());
        EXPECT_EQ(text(kExtensionAgents, agent.valueName), "");
        EXPECT_FALSE(fs::exists(host(kBin) / agent.library));
    }
    EXPECT_FALSE(fs::exists(host(kBin) / "MsgAgent.cfg"));
    EXPECT_EQ(text(kExtensionAgents, "1"), "SOFTWARE\\Other\\Agent");
}

}  // namespace
