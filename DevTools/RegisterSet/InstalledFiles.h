// What the run trusts on the host below a Windows path: no links are followed, and only plain library
// files that no other user can have changed are loaded.
#pragma once

#include <optional>
#include <string>

#include "Path.h"

// The path names a symbolic link (a folder link would lead out of the tree or into a cycle).
bool IsLink(const CPath& path);

// Why the file cannot be trusted; nullopt when it is a regular file, not a link, owned by root or by this
// process's user and writable by its owner only.
std::optional<std::string> UntrustedBecause(const CPath& path);
