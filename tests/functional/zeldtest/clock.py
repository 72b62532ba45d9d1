"""A wall clock the scenario moves on: a small library, built here with the
system's C compiler and preloaded into the node, adds a number of seconds to
every reading of the real-time clock (time, gettimeofday, clock_gettime of the
real-time clocks). The number lives in a file the scenario writes and the
library maps, so a step costs the node no system call. The monotonic clocks
are left alone: the node's timers keep their pace.

Rounds mined a second apart make every lane harder by a sixteenth a round;
with the clock moved on by more than the expected round time before each job,
a long chain is mined at the first difficulty."""

import os
import struct

from .preload import build_library, preload_env

SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static const int64_t* shift_map;

static int64_t shift(void) {
  const int64_t* map = __atomic_load_n(&shift_map, __ATOMIC_ACQUIRE);
  if (map == NULL) {
    const char* path = getenv("ZELD_CLOCK_SHIFT_FILE");
    int fd = path != NULL ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return 0;
    void* p = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return 0;
    const int64_t* none = NULL;
    if (!__atomic_compare_exchange_n(&shift_map, &none, (const int64_t*)p, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      munmap(p, sizeof(int64_t));
    map = __atomic_load_n(&shift_map, __ATOMIC_ACQUIRE);
  }
  return __atomic_load_n(map, __ATOMIC_RELAXED);
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  static int (*real)(clockid_t, struct timespec*) = NULL;
  if (real == NULL) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  int r = real(id, ts);
  if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += shift();
  return r;
}

int gettimeofday(struct timeval* tv, void* tz) {
  static int (*real)(struct timeval*, void*) = NULL;
  if (real == NULL) real = (int (*)(struct timeval*, void*))dlsym(RTLD_NEXT, "gettimeofday");
  int r = real(tv, tz);
  if (r == 0 && tv != NULL) tv->tv_sec += shift();
  return r;
}

time_t time(time_t* out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (out != NULL) *out = ts.tv_sec;
  return ts.tv_sec;
}
"""


class Clock:
    """The library and its shift file in `folder`; `env()` is what the node's environment gets."""

    def __init__(self, folder):
        self.library = build_library(folder, "clock_shift", SOURCE, "clock")
        self.shift_file = os.path.join(folder, "shift")
        self.seconds = 0
        with open(self.shift_file, "wb") as f:
            f.write(struct.pack("<q", 0))

    def env(self):
        return dict(preload_env(self.library), ZELD_CLOCK_SHIFT_FILE=self.shift_file)

    def advance(self, seconds):
        """Moves the node's wall clock on; one aligned eight-byte write, seen by the next reading."""
        self.seconds += seconds
        fd = os.open(self.shift_file, os.O_WRONLY)
        try:
            os.pwrite(fd, struct.pack("<q", self.seconds), 0)
        finally:
            os.close(fd)
