/*
 * Writes a byte stream to a file through a ring buffer, so that callers do not wait for the disk.
 * StreamWriter_Write copies data into the ring and wakes a thread once more than one chunk is
 * waiting; the thread takes out a chunk under the lock and writes it with the lock released.
 * StreamWriter_Close stops the thread, lets it drain the rest, then closes the file and frees
 * everything. A disk failure is stored in the writer, so it shows up in a later write or in the
 * close, not in the call that queued the data.
 */
#include "service/proc/stream_writer.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/kvo_thread.h"
#include "platform/platform_root.h"

// ---------------------------------------------------------------------------
// Ring
// ---------------------------------------------------------------------------
void SimpleBuffer_Init(SimpleBuffer* ring, uint32_t capacity, uint8_t* memory) {
  ring->write = 0;
  ring->read = 0;
  ring->capacity = capacity;
  ring->data = memory;
  // Equal read and write positions can mean empty or full, and the state tells the two apart.
  ring->state = kSimpleBufferEmpty;
}

uint32_t SimpleBuffer_GetUsed(const SimpleBuffer* ring) {
  if (ring->state == kSimpleBufferEmpty) return 0;
  if (ring->read < ring->write) return ring->write - ring->read;
  // Covers both wrapped data and a full ring. With capacity 16, read 10 and write 6 it gives 12;
  // with equal positions it gives the whole capacity.
  return ring->write + ring->capacity - ring->read;
}

// Takes the whole block or nothing: 1 when it was copied, 0 when it was refused and the ring is
// unchanged. It does no locking itself, so the writer calls it with its mutex held.
int SimpleBuffer_Put(SimpleBuffer* ring, const uint8_t* data, uint32_t length) {
  if (ring->capacity == 0 || ring->state == kSimpleBufferFull || length > ring->capacity) return 0;
  if (ring->write < ring->read) {
    // The data wraps here, so the free space is the single gap between write and read.
    if (length > ring->read - ring->write) return 0;
  } else if (ring->state != kSimpleBufferEmpty) {
    if (length >= ring->capacity + ring->read - ring->write) return 0;
  }
  // Splits the copy at the end of the memory. With capacity 16 and write at 10, a block of 12 puts
  // 6 bytes at the end and 6 at the start, and write becomes 6. Without a wrap the second copy has
  // length 0.
  const uint32_t first = std::min(length, ring->capacity - ring->write);
  std::memcpy(ring->data + ring->write, data, first);
  std::memcpy(ring->data, data + first, length - first);
  ring->write = (ring->write + length) % ring->capacity;
  // After adding at least one byte, meeting the read position can only mean full. A zero-length
  // put must leave the state alone, or an empty ring would turn full.
  if (length > 0) ring->state = ring->write == ring->read ? kSimpleBufferFull : kSimpleBufferPartly;
  return 1;
}

// Mirrors the put: exactly length bytes or none, with the same split at the end of the memory. An
// empty ring returns 0 even for a length of 0.
int SimpleBuffer_Get(SimpleBuffer* ring, uint8_t* out, uint32_t length) {
  if (ring->state == kSimpleBufferEmpty || SimpleBuffer_GetUsed(ring) < length) return 0;
  const uint32_t first = std::min(length, ring->capacity - ring->read);
  std::memcpy(out, ring->data + ring->read, first);
  std::memcpy(out + first, ring->data, length - first);
  ring->read = (ring->read + length) % ring->capacity;
  if (length > 0)
    ring->state = ring->read == ring->write ? kSimpleBufferEmpty : kSimpleBufferPartly;
  return 1;
}

