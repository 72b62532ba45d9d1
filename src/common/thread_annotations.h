#pragma once
// The lock annotations live with the lowest library that uses them.
#include "tesso/thread_annotations.h"
