/*
 * Wraps stdio calls so that failures are logged and open files are kept in one linked list shared
 * by the whole process. KVO_fopen maps the path, opens the file and appends a node; KVO_fclose
 * takes the node out, then closes. Many calls in between look the file up first, only to report
 * one that is not listed, and the I/O runs either way. The list is made on the first add and freed
 * when its last node is removed. The mutex guards the list, not the I/O.
 */
#include "common/kvo_file.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/kvo_memory.h"
#include "platform/platform_root.h"

namespace {

// The list is meant for one thread at a time; the lock only keeps a stray
// second user from corrupting it.
std::recursive_mutex g_mutex;
OpenFileList* g_list = nullptr;

constexpr const char* kDashes = "--------------------------------------------------";

// The caller must hold g_mutex, since another thread could free the returned node otherwise. If
// one FILE was added twice, the older node is found.
OpenFileNode* find(FILE* file) {
  for (OpenFileNode* n = g_list ? g_list->head : nullptr; n; n = n->next) {
    if (n->file == file) return n;
  }
  return nullptr;
}

// Called for its report alone: the handler is dropped and the caller carries on even when the file
// is not listed.
void lookup(FILE* file) { (void)KVO_Multi_File_Get_Handler_Type(file); }

}  // namespace

extern "C" int KVO_Multi_File_Init(void) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (g_list) return 1;
  // Add reads tail and count straight after this, so the memory must arrive zeroed to stand for an
  // empty list.
  g_list = static_cast<OpenFileList*>(KVO_calloc(1, sizeof(OpenFileList)));
  return g_list ? 1 : 0;
}

extern "C" int KVO_Multi_File_Add(FILE* file, int handler) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Init locks g_mutex again on the same thread, so the mutex has to be recursive; Remove calling
  // Deinit relies on this too.
  if (!g_list && !KVO_Multi_File_Init()) return 0;
  auto* node = static_cast<OpenFileNode*>(KVO_malloc(sizeof(OpenFileNode)));
  if (!node) return 0;
  node->file = file;
  node->handler = handler;
  node->next = nullptr;
  node->prev = g_list->tail;
  if (g_list->tail)
    g_list->tail->next = node;
  else
    g_list->head = node;
  g_list->tail = node;
  g_list->count += 1;
  return 1;
}

extern "C" void KVO_Multi_File_Deinit(void) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!g_list) return;
  for (OpenFileNode* n = g_list->head; n;) {
    // Read before the free takes the link away. Only nodes are freed; the FILEs themselves stay
    // open.
    OpenFileNode* next = n->next;
    KVO_free(n);
    n = next;
  }
  KVO_free(g_list);
  g_list = nullptr;
}

extern "C" void KVO_Multi_File_Remove(FILE* file) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  OpenFileNode* n = find(file);
  if (!n) return;
  if (n->prev)
    n->prev->next = n->next;
  else
    g_list->head = n->next;
  if (n->next)
    n->next->prev = n->prev;
  else
    g_list->tail = n->prev;
  KVO_free(n);
  g_list->count -= 1;
  // g_list may be null after this call, so nothing below may use it; the next Add makes a new
  // list.
  if (g_list->count <= 0) KVO_Multi_File_Deinit();
}

// The lock ends on return, so the pointer holds only until Deinit runs or the last node is
// removed.
extern "C" OpenFileList* KVO_Multi_File_GetList(void) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_list;
}

extern "C" int KVO_Multi_File_GetCount(void) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_list ? g_list->count : 0;
}

extern "C" int KVO_Multi_File_Get_Handler_Type(FILE* file) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!g_list) return 0;
  // A listed file with handler 0 returns the same as an unlisted one; only the report tells them
  // apart.
  if (OpenFileNode* n = find(file)) return n->handler;
  std::puts(kDashes);
  std::printf("In %s, Not find handler type\n", "KVO_Multi_File_Get_Handler_Type");
  std::puts(kDashes);
  std::fflush(stdout);
  return 0;
}

