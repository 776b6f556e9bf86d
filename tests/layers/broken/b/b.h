// A header of plain_b.
#pragma once
#include "a/a.h"
