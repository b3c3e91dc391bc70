// One half of a loop between two folders that a widened table would each allow.
#pragma once

#include "log/entries.h"
