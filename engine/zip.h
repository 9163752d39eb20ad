// The ZIP wrapper lives in io/zip.h.
#pragma once

#include "io/zip.h"
