#pragma once
#include "common/version.h"
// The release this program belongs to, as its start-up lines name it.

#define TARVIK_RELEASE_NAME "Vemora Genesis"

// The program's own name, as its messages call it.
#define TARVIK_PROGRAM_NAME "tarvikd"
