// Which files the agent reads as trap files: only DataSvc's own, in its "Data" folder.
#pragma once

#include <filesystem>

namespace msgagent {

// A regular file (not a link) named TRP*.TMP directly in dataFolder, at most 8 MiB of UTF-8, without a document
// type declaration or entity declaration (the parser then has no DTD to load and no entity to expand).
bool IsReadableTrapFile(const std::filesystem::path& file, const std::filesystem::path& dataFolder);

}  // namespace msgagent
