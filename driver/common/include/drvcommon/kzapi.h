// Marks the kz utility functions that every driver module exports.
#pragma once

#include "win/types.h"

#define KZ_API extern "C" MFP_EXPORT

// Library routines answer 1 for success and these codes for failures.
#define KZ_OK 1
#define KZ_ERR_ALLOC (-1)
#define KZ_ERR_LOCK (-2)
#define KZ_ERR_BITMAP (-3)
#define KZ_ERR_OPEN (-4)
#define KZ_ERR_IO (-5)
#define KZ_ERR_ARGS (-7)
#define KZ_ERR_DIB (-8)
#define KZ_ERR_TEMPFILE (-99)
