// RegisterSet's command line: the setup tree and the server path.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct RegisterSetArguments {
    std::u16string setupPath;
    std::u16string serverPath;
};

// Exactly two arguments, each a path text. An argument that ends in a quote is a folder whose trailing
// backslash escaped the closing quote ("C:\srv\" arrives as C:\srv"), and is read as that folder. Anything
// else, including a quote or another character a path cannot hold, is refused.
std::optional<RegisterSetArguments> ParseArguments(const std::vector<std::u16string>& arguments);

// The path names an existing folder.
bool NamesFolder(const std::u16string& path);
