// The platform root: the directory that stands for "/" of the receiver.
//
// Every absolute path the system names ("/kvo_data/...", "/dev/...", "/proc/...",
// "/tmp/kvo_monitoring", ...) goes through platform_path(), which maps it under
// the root. On the receiver the root is "/"; on a PC it is a directory, the
// build's default unless a run (KVO_PLATFORM_ROOT in the environment, read here
// only) or a test sets another one.
#pragma once

#include <string>
#include <string_view>

namespace kvo::platform {

// The current root, without a trailing slash ("" when the root is "/").
std::string root();

// Sets the root for this process; creates the directory. Returns false when the
// directory cannot be created.
bool set_root(std::string_view dir);

// Maps an absolute system path under the root; relative paths are returned as
// they are (they already name something of the caller's own).
std::string path(std::string_view system_path);

// Creates the parent directories of a mapped path (as "mkdir -p" of its folder).
bool make_parent_dirs(const std::string& mapped_path);

// Creates a directory and its parents under the root ("mkdir -p" on the system path).
bool make_dirs(std::string_view system_path);

}  // namespace kvo::platform

// C-callable form for the modules written in the C style.
extern "C" const char* kvo_platform_path(const char* system_path, char* out,
                                         unsigned long out_size);
