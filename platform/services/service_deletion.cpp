/*
 * Deletes a marked service under the exclusive database lock, after checking in turn that its
 * entry is still marked, that it is stopped and that no handle holds it.
 */
#include "service_deletion.h"

#include <unistd.h>

#include "file_lock.h"
#include "service_config.h"
#include "service_files.h"
#include "status_record.h"

namespace win::svc {

void collectDeletedService(std::u16string_view name) {
    FileLock database = FileLock::acquire(databaseLockPath(), FileLock::Mode::Exclusive);
    auto config = readServiceConfig(name);
    if (!config || !config->markedForDelete) return;
    auto status = currentStatus(name, config->type);
    if (!status || status->dwCurrentState != SERVICE_STOPPED) return;
    // The entry goes only if this exclusive lock on the handle file is taken at once; otherwise
    // the call returns and a later call may collect the service.
    auto handles = FileLock::tryExclusive(handleLockPath(name));
    if (!handles) return;
    if (removeServiceEntry(name) != ERROR_SUCCESS) return;
    ::unlink(statusRecordPath(name).c_str());
    ::unlink(outputLogPath(name).c_str());
}

}  // namespace win::svc