extern "C" FILE* KVO_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  char copy[1024];
  std::snprintf(copy, sizeof copy, "%s", path);  // at most 1023 bytes
  FILE* f = std::fopen(kvo::platform::path(copy).c_str(), mode);
  if (!f) {
    std::printf("In %s : %s open error\n", "KVO_fopen", copy);
    std::fflush(stdout);
    return nullptr;
  }
  KVO_Multi_File_Add(f, 0);
  return f;
}

extern "C" int KVO_fclose(FILE* file) {
  if (!file) return EOF;
  // Must come before the removal, or every close would print the report.
  lookup(file);
  KVO_Multi_File_Remove(file);  // before the FILE record goes away
  return std::fclose(file);
}

extern "C" int KVO_fflush(FILE* file) {
  int rc = std::fflush(file);
  if (rc != 0) {
    std::printf("In %s : fflush  error\n", "KVO_fflush");
    std::fflush(stdout);
  }
  return rc;
}

extern "C" int KVO_ffclose(FILE* file) {
  if (!file) return EOF;
  if (std::fflush(file) != 0) {
    std::printf("In %s : fflush  error\n", "KVO_ffclose");
    std::fflush(stdout);
  }
  // A failed flush is only logged; the caller gets the result of the close.
  return KVO_fclose(file);
}

extern "C" size_t KVO_fread(void* buffer, size_t size, size_t count, FILE* file) {
  lookup(file);
  return std::fread(buffer, size, count, file);
}

extern "C" size_t KVO_fread_for_demuxer(void* buffer, size_t size, size_t count, FILE* file) {
  size_t n = std::fread(buffer, size, count, file);
  // A short count at end of file stays silent; ferror picks out real failures.
  if (n < count && std::ferror(file)) {
    std::printf("In %s : read  error\n", "KVO_fread_for_demuxer");
    std::fflush(stdout);
  }
  return n;
}

extern "C" size_t KVO_fwrite(const void* data, size_t size, size_t count, FILE* file) {
  lookup(file);
  size_t n = std::fwrite(data, size, count, file);
  // n counts whole items: with size 4 and count 10, 22 bytes written give 5, which is logged.
  if (n < count) {
    std::printf("In %s : write  error\n", "KVO_fwrite");
    std::fflush(stdout);
  }
  return n;
}

extern "C" int KVO_fseek(FILE* file, long offset, int whence) {
  lookup(file);
  return std::fseek(file, offset, whence);
}

extern "C" long KVO_ftell(FILE* file) {
  lookup(file);
  return std::ftell(file);
}

extern "C" int KVO_fgetc(FILE* file) {
  lookup(file);
  return std::fgetc(file);
}

extern "C" int KVO_feof(FILE* file) {
  lookup(file);
  return std::feof(file);
}

extern "C" int KVO_fseeko(FILE* file, int64_t offset, int whence) {
  lookup(file);
  int rc = ::fseeko(file, static_cast<off_t>(offset), whence);
  if (rc < 0) {
    std::printf("In %s : fseeko  error :%d\n", "KVO_fseeko", rc);
    std::fflush(stdout);
  }
  return rc;
}

extern "C" int64_t KVO_ftello(FILE* file) {
  lookup(file);
  int64_t pos = ::ftello(file);
  if (pos < 0) {
    std::printf("In %s : ftello  error\n", "KVO_ftello");
    std::fflush(stdout);
  }
  return pos;
}

extern "C" int KVO_fputs(const char* text, FILE* file) { return std::fputs(text, file); }
extern "C" char* KVO_fgets(char* buffer, int size, FILE* file) {
  return std::fgets(buffer, size, file);
}
extern "C" void KVO_rewind(FILE* file) { std::rewind(file); }

extern "C" int KVO_FileExistsInDir(const char* path) {
  if (!path) return -1;
  std::string p(path);
  auto slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash);
  DIR* d = ::opendir(dir.empty() ? "" : kvo::platform::path(dir).c_str());
  if (!d) {
    std::perror("opendir Failed");
    return -1;
  }
  int result = -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // Names are compared in the caller's unmapped form: for "/mnt/SD0/a.ts", dir is "/mnt/SD0" and
    // the entry "a.ts" rebuilds the same string, giving 0.
    std::string candidate = dir + "/" + e->d_name;
    result = std::strcmp(candidate.c_str(), path);
    if (result == 0) break;
  }
  ::closedir(d);
  return result;
}
