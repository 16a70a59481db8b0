#include "dependents.h"

#include <algorithm>

#include "win/text.h"

namespace win::svc {
namespace {

bool dependsOn(const ServiceConfig& config, std::u16string_view name) {
    return std::any_of(config.dependencies.begin(), config.dependencies.end(),
                       [&](const std::u16string& dependency) { return equalNoCase(dependency, name); });
}

bool listed(const std::vector<ServiceConfig>& list, std::u16string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const ServiceConfig& c) { return equalNoCase(c.name, name); });
}

void addDependents(const std::vector<ServiceConfig>& all, std::u16string_view name, std::vector<ServiceConfig>& out,
                   std::vector<std::u16string>& visiting) {
    for (const ServiceConfig& config : all) {
        if (!dependsOn(config, name) || listed(out, config.name)) continue;
        bool cycle = std::any_of(visiting.begin(), visiting.end(),
                                 [&](const std::u16string& v) { return equalNoCase(v, config.name); });
        if (cycle) continue;
        visiting.push_back(config.name);
        addDependents(all, config.name, out, visiting);
        visiting.pop_back();
        if (!listed(out, config.name)) out.push_back(config);
    }
}

}  // namespace

std::vector<ServiceConfig> dependentServices(std::u16string_view name) {
    std::vector<ServiceConfig> all = readAllServiceConfigs();
    std::vector<ServiceConfig> out;
    std::vector<std::u16string> visiting{std::u16string(name)};
    addDependents(all, name, out, visiting);
    return out;
}

}  // namespace win::svc
