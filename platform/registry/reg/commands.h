// The reg tool's commands; each takes the arguments after its name and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace reg {

int queryCommand(const std::vector<std::u16string>& args);
int addCommand(const std::vector<std::u16string>& args);
int deleteCommand(const std::vector<std::u16string>& args);
int exportCommand(const std::vector<std::u16string>& args);
int importCommand(const std::vector<std::u16string>& args);

}  // namespace reg
