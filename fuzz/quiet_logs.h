#pragma once
// Refusals log errors; at thousands of inputs a second the log would be the cost.
#include "grendax/grendax.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  el::Loggers::setCategories("*:FATAL");
  return 0;
}
