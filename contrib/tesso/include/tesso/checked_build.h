#pragma once
// TESSO_CHECKED_BUILD marks the builds whose checks of a broken internal rule
// end the process: those without NDEBUG and the sanitized ones. Elsewhere
// such a check logs and goes on.

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSO_CHECKED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSO_CHECKED_BUILD 1
#endif
#endif
