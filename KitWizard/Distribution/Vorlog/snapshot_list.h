// What Vorlog's snapshot holds, read from "vorlog.ini": a [Services] section of service names, a [Versions]
// section of file names in the program's folder and a [Registry] section of keys below HKEY_LOCAL_MACHINE, one
// per line. Blank lines and lines starting with ';' are comments; lines outside these sections are ignored.
#pragma once

#include <string>
#include <vector>

struct SnapshotList {
    std::vector<std::string> services;
    std::vector<std::string> versions;
    std::vector<std::string> registryKeys;
};

SnapshotList parseSnapshotList(const std::string& text);
