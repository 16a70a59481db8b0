// The keys below HKEY_CLASSES_ROOT that a local COM server's registration made, found in the registry itself, so
// that they can be named and removed where the program that would unregister them cannot run.
#pragma once

#include <string>
#include <vector>

namespace ComServerKeys {

struct Server {
    const char* appId;        // its application id, "{...}"
    const char* programName;  // its program's file name, as "Server.exe"
};

// The server's keys that are there, as paths below HKEY_CLASSES_ROOT: its application id and its program's AppID
// key; each class that names that application id or whose LocalServer32 runs a program of that name, and the
// program ids that these classes name and that name them back; each interface that names a type library with a
// version in a program of that name, and those type libraries.
std::vector<std::string> registered(const Server& server);

// Deletes each key with everything below it.
void remove(const std::vector<std::string>& keys);

// Those of the keys still there.
std::vector<std::string> present(const std::vector<std::string>& keys);

}  // namespace ComServerKeys
