#pragma once
// The fatal stop of the primitives: for programming errors and impossible states only.

#ifdef __cplusplus
extern "C" {
#endif

// Writes text to the standard error stream exactly as given (callers add any newline) and ends
// the process at once with exit code 1, without exit handlers or destructors.
__attribute__((noreturn)) void crypto_fatal_stop(const char* text);

#ifdef __cplusplus
}
#endif
