// The three passes of a registration run over a setup tree and the server path.
#pragma once

#include <chrono>

#include "Path.h"

// The installed copy of the pattern's name and extension: in the pattern's folder, else depth-first in
// its sub-folders (sorted, links not followed); the first trusted file wins, and each file of that name
// that is passed over as untrusted gets a "Skipping <path>: <reason>" line on stderr. True once `result`
// holds one.
bool FindInstalledCopy(const CPath& pattern, CPath& result);

// Pass 1: every "*.dll" of the setup path's sub-folders, at any depth, self-registered in its
// installed copy, one "Registering <path>... SUCCESS|FAILED" line each on stderr. A registration still
// running at the time limit is ended and counts as FAILED.
void RegisterLibrariesInTree(const CPath& folder, const CPath& serverPath, std::chrono::milliseconds timeLimit);
void RegisterLibrariesInFolder(const CPath& folder, const CPath& serverPath, std::chrono::milliseconds timeLimit);

// Pass 2: the installed copy of every "*.dll" of "Localize\Messaging" handed to "hexmark.exe".
// Pass 3: the installed copy of every "*.RGS" of "Support" handed to "scriptal.exe".
// A registrar still running at the time limit is ended, with a line on stderr.
void RegisterMessageLibraries(const CPath& setupPath, const CPath& serverPath, std::chrono::milliseconds timeLimit);
void RegisterScripts(const CPath& setupPath, const CPath& serverPath, std::chrono::milliseconds timeLimit);
