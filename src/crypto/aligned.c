/*
 * Over-allocates with malloc, moves the block up to the wanted boundary and records the original
 * pointer just below it. Freeing and resizing step back from the block to that header and check
 * its tag before they trust the other fields.
 */
#include "crypto/aligned.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/fatal-stop.h"

#define TAG_ALLOCATED 0xaa0817161500ff81ull
#define TAG_FREED 0xaa0817161500ff82ull
#define HEADER_SIZE 32

typedef struct {
  uint64_t tag;
  void* area;
  uint64_t size;
  uint64_t alignment;
} header_t;

_Static_assert(sizeof(header_t) == HEADER_SIZE, "the header is 32 bytes on 64-bit targets");

static int is_power_of_two(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

static header_t* header_of(void* ptr) { return (header_t*)((char*)ptr - HEADER_SIZE); }

static int size_fits(size_t size, size_t alignment) {
  /* The first test proves that size + alignment cannot wrap, which the second relies on. */
  return size <= SIZE_MAX - alignment && size + alignment <= SIZE_MAX - HEADER_SIZE;
}

static void check_tag(const header_t* h) {
  if (h->tag == TAG_FREED) crypto_fatal_stop("Double free detected\n");
  if (h->tag != TAG_ALLOCATED) crypto_fatal_stop("Freeing unallocated memory\n");
}

static void* place(void* area, size_t size, size_t alignment) {
  /* Rounds up past the header: area 0x1008 with alignment 64 gives block 0x1040 and header 0x1020. */
  const uintptr_t block = ((uintptr_t)area + alignment + HEADER_SIZE - 1) & ~(uintptr_t)(alignment - 1);
  header_t* h = (header_t*)(block - HEADER_SIZE);
  h->tag = TAG_ALLOCATED;
  h->area = area;
  h->size = size;
  h->alignment = alignment;
  return (void*)block;
}

void* aligned_malloc(size_t size, size_t alignment) {
  if (!is_power_of_two(alignment) || !size_fits(size, alignment)) return NULL;
  void* area = malloc(size + alignment + HEADER_SIZE);
  if (!area) return NULL;
  return place(area, size, alignment);
}

static void release(header_t* h) {
  h->tag = TAG_FREED;
  free(h->area);
}

void* aligned_realloc(void* ptr, size_t size, size_t alignment) {
  if (!ptr) return aligned_malloc(size, alignment);
  header_t* h = header_of(ptr);
  if (size == 0) {
    /* Size 0 is handled before the alignment checks, so the alignment is ignored when freeing. */
    check_tag(h);
    release(h);
    return NULL;
  }
  if (!is_power_of_two(alignment)) return NULL;
  check_tag(h);
  if (h->alignment != alignment) return NULL;
  /* The recorded size stays as it was, so growing back up to it also returns the same pointer. */
  if (h->size >= size) return ptr;
  if (!size_fits(size, alignment)) return NULL;
  void* area = malloc(size + alignment + HEADER_SIZE);
  if (!area) return NULL;
  const size_t old_size = h->size;
  void* block = place(area, size, alignment);
  memcpy(block, ptr, old_size);
  /* The old block goes only after the copy; the earlier failure returns leave it untouched. */
  release(h);
  return block;
}

void aligned_free(void* ptr) {
  if (!ptr) return;
  header_t* h = header_of(ptr);
  check_tag(h);
  release(h);
}
