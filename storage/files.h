// The file layer lives in io/files.h.
#pragma once

#include "io/files.h"
