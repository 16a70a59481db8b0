/*
 * Converts between a ServiceConfig's two dependency vectors and the lpDependencies list.
 * setDependencies sorts each item by its leading SC_GROUP_IDENTIFIERW. dependencyItems rebuilds
 * the items through terminatedNames, services first and groups after.
 */
#include "dependency_list.h"

#include "win/text.h"

namespace win::svc {

DWORD setDependencies(ServiceConfig& config, LPCWSTR list) {
    std::vector<std::u16string> services, groups;
    // Each step moves past the item and its terminator. A null list, or one that starts with a
    // terminator, ends the loop at once, so both clear every dependency.
    for (const WCHAR* item = list; item && *item; item += win::view(item).size() + 1) {
        if (*item != SC_GROUP_IDENTIFIERW) {
            services.emplace_back(item);
        } else if (item[1]) {
            groups.emplace_back(item + 1);
        } else {
            // Returning here leaves config untouched, because the vectors are only assigned after
            // the whole list has been read.
            return ERROR_INVALID_PARAMETER;
        }
    }
    config.dependencies = std::move(services);
    config.groupDependencies = std::move(groups);
    return ERROR_SUCCESS;
}

std::u16string dependencyItems(const ServiceConfig& config) {
    std::u16string items = terminatedNames(config.dependencies);
    for (const auto& group : config.groupDependencies) {
        items.push_back(SC_GROUP_IDENTIFIERW);
        items += group;
        items.push_back(u'\0');
    }
    return items;
}

std::u16string terminatedNames(const std::vector<std::u16string>& names) {
    std::u16string text;
    for (const auto& name : names) {
        text += name;
        text.push_back(u'\0');
    }
    return text;
}

}  // namespace win::svc
