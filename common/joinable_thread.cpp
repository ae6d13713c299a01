/*
 * Runs a callable on one thread per object, handing it over in a heap record that the new thread
 * owns once started. start and join share started_ without a lock, so calls on one object must not
 * overlap.
 */
#include "common/kvo_joinable_thread.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "common/kvo_thread.h"

namespace {

struct Launch {
  std::function<void()> body;
  char name[16];
};

void* run(void* p) {
  Launch* launch = static_cast<Launch*>(p);
  if (launch->name[0] != '\0') pthread_setname_np(pthread_self(), launch->name);
  launch->body();
  delete launch;
  return nullptr;
}

}  // namespace

int KvoJoinableThread::start(const char* name, std::function<void()> body) noexcept {
  if (started_) return EBUSY;
  if (name == nullptr) name = "(unnamed)";
  Launch* launch = new (std::nothrow) Launch{};
  if (launch == nullptr) return kvo_thread_failed(name, ENOMEM);
  launch->body = std::move(body);  // moving a std::function does not throw
  std::strncpy(launch->name, name, sizeof launch->name - 1);
  // On success run deletes launch, perhaps before this returns, so it must not be touched again
  // here.
  const int rc = kvo_thread_start(&thread_, nullptr, run, launch, name);
  if (rc != 0) {
    delete launch;
    return rc;
  }
  started_ = true;
  return 0;
}

void KvoJoinableThread::join() noexcept {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}
