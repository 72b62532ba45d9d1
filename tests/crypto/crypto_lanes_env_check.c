// ZELD_ED25519_AVX2_LANES takes 0 or 1. Any other value is refused with one
// line on stderr at the first use, however many forms consult it; 0, 1 and
// no value at all say nothing. Each value runs in a child of its own, as
// the choice is made once per process.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crypto/crypto-ops.h"
#include "crypto/ed25519/group-avx2.h"

#define CHECK_SKIP 77

#ifndef ED25519_AVX2_LANES
int main(void) {
  puts("skipped: this build has no four-lane field code (unoptimised or sanitized)");
  return CHECK_SKIP;
}
#else

// Both forms that consult the variable: the fixed-base and the double multiplication.
static void multiply(void) {
  unsigned char a[32] = {9}, b[32] = {5};
  ge_p3 h;
  ge_p2 r;
  ge_scalarmult_base(&h, a);
  ge_double_scalarmult_base_vartime(&r, b, &h, a);
  ge_scalarmult_base(&h, b);
}

// What the child wrote to stderr with the variable at `value` (null: unset).
static int child_stderr(const char* value, char* out, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    setenv("ZELD_ED25519_NO_IFMA", "1", 1);
    if (value)
      setenv("ZELD_ED25519_AVX2_LANES", value, 1);
    else
      unsetenv("ZELD_ED25519_AVX2_LANES");
    multiply();
    _exit(0);
  }
  close(fds[1]);
  size_t n = 0;
  ssize_t r;
  while (n + 1 < size && (r = read(fds[0], out + n, size - 1 - n)) > 0) n += (size_t)r;
  out[n] = 0;
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return 0;
}

static int count(const char* text, const char* word) {
  int n = 0;
  for (const char* at = text; (at = strstr(at, word)) != NULL; at += strlen(word)) ++n;
  return n;
}

int main(void) {
  static const struct {
    const char* value;
    const char* line;  // null: nothing said
  } cases[] = {
      {NULL, NULL},
      {"0", NULL},
      {"1", NULL},
      {"", "ZELD_ED25519_AVX2_LANES=\"\" ignored: it takes 0 or 1\n"},
      {"off", "ZELD_ED25519_AVX2_LANES=\"off\" ignored: it takes 0 or 1\n"},
      {"00", "ZELD_ED25519_AVX2_LANES=\"00\" ignored: it takes 0 or 1\n"},
      {"2", "ZELD_ED25519_AVX2_LANES=\"2\" ignored: it takes 0 or 1\n"},
      {"true", "ZELD_ED25519_AVX2_LANES=\"true\" ignored: it takes 0 or 1\n"},
  };
  int failures = 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char err[4096];
    const char* shown = cases[i].value ? cases[i].value : "(unset)";
    if (child_stderr(cases[i].value, err, sizeof err) != 0) {
      printf("FAILED: the child with %s did not finish\n", shown);
      ++failures;
      continue;
    }
    const int ok = cases[i].line ? strcmp(err, cases[i].line) == 0 : err[0] == 0;
    if (!ok) {
      printf("FAILED: with %s stderr was \"%s\" (%d lines naming the variable)\n", shown, err,
             count(err, "ZELD_ED25519_AVX2_LANES"));
      ++failures;
    }
  }
  if (failures) return 1;
  puts("ZELD_ED25519_AVX2_LANES takes 0 and 1 and refuses the rest with one line");
  return 0;
}
#endif
