// The library's exported entry points, looked up by name with GetProcAddress.
#pragma once

#include "win/imagehlp.h"

#define IMAGEHLP_EXPORT extern "C" __attribute__((visibility("default")))
