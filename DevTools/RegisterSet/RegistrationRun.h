// The three passes of a registration run over a setup tree and the server path.
#pragma once

#include "Path.h"

// The installed copy of the pattern's name and extension: in the pattern's folder, else depth-first in
// its sub-folders (sorted, links not followed); the first trusted file wins. True once `result` holds one.
bool FindInstalledCopy(const CPath& pattern, CPath& result);

// Pass 1: every "*.dll" of the setup path's sub-folders, at any depth, self-registered in its
// installed copy, one "Registering <path>... SUCCESS|FAILED" line each on stderr.
void RegisterLibrariesInTree(const CPath& folder, const CPath& serverPath);
void RegisterLibrariesInFolder(const CPath& folder, const CPath& serverPath);

// Pass 2: the installed copy of every "*.dll" of "Localize\Messaging" handed to "hexmark.exe".
void RegisterMessageLibraries(const CPath& setupPath, const CPath& serverPath);

// Pass 3: the installed copy of every "*.RGS" of "Support" handed to "scriptal.exe".
void RegisterScripts(const CPath& setupPath, const CPath& serverPath);
