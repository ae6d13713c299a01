// File-system queries of the system (stat of a device node, statfs of a
// mount point), through the platform layer.
//
// On the receiver they are the system calls on the system path. On a PC the
// path is mapped under the platform root, and a test or a run can stand in for
// what the PC cannot show: a block device node, or the size and free space of
// a mounted file system (e.g. an SD card).
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdint>
#include <string>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_dev_stat(const char* system_path, struct stat* st);
int kvo_dev_statfs(const char* system_path, struct statfs* st);

#ifdef __cplusplus
}

namespace kvo::platform {

// Makes kvo_dev_stat report a block device at system_path.
void fake_block_device(const std::string& system_path);

// Makes kvo_dev_statfs of system_path report these figures.
void fake_file_system(const std::string& system_path, uint64_t block_size, uint64_t blocks,
                      uint64_t blocks_available);

// Forgets every fake device and file system.
void clear_fake_file_systems();

}  // namespace kvo::platform
#endif
