// Whether a Windows service is registered: its key exists and its "ImagePath" is not empty.
#pragma once

#include <string>

bool serviceRegistered(const std::string& serviceName);
