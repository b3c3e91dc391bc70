// The driver the host header above reaches up to.
#pragma once

#include "host/files.h"
