// The outside registrars (the message registrar "hexmark.exe", the script registrar "scriptal.exe"):
// found by absolute path and started with an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The registrar's absolute path: in this program's own folder, else in the system folder; never the
// current folder or a search path.
std::optional<std::u16string> FindRegistrar(std::u16string_view programName);

// Runs the registrar on one file and waits for it, at most the time limit; its exit status is not looked
// at. What it writes reaches standard error through a pipe of its own (ChildOutput). A registrar that cannot
// be found or started changes nothing. False when it was still running at the time limit and was ended.
bool RunRegistrar(std::u16string_view programName, std::u16string_view filePath, std::chrono::milliseconds timeLimit);
