// Vorlog's snapshot of the kit: each listed service's state, each listed file's size and version, and every
// value below each listed registry key.
#pragma once

#include <filesystem>
#include <ostream>

#include "snapshot_list.h"

void writeSnapshot(std::ostream& out, const SnapshotList& list, const std::filesystem::path& folder);
