// The other half of the loop.
#pragma once

#include "config/settings.h"
