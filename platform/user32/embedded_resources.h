// The program's compiled resources (.res), embedded in the executable; the
// build generates the definition from res/router.rc.
#pragma once

#include <span>

std::span<const unsigned char> EmbeddedResources();
