/*
 * Passes composed pictures between processes through files whose headers are mapped shared. On the
 * display side, claim_plane_files() only leaves a wish; serve_plane_files() takes the lock file,
 * creates the plane files and answers waiting requests. On the reader side, request_plane() raises
 * the request count, polls until the served count reaches it, then reads the pixels. The served
 * count is stored last, since it tells the reader that pixels and sizes are ready.
 */
#include "platform/devices/display/plane_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/devices/display/device_internal.h"
#include "platform/platform_root.h"

namespace kvo::platform::display {
namespace {

constexpr const char* kDir = "/standin/display/";
// The order must match the numeric values of Plane: claiming indexes g_files by value, serving
// turns the position back into a plane through this array.
constexpr Plane kPlanes[] = {Plane::kScreen, Plane::kVideo, Plane::kCaption, Plane::kGraphics};

std::atomic<bool> g_claim_wanted{false};
std::mutex g_files_mutex;  // taken before the device lock, never inside it
bool g_claimed = false;
// Holds the lock on planes.lock for as long as it stays open, which keeps other processes from
// publishing.
int g_lock_fd = -1;
struct Published {
  int fd = -1;
  PlaneFileHeader* header = nullptr;
};
Published g_files[4];

std::string plane_file(Plane plane) {
  return path(std::string(kDir) + plane_name(plane) + ".plane");
}

// The acquire load pairs with the release store of the served count, so a reader that sees the new
// count also sees the sizes written before it.
uint64_t load(uint64_t& field) {
  return std::atomic_ref<uint64_t>(field).load(std::memory_order_acquire);
}

// Needs g_files_mutex held. An early return leaves g_claimed false, and a later
// claim_plane_files() call is needed for another try.
void claim_locked() {
  std::string lock_file = path(std::string(kDir) + "planes.lock");
  if (!make_parent_dirs(lock_file)) return;
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another process of this root publishes
    ::close(fd);
    return;
  }
  g_lock_fd = fd;
  for (Plane plane : kPlanes) {
    std::string file = plane_file(plane);
    // The header is written under a temporary name and then renamed, so a reader opening the final
    // name finds a complete header. The descriptor stays valid across the rename.
    std::string tmp = file + ".tmp";
    int pfd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (pfd < 0) continue;
    PlaneFileHeader h{};
    std::memcpy(h.magic, "KVOPLANE", 8);
    h.version = 1;
    if (::pwrite(pfd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
        std::rename(tmp.c_str(), file.c_str())) {
      ::close(pfd);
      continue;
    }
    // Only the 64-byte header is mapped; pixels go through pwrite, so the file can change size
    // without a new mapping.
    void* map = ::mmap(nullptr, sizeof h, PROT_READ | PROT_WRITE, MAP_SHARED, pfd, 0);
    if (map == MAP_FAILED) {
      ::close(pfd);
      continue;
    }
    g_files[static_cast<int>(plane)] = {pfd, static_cast<PlaneFileHeader*>(map)};
  }
  // Set even if some planes failed above; those keep a null header and are skipped when serving.
  g_claimed = true;
}

}  // namespace

void claim_plane_files() {
  g_claim_wanted.store(true, std::memory_order_relaxed);
  wake_vsync_thread();
}

// Returns whether this process holds the claim, not whether a picture was written.
bool serve_plane_files() {
  std::lock_guard<std::mutex> files(g_files_mutex);
  if (!g_claimed) {
    if (!g_claim_wanted.load(std::memory_order_relaxed)) return false;
    g_claim_wanted.store(false, std::memory_order_relaxed);
    claim_locked();
    if (!g_claimed) return false;
  }
  for (Published& f : g_files) {
    if (!f.header) continue;
    // Read once before composing. If the count is 3 now and a fourth request arrives meanwhile, 3
    // is stored as served and the next call answers the fourth. Several waiting requests share one
    // picture.
    uint64_t asked = load(f.header->requests);
    if (asked == load(f.header->served)) continue;
    Picture p;
    uint64_t changes;
    {
      // The picture and its change counter are taken under one lock so they belong together; the
      // file writes come after it is released, so they don't hold up device requests.
      std::lock_guard<std::mutex> lock(device_mutex());
      refresh_settings_locked();
      p = compose_locked(kPlanes[&f - g_files]);
      changes = device_state().changes;
    }
    size_t bytes = p.rgba.size();
    // On failure the served count stays behind, so the next call tries this plane again.
    if (::ftruncate(f.fd, static_cast<off_t>(sizeof(PlaneFileHeader) + bytes)) != 0 ||
        (bytes && ::pwrite(f.fd, p.rgba.data(), bytes, sizeof(PlaneFileHeader)) !=
                      static_cast<ssize_t>(bytes)))
      continue;
    f.header->width = static_cast<uint32_t>(p.width);
    f.header->height = static_cast<uint32_t>(p.height);
    f.header->stride = static_cast<uint32_t>(p.width * 4);
    std::atomic_ref<uint64_t>(f.header->changes).store(changes, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(f.header->served).store(asked, std::memory_order_release);
  }
  return true;
}

void release_plane_files() {
  std::lock_guard<std::mutex> files(g_files_mutex);
  for (Published& f : g_files) {
    if (f.header) ::munmap(f.header, sizeof(PlaneFileHeader));
    if (f.fd >= 0) ::close(f.fd);
    f = {};
  }
  // Closed after the plane files are let go, so the next publisher gets the lock only once this
  // process has finished with them.
  if (g_lock_fd >= 0) ::close(g_lock_fd);
  g_lock_fd = -1;
  g_claimed = false;
  g_claim_wanted.store(false);
}

bool request_plane(Plane plane, Picture& out, int timeout_ms, std::string* error) {
  // Returns false so a caller can fill in the reason and fail in one expression; a null error
  // pointer is allowed.
  auto failed = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string file = plane_file(plane);
  // A display that just started to show video publishes at its next vsync.
  int fd = -1;
  // Tries every 5 ms; with a timeout of 0 it tries exactly once.
  for (int waited = 0; fd < 0; waited += 5) {
    fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) break;
    if (waited >= timeout_ms) return failed("no display publishes its planes under " + file);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void* map = ::mmap(nullptr, sizeof(PlaneFileHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return failed("cannot map " + file);
  }
  auto* h = static_cast<PlaneFileHeader*>(map);
  bool ok = false;
  if (std::memcmp(h->magic, "KVOPLANE", 8) != 0 || h->version != 1) {
    failed(file + " is not a plane file");
  } else {
    // fetch_add returns the old count, so adding one gives this reader's own number: a count of 6
    // makes it 7.
    uint64_t mine =
        std::atomic_ref<uint64_t>(h->requests).fetch_add(1, std::memory_order_acq_rel) + 1;
    for (int waited = 0; waited <= timeout_ms; waited += 5) {
      // A larger count also counts as an answer, because one picture may serve later requests too.
      if (load(h->served) >= mine) {
        ok = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ok) {
      failed("the display did not answer within " + std::to_string(timeout_ms) + " ms");
    } else {
      out.width = static_cast<int>(h->width);
      out.height = static_cast<int>(h->height);
      // 800 by 480 gives a stride of 3200 and 1536000 bytes, read from just behind the header.
      size_t bytes = static_cast<size_t>(h->stride) * h->height;
      out.rgba.resize(bytes);
      if (bytes > 64u * 1024 * 1024 ||
          (bytes && ::pread(fd, out.rgba.data(), bytes, sizeof(PlaneFileHeader)) !=
                        static_cast<ssize_t>(bytes)))
        ok = failed("short plane file " + file);
    }
  }
  ::munmap(map, sizeof(PlaneFileHeader));
  ::close(fd);
  return ok;
}

}  // namespace kvo::platform::display
