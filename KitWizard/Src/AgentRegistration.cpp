#include "AgentRegistration.h"

#include "FileSystemObject.h"
#include "Procedure.h"
#include "RegistryAPI.h"
#include "classLog.h"
#include "modMain.h"

namespace AgentRegistration {

using namespace modMain;

void copyWithLog(const std::string& source, const std::string& target, const std::string& label) {
    g_objLog().log("Copying " + source + " to " + fso::parentFolder(target), Info, label);
    fso::requireFile(source);
    fso::copyFile(source, target);
}

bool configureAgent(const AgentSpec& agent, const char* procedure) {
    return runProcedure(agent.module, procedure, true, [&](Procedure& p, bool& result) {
        const std::string agentKey = g_strBaseKey + "\\" + agent.agentKey;
        const std::string versionKey = agentKey + "\\CurrentVersion";
        const std::string target = g_strOrvikBinPath + agent.target;
        p.step([&] {
            RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kExtensionAgentsKey, agent.valueName, RegistryAPI::kText,
                                     versionKey);
        });
        p.step([&] {
            if (!RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, agentKey)) RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, agentKey);
        });
        p.step([&] {
            if (!RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, versionKey))
                RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, versionKey);
        });
        p.step([&] {
            RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, versionKey, "Pathname", RegistryAPI::kText, target);
        });
        p.step([&] { copyWithLog(g_strOrvikDistPath + agent.source, target, p.label()); });
        if (!fso::fileExists(target)) {
            g_objLog().log(g_strOrvikBinPath + agent.target + " doesn't exist after copy operation.  Check the permissions on " +
                               g_strOrvikBinPath + ".",
                           LogError, p.label());
            result = false;
        }
        if (agent.extraSource)
            p.step([&] { copyWithLog(g_strOrvikDistPath + agent.extraSource, g_strOrvikBinPath + agent.extraTarget, p.label()); });
    });
}

bool removeAgent(const AgentSpec& agent, const char* procedure) {
    return runProcedure(agent.module, procedure, true, [&](Procedure& p, bool&) {
        p.step([&] { RegistryAPI::DeleteRegValue(HKEY_LOCAL_MACHINE, kExtensionAgentsKey, agent.valueName); });
        p.step([&] { fso::deleteFile(g_strOrvikBinPath + agent.target); });
        if (agent.extraTarget) p.step([&] { fso::deleteFile(g_strOrvikBinPath + agent.extraTarget); });
    });
}

}  // namespace AgentRegistration
