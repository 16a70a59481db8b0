// Removal of services marked for deletion: an entry goes once its service is stopped and no process
// holds a handle to it.
#pragma once

#include <string_view>

namespace win::svc {

// Removes the entry, its status record and its output log when all of that holds; else does nothing.
void collectDeletedService(std::u16string_view name);

}  // namespace win::svc
