// The outside registrars (the message registrar "hexmark.exe", the script registrar "scriptal.exe"):
// found by absolute path and started with an argument vector, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The registrar's absolute path: in this program's own folder, else in the system folder; never the
// current folder or a search path.
std::optional<std::u16string> FindRegistrar(std::u16string_view programName);

// Runs the registrar on one file and waits for it; its exit status is not looked at. A registrar that
// cannot be found or started changes nothing.
void RunRegistrar(std::u16string_view programName, std::u16string_view filePath);
