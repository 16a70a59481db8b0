// The diagnostic profile a refused integer SET leaves: "int value=returning error" in section "nbr" of the
// file "apocalypse" in the agent's own folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace linkagent {

// The folder of the agent library its registration names ("Pathname" of "SnmpNBRAgent"); nullopt when
// unregistered.
std::optional<std::filesystem::path> AgentFolder();

// Writes the profile into `folder`: created owner-only (0600), never through a symbolic link, and only over
// a regular file. False when it cannot be written.
bool WriteRefusedSetProfile(const std::filesystem::path& folder);

// The framework's hook for a refused integer SET: the profile in the agent's folder.
void NoteRefusedIntegerSet(int32_t value);

}  // namespace linkagent
