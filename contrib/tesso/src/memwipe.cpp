#include "tesso/memwipe.h"

#include <string.h>

// Kept out of line: a wipe of memory freed right after must survive inlining.
extern "C" __attribute__((noinline)) void* memwipe(void* src, size_t n) {
  if (n) explicit_bzero(src, n);
  return src;
}
