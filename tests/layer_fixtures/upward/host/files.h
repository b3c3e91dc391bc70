// A host header that reaches up into the driver: the layer check must refuse it.
#pragma once

#include "run/driver.h"
