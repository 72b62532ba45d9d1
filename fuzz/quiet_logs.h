#pragma once
// Refusals log errors; at thousands of inputs a second the log would be the cost.
// A refusal may log at the fatal level (a store of a later version), after
// which the logging library ends the process unless told not to: in a fuzz
// target every refusal is a return, as the node's own logging set-up has it.
#include "grendax/grendax.h"

inline void quiet_logs() {
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::setCategories("*:FATAL");
}

// A target with an initializer of its own defines ZELD_FUZZ_OWN_INITIALIZER
// and calls quiet_logs() from it.
#ifndef ZELD_FUZZ_OWN_INITIALIZER
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_logs();
  return 0;
}
#endif
