"""A disk that does not keep what it was given: a small library, built here
with the system's C compiler and preloaded into the node, makes fdatasync,
fsync and msync of the store's data file fail with EIO. It fails only while
its arming file exists, so a scenario decides when; "once" removes that file
at the first failure, "always" keeps it. Each failure is one line in a log
file, so a scenario knows the fault reached the node."""

import os

from .preload import build_library, preload_env

SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int is_store(const char* path) {
  static const char name[] = "/data.mdb";
  const char* end = strstr(path, name);
  return end != NULL && (end[sizeof(name) - 1] == '\0' || end[sizeof(name) - 1] == ' ');
}

/* Whether a call now fails: the arming file exists (and, once, is removed). */
static int armed(const char* call) {
  const char* arm = getenv("ZELD_SYNC_FAULT_ARM");
  if (arm == NULL || access(arm, F_OK) != 0) return 0;
  const char* mode = getenv("ZELD_SYNC_FAULT_MODE");
  if (mode != NULL && strcmp(mode, "once") == 0 && unlink(arm) != 0) return 0;
  const char* log = getenv("ZELD_SYNC_FAULT_LOG");
  if (log != NULL) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[64];
      int n = snprintf(line, sizeof(line), "%s failed\n", call);
      if (n > 0) (void)!write(fd, line, (size_t)n);
      close(fd);
    }
  }
  return 1;
}

static int fd_is_store(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path) - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return is_store(path);
}

static int map_is_store(const void* addr) {
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == NULL) return 0;
  char line[4608];
  int found = 0;
  uintptr_t at = (uintptr_t)addr;
  while (!found && fgets(line, sizeof(line), maps) != NULL) {
    unsigned long from = 0, to = 0;
    if (sscanf(line, "%lx-%lx", &from, &to) != 2 || at < from || at >= to) continue;
    char* path = strchr(line, '/');
    if (path != NULL) {
      path[strcspn(path, "\n")] = '\0';
      found = is_store(path);
    }
    break;
  }
  fclose(maps);
  return found;
}

int fdatasync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  if (fd_is_store(fd) && armed("fdatasync")) { errno = EIO; return -1; }
  return real(fd);
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  if (fd_is_store(fd) && armed("fsync")) { errno = EIO; return -1; }
  return real(fd);
}

int msync(void* addr, size_t length, int flags) {
  static int (*real)(void*, size_t, int) = NULL;
  if (real == NULL) real = (int (*)(void*, size_t, int))dlsym(RTLD_NEXT, "msync");
  if (map_is_store(addr) && armed("msync")) { errno = EIO; return -1; }
  return real(addr, length, flags);
}
"""


class SyncFault:
    """The library and its files in `folder`; `env(mode)` is what the node's environment gets."""

    def __init__(self, folder):
        self.library = build_library(folder, "sync_fault", SOURCE, "failing-sync")
        self.arm_file = os.path.join(folder, "armed")
        self.log_file = os.path.join(folder, "failures.log")

    def env(self, mode):
        return dict(preload_env(self.library), ZELD_SYNC_FAULT_ARM=self.arm_file, ZELD_SYNC_FAULT_MODE=mode,
                    ZELD_SYNC_FAULT_LOG=self.log_file)

    def arm(self):
        with open(self.arm_file, "w"):
            pass

    def disarm(self):
        try:
            os.remove(self.arm_file)
        except FileNotFoundError:
            pass

    def failures(self):
        try:
            with open(self.log_file) as f:
                return f.read().split()[::2]
        except FileNotFoundError:
            return []
