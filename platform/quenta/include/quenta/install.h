// Installation of the stand-in in a machine root: the on-box cookie, a default state file, the database
// "QuentaDb", the service "KdFlMgr" and the class registrations of the gateway and the resource loader.
#pragma once

#include <string>

#include "win/base.h"

namespace quenta {

// kdFlMgr and resLoader: Windows paths of the service program and of the resource loader library.
HRESULT install(const std::u16string& kdFlMgr, const std::u16string& resLoader);
HRESULT uninstall();

// Creates <machine root>/sql/QuentaDb.db with its tables and views when it is missing, holding one location
// of this computer with one subscriber.
HRESULT createDatabase();
// Moves the database out of reach (the server's database is down) or back.
void setDatabaseReachable(bool reachable);

}  // namespace quenta
