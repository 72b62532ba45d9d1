/*
 * Writes the text with raw write calls, continuing after partial writes, then ends with _exit.
 */
#include "crypto/fatal-stop.h"

#include <string.h>
#include <unistd.h>

extern "C" void crypto_fatal_stop(const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<size_t>(n);
  }
  _exit(1);
}
