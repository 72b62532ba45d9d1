#pragma once
// The release this program belongs to, as its start-up lines name it.

#define TARVIK_RELEASE_NAME "Vemora Genesis"
#define TARVIK_VERSION_FULL "1.2.5.1-unknown"

// The program's own name, as its messages call it.
#define TARVIK_PROGRAM_NAME "tarvikd"
