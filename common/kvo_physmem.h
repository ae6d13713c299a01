// The video decoder's reserved physical memory: its place (from the kernel's
// "/proc/kvo/vcodec_addr" and "/proc/kvo/vcodec_size"), a bump allocator over
// it, and mappings through "/dev/mem" or another device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VideoMemRecord {
  unsigned long mark;        // set and cleared, never read
  unsigned long region_end;  // address + size (+ margin)
  unsigned long offset;      // bytes handed out
  unsigned long base;        // region base (physical)
  unsigned long size;        // region size in bytes
} VideoMemRecord;

// Reads the region; 0, or -1 when a kernel file is missing (the outputs then
// hold what was read so far, 0 otherwise).
int KVO_VideoMem_GetRegion(unsigned long* address, unsigned long* size);
unsigned long KVO_VideoMem_InitRegionEnd(void);
unsigned long KVO_VideoMem_InitRegionEndWithMargin(void);  // + 3 MiB
unsigned long KVO_VideoMem_GetRegionEnd(void);
// As GetRegion; on success the bump offset goes back to 0.
int KVO_VideoMem_GetRegionReset(unsigned long* address, unsigned long* size);
int KVO_VideoMem_GetPhysical(unsigned long* base, unsigned long* size);
// Hands out n bytes of the region (a physical address). An exhausted region
// ends the process; a region that cannot be found gives 0.
unsigned long KVO_VideoMem_Alloc(unsigned long n);
// Gives n bytes back from the top; returns the previous offset.
unsigned long KVO_VideoMem_Release(unsigned long ignored, unsigned long n);
void KVO_VideoMem_SetMark(unsigned long a, unsigned long b);
int KVO_VideoMem_ClearMark(void);
// The process's record (for tests and diagnostics).
VideoMemRecord* KVO_VideoMem_Record(void);

// Maps size bytes of physical memory at an address through "/dev/mem"; the
// descriptor (closed again before the return) is stored in *fd. Null when the
// device cannot be opened; a failed mapping comes back as MAP_FAILED.
void* KVO_DevMem_Map(int* fd, unsigned long physical, size_t size);
int KVO_DevMem_Unmap(int ignored, void* address, size_t length);

typedef struct DeviceRecord {
  char name[128];  // the first four bytes of the device path
  int fd;
} DeviceRecord;

int KVO_Device_Open(DeviceRecord* record, const char* path);             // 1 opened, 0 not
int KVO_Device_Close(DeviceRecord* record);                              // 1
void* KVO_Device_Map(DeviceRecord* record, long offset, size_t length);  // 0 on failure
int KVO_Device_Unmap(DeviceRecord* record, void* address, size_t length);

#ifdef __cplusplus
}
#endif
