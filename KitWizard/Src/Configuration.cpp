// The configuration and uninstallation drivers: the SNMP service stopped, every component installed or
// removed in a fixed order with a coloured status line for each step, the SNMP service started again.
#include <string>

#include "FileSystemObject.h"
#include "Procedure.h"
#include "RTBHelpers.h"
#include "classLog.h"
#include "mdlNBR.h"
#include "mdlQuentaAgent.h"
#include "mdlSNMP.h"
#include "mdlServices.h"
#include "mdlSysApplData.h"
#include "mdlUtilities.h"
#include "modLocalize.h"
#include "modMain.h"
#include "win/services.h"

namespace modMain {

namespace {

constexpr const char* kModule = "modMain";
constexpr const char* kSnmp = "SNMP";

void statusLine(QTextEdit* box, int text, long colour) {
    std::string line = modLocalize::myLoadString(text) + "\r\n";
    RTBHelpers::appendColoredText(box, line, colour);
}

void configured(int text) { g_colConfiguredComponents.push_back(modLocalize::myLoadString(text)); }

// False when the SNMP service runs and cannot be stopped, or when its state cannot be read.
bool stopSnmp(QTextEdit* box) {
    const uint32_t state = mdlServices::serviceState(kSnmp);
    if (state == 0 && mdlServices::serviceExists(kSnmp)) {
        statusLine(box, 1065, RTBHelpers::kRed);
        return false;
    }
    if (state != SERVICE_RUNNING) {
        statusLine(box, 1066, RTBHelpers::kBlue);
        return true;
    }
    statusLine(box, 1064, RTBHelpers::kBlue);
    if (mdlServices::serviceStop(kSnmp, 10, true)) return true;
    statusLine(box, 1065, RTBHelpers::kRed);
    return false;
}

void startSnmp(QTextEdit* box) {
    statusLine(box, 1085, RTBHelpers::kBlue);
    bool started = mdlServices::serviceStart(kSnmp, 15) == 0;
    statusLine(box, started ? 1086 : 1087, started ? RTBHelpers::kBlue : RTBHelpers::kRed);
}

}  // namespace

void RemoveSysApplDataFromRegistry() {
    runProcedure(kModule, "RemoveSysApplDataFromRegistry", [&](Procedure&) {
        for (const char* key : {"SOFTWARE\\Tolvex Systems, Inc.\\SnmpSysAppAgent", "SOFTWARE\\Tolvex Systems, Inc.\\SnmpNBRAgent",
                                "SOFTWARE\\Tolvex Systems, Inc.\\SnmpQuentaAgent"})
            mdlSysApplData::deleteRegistryTree(HKEY_LOCAL_MACHINE, key);
        // The base key goes too when nothing else of the kit is left in it.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvex Systems, Inc.");
    });
}

bool performConfiguration(QTextEdit* box, bool nbrOption) {
    return runProcedure(kModule, "performConfiguration", false, [&](Procedure& p, bool& result) {
        bool easyCommunities = false;
        p.step([&] { easyCommunities = mdlSNMP::detectEasyCommunities(); });
        bool snmpStopped = false;
        p.step([&] { snmpStopped = stopSnmp(box); });
        if (!snmpStopped) return;

        p.step([&] { statusLine(box, 1067, RTBHelpers::kBlue); });
        p.step([&] {
            if (!mdlSysApplData::configureSysApplAgent()) statusLine(box, 1068, RTBHelpers::kRed);
        });
        p.step([&] {
            if (mdlSysApplData::processSysAppl())
                configured(1069);
            else
                statusLine(box, 1068, RTBHelpers::kRed);
        });

        p.step([&] { statusLine(box, 1070, RTBHelpers::kBlue); });
        bool dataSvc = false;
        p.step([&] { dataSvc = mdlQuentaAgent::configureDataSvc(box); });
        if (!dataSvc) {
            p.step([&] { statusLine(box, 1071, RTBHelpers::kRed); });
            return;
        }
        configured(1072);

        p.step([&] { statusLine(box, 1073, RTBHelpers::kBlue); });
        p.step([&] {
            if (mdlQuentaAgent::configureQuentaAgent())
                configured(1075);
            else
                statusLine(box, 1074, RTBHelpers::kRed);
        });

        if (!nbrOption) {
            p.step([&] { statusLine(box, 1076, RTBHelpers::kBlue); });
        } else {
            p.step([&] { statusLine(box, 1077, RTBHelpers::kBlue); });
            p.step([&] {
                if (mdlNBR::installNBRDriver())
                    configured(1079);
                else
                    statusLine(box, 1078, RTBHelpers::kRed);
            });
            p.step([&] {
                if (g_bRebootRequired) statusLine(box, 1080, RTBHelpers::kOrange);
            });
            p.step([&] { statusLine(box, 1081, RTBHelpers::kBlue); });
            p.step([&] {
                if (mdlNBR::configureNBRAgent())
                    configured(1083);
                else
                    statusLine(box, 1082, RTBHelpers::kRed);
            });
        }
        if (easyCommunities) p.step([&] { statusLine(box, 1084, RTBHelpers::kOrange); });
        result = true;
        p.step([&] { startSnmp(box); });
    });
}

bool performUninstallation(QTextEdit* box) {
    return runProcedure(kModule, "performUninstallation", false, [&](Procedure& p, bool& result) {
        bool snmpStopped = false;
        p.step([&] { snmpStopped = stopSnmp(box); });
        if (!snmpStopped) return;
        struct Removal {
            int progress, problem;
            bool (*remove)(QTextEdit*);
        };
        const Removal removals[] = {
            {1088, 1089, [](QTextEdit*) { return mdlSysApplData::removeSysApplAgent(); }},
            {1090, 1091, mdlQuentaAgent::removeDataSvc},
            {1092, 1093, [](QTextEdit*) { return mdlQuentaAgent::removeQuentaAgent(); }},
            {1094, 1095, [](QTextEdit*) { return mdlNBR::removeNBRDriver(); }},
            {1096, 1097, [](QTextEdit*) { return mdlNBR::removeNBRAgent(); }},
        };
        for (const Removal& removal : removals) {
            p.step([&] { statusLine(box, removal.progress, RTBHelpers::kBlue); });
            p.step([&] {
                if (!removal.remove(box)) statusLine(box, removal.problem, RTBHelpers::kRed);
            });
        }
        p.step([&] { RemoveSysApplDataFromRegistry(); });
        // The kit's folder goes when the removals left it empty.
        p.step([&] { fso::removeEmptyFolders(g_strOrvikBinPath, mdlUtilities::getServerRootPath()); });
        result = true;
        p.step([&] { startSnmp(box); });
    });
}

}  // namespace modMain
