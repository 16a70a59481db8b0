#include "mdlSNMP.h"

#include <algorithm>
#include <string>

#include "Procedure.h"
#include "RegistryAPI.h"
#include "ServiceRegistration.h"

namespace mdlSNMP {

bool detectSNMP() { return serviceRegistered("SNMP"); }

bool detectEasyCommunities() {
    return runProcedure("mdlSNMP", "detectEasyCommunities", false, [&](Procedure& p, bool& found) {
        p.step([&] {
            auto communities = RegistryAPI::EnumRegValues(
                HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ValidCommunities");
            if (!communities) return;
            for (const auto& row : *communities) {
                std::string name = row.name;
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                if (name == "public" || name == "private") found = true;
            }
        });
    });
}

}  // namespace mdlSNMP
