// Included by c.cpp, so its includes count for tool_c.
#pragma once
#include <string>

#include "a/a.h"
#include "b/b.h"