int SimpleBuffer_test() {
  printf("[%s]\n", "SimpleBuffer_test");
  uint8_t memory[16];
  SimpleBuffer ring;
  SimpleBuffer_Init(&ring, sizeof memory, memory);
  uint8_t bytes[16] = {};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
  int ok = SimpleBuffer_Put(&ring, bytes, 10);
  ok &= SimpleBuffer_Get(&ring, bytes, 10);
  // Both positions stand at 10 of 16 after the first round, so these 12 bytes cross the end and
  // exercise the split copies. Only the return codes are checked, not the bytes.
  ok &= SimpleBuffer_Put(&ring, bytes, 12);
  ok &= SimpleBuffer_Get(&ring, bytes, 12);
  return ok;
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------
struct StreamWriter {
  bool running = false;
  SimpleBuffer ring;
  uint32_t ring_size = 0;
  // Size of one file write, and also the fill level that must be exceeded before the thread wakes.
  uint32_t chunk = 0;
  std::string path;  // mapped
  FILE* file = nullptr;
  // Bytes taken into the ring since opening, whether or not they have reached the file.
  int64_t accepted = 0;
  int error = 0;  // errno of the first failed write; the file is short from there on
  struct timeval opened {};
  pthread_t thread{};
  // One lock over the ring, the running flag and the wake-up; the thread waits
  // on a predicate, so a wake-up given before it waits is never lost.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
};

namespace {

// Writes one piece to the file (called without the lock); the first failure
// is kept and reported once, and nothing more is written after it.
void write_piece(StreamWriter* w, const uint8_t* data, size_t n, bool* failed) {
  if (*failed) return;
  // fwrite need not set errno on a short write, so it is cleared first and EIO stands in when it
  // stays 0.
  errno = 0;
  if (fwrite(data, 1, n, w->file) == n) return;
  *failed = true;
  const int error = errno != 0 ? errno : EIO;
  printf("[StreamWriter] write file '[%s]' write fail: %s\n", w->path.c_str(), strerror(error));
  // The thread keeps its own failed flag, but StreamWriter_Write reads this field from other
  // threads, hence the lock.
  pthread_mutex_lock(&w->mutex);
  w->error = error;
  pthread_mutex_unlock(&w->mutex);
}

void* writer_thread(void* arg) {
  auto* w = static_cast<StreamWriter*>(arg);
  auto* chunk = static_cast<uint8_t*>(std::malloc(w->chunk));
  bool failed = false;
  pthread_mutex_lock(&w->mutex);
  for (;;) {
    // Must match the signal condition in StreamWriter_Write. With a chunk of 2048, a fill of
    // exactly 2048 keeps waiting, while 2049 writes 2048 and leaves 1.
    while (w->running && SimpleBuffer_GetUsed(&w->ring) <= w->chunk)
      pthread_cond_wait(&w->cond, &w->mutex);
    if (!w->running) break;
    const int got = SimpleBuffer_Get(&w->ring, chunk, w->chunk);
    // Released during the disk write so that callers can go on filling the ring.
    pthread_mutex_unlock(&w->mutex);
    if (got != 0 && chunk != nullptr) write_piece(w, chunk, w->chunk, &failed);
    pthread_mutex_lock(&w->mutex);
  }
  // Closing: everything left, in chunks of at most the threshold.
  for (uint32_t left = SimpleBuffer_GetUsed(&w->ring); left > 0 && chunk != nullptr;
       left = SimpleBuffer_GetUsed(&w->ring)) {
    // With 3000 bytes left and a chunk of 2048, this writes 2048 and then 952.
    const uint32_t n = std::min(left, w->chunk);
    if (SimpleBuffer_Get(&w->ring, chunk, n) == 0) break;
    pthread_mutex_unlock(&w->mutex);
    write_piece(w, chunk, n, &failed);
    pthread_mutex_lock(&w->mutex);
  }
  pthread_mutex_unlock(&w->mutex);
  std::free(chunk);
  return nullptr;
}

}  // namespace

// Builds the name as path, optional time suffix, then a dot and the extension if one is given.
// Returns null on bad sizes, a file that cannot be created or a thread that does not start;
// otherwise the caller owns the writer until StreamWriter_Close.
StreamWriter* StreamWriter_Open(const char* path, int time_suffix, const char* extension,
                                uint32_t ring_size, uint32_t chunk) {
  if (path == nullptr || ring_size == 0 || chunk == 0 || chunk > ring_size) return nullptr;
  std::string name = path;
  if (time_suffix != 0) {
    // Local time of the receiver: UTC + 9 hours.
    const time_t now = time(nullptr) + 9 * 3600;
    struct tm t {};
    // gmtime_r applies no time zone, so the hours added above are the only offset: 20:00 UTC
    // becomes 05:00 of the next day.
    gmtime_r(&now, &t);
    char suffix[40];
    snprintf(suffix, sizeof suffix, "_%02d%02d%02d_%02d%02d%02d", (t.tm_year + 1900 - 2000) % 100,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    name += suffix;
  }
  if (extension != nullptr) name += std::string(".") + extension;
  const std::string mapped = kvo::platform::path(name);
  FILE* file = fopen(mapped.c_str(), "wb");
  if (file == nullptr) {
    printf("[StreamWriter_Open] write file '[%s]' open fail.\n", name.c_str());
    return nullptr;
  }
  printf("[StreamWriter_Open] write file '[%s]' opened\n", name.c_str());
  // Whole chunks go to the file as they are written, so that a full disk is
  // seen at the chunk that did not fit.
  setvbuf(file, nullptr, _IONBF, 0);
  auto* w = new StreamWriter;
  w->path = mapped;
  w->file = file;
  w->ring_size = ring_size;
  w->chunk = chunk;
  gettimeofday(&w->opened, nullptr);
  SimpleBuffer_Init(&w->ring, ring_size, static_cast<uint8_t*>(std::calloc(ring_size, 1)));
  // Set before the thread starts, since a thread that finds it false goes straight to the closing
  // path and ends.
  w->running = true;
  if (w->ring.data == nullptr ||
      kvo_thread_start(&w->thread, nullptr, writer_thread, w, "StreamWriter") != 0) {
    printf("[StreamWriter_Open] writer start fail\n");
    fclose(file);
    std::free(w->ring.data);
    delete w;
    return nullptr;
  }
  return w;
}

// Returns length when the data was queued, 0 when the ring refused the block, which is then lost
// unless the caller retries, and -1 for a null writer or after a failed file write.
int StreamWriter_Write(StreamWriter* w, const void* data, uint32_t length) {
  if (w == nullptr) return -1;
  pthread_mutex_lock(&w->mutex);
  if (w->error != 0) {  // the file takes nothing more: no data is accepted
    pthread_mutex_unlock(&w->mutex);
    return -1;
  }
  if (SimpleBuffer_Put(&w->ring, static_cast<const uint8_t*>(data), length) == 0) {
    pthread_mutex_unlock(&w->mutex);
    printf("\nOV!\n");
    return 0;
  }
  w->accepted += length;
  if (SimpleBuffer_GetUsed(&w->ring) > w->chunk) pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&w->mutex);
  return static_cast<int>(length);
}

// Returns 1 when the file is complete, -1 when a write or the final fclose failed, and 0 for a
// null writer. The pointer is invalid after a result of 1 or -1.
int StreamWriter_Close(StreamWriter* w) {
  if (w == nullptr) return 0;
  pthread_mutex_lock(&w->mutex);
  if (!w->running) {
    pthread_mutex_unlock(&w->mutex);
    return 0;
  }
  w->running = false;
  pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&w->mutex);
  // The thread drains the ring before it ends, so the file, the ring and the lock may be released
  // only after this. From here on the error can be read without the lock.
  pthread_join(w->thread, nullptr);
  pthread_cond_destroy(&w->cond);
  pthread_mutex_destroy(&w->mutex);
  int error = w->error;
  errno = 0;
  // An earlier write error takes precedence over one from fclose.
  if (fclose(w->file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  // Copied because the message below needs the path after the writer is deleted.
  const std::string path = w->path;
  std::free(w->ring.data);
  delete w;
  sync();
  if (error != 0) {
    // The file is closed, but it does not hold what was written to it.
    printf("[StreamWriter_Close] write file '[%s]' incomplete: %s\n", path.c_str(),
           strerror(error));
    return -1;
  }
  printf("[StreamWriter_Close] closed\n");
  return 1;
}

int StreamWriter_GetWrittenSize(StreamWriter* w, int64_t* out) {
  if (w == nullptr) return -1;
  pthread_mutex_lock(&w->mutex);
  if (out != nullptr) *out = w->accepted;
  pthread_mutex_unlock(&w->mutex);
  return 0;
}

int64_t StreamWriter_GetElapsedUs(StreamWriter* w) {
  if (w == nullptr) return 0;
  struct timeval now {};
  gettimeofday(&now, nullptr);
  // The microsecond part may be negative and still sums correctly: from 10.900000 to 12.100000 is
  // 2000000 - 800000 = 1200000. This is wall-clock time, so setting the system clock shifts the
  // result.
  return (static_cast<int64_t>(now.tv_sec) - w->opened.tv_sec) * 1000000 +
         (now.tv_usec - w->opened.tv_usec);
}

// The text is the mapped path and belongs to the writer, so it must not be used after
// StreamWriter_Close.
const char* StreamWriter_GetPath(StreamWriter* w) { return w == nullptr ? "" : w->path.c_str(); }

void StreamWriter_Test() {
  SimpleBuffer_test();
  printf("[%s]\n", "StreamWriter_Test");
}
