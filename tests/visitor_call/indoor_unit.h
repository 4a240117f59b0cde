// The scripted indoor unit lives in tests/support/indoor_unit.h (namespace indoor); this name
// stays for tests written against its first place.
#pragma once

#include "support/indoor_unit.h"

namespace visitor {
using namespace indoor;
}  // namespace visitor
