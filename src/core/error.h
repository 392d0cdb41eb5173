#pragma once

// The error type sits at the bottom layer (platform/), whose calls report most failures, so
// that platform/ needs nothing from core/; the layers above keep naming it here.
#include "platform/error.h"
