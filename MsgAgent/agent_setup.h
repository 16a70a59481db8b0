// What the agent sets up before anything else: its own folder (from the installer's "Pathname"), the folder
// "Logs" in it, and log4cxx from "MsgAgent.cfg" there.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "configuration_watch.h"

namespace msgagent {

// The folder part of a "Pathname" value: the text before the first "MsgAgent.dll", found without regard to
// case and cut from the value as written; nullopt when the name does not occur or nothing stands before it.
std::optional<std::u16string> AgentFolderOf(std::u16string_view pathname);

// HKLM "SOFTWARE\Tolvex Systems, Inc.\SnmpQuentaAgent\CurrentVersion" "Pathname" (up to 259 characters), as a
// host folder; nullopt when it cannot be read or names no folder that exists.
std::optional<std::filesystem::path> FindAgentFolder();

// A configuration the privileged host may use: a regular file owned by root and not writable by group or
// others, in a folder of the same kind (so that nobody else can replace it).
bool IsTrustedConfiguration(const std::filesystem::path& file);

// Creates "Logs" in the folder and configures log4cxx from the folder's "MsgAgent.cfg", watched every
// 60000 ms while the returned watch lives; ${MsgAgentFolder} in it names the folder. Without a folder or a
// trusted file, errors go to standard error and nothing is watched. The host's working folder is left alone.
std::unique_ptr<ConfigurationWatch> StartLogging(const std::optional<std::filesystem::path>& folder);

}  // namespace msgagent
