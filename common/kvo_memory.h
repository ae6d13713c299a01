// Allocation wrappers: every allocation of the system goes through these.
//
// The KVO_ set keeps a record of the blocks it handed out. Freeing an address
// it did not hand out (null, a foreign pointer, or a block freed already) is
// reported on standard output and ignored, so the process carries on. A failed
// allocation is reported and returns null.
//
// The kvo_pvl_ set is the plain C library behaviour, unchecked.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* KVO_malloc(size_t size);
void* KVO_calloc(size_t count, size_t size);
// A null block allocates; a block not handed out by these wrappers is reported
// and left alone (result null). On failure the old block stays valid.
void* KVO_realloc(void* block, size_t size);
// 1 when the block was freed; -1 (with the "Address is wrong" report) when the
// address is null or was not handed out by these wrappers.
int KVO_free(void* block);

// Number of blocks currently handed out by the KVO_ set (for leak checks).
size_t KVO_mem_outstanding(void);

// Hands the free memory the allocator keeps in its heaps back to the system
// (the C library's trim, where it has one). For a moment after much was freed,
// such as a channel change: the pipeline's threads free and allocate again in
// other places each time, and what they left free stayed resident.
void kvo_release_free_memory(void);

void* kvo_pvl_malloc(size_t size);
void* kvo_pvl_calloc(size_t count, size_t size);
void* kvo_pvl_realloc(void* block, size_t size);
int kvo_pvl_free(void* block);  // 0

#ifdef __cplusplus
}
#endif
