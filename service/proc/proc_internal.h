// State shared by the process layer's files.
#pragma once

#include <atomic>

#include "service/proc/kvo_pvl_proc.h"

namespace kvo_proc {

extern ProcState g_state;
extern ProcCoreCallbacks g_core;
extern ProcOptions g_options;
// Channel information: caption present, resolution class, aspect code, audio class.
extern int g_chinfo[4];
extern std::atomic<int> g_parental_found;
extern int g_emergency_tuner;
// The threads' run flags (1 running, 0 asked to stop, -1 ended).
extern std::atomic<int> g_msg_run;
extern std::atomic<int> g_task_run;

// ProcSetMutex for a scope. The mutex is recursive: the switch, the stops and
// the accessors take it themselves and are also called by code holding it.
// Every word of the state record is read and written under it; it is let go
// around the long waits (tuner lock waits, scans, the handover search) and
// never held while calling the process core, which takes the process mutex.
class SetLock {
 public:
  SetLock() { lock(); }
  ~SetLock() {
    if (held_) unlock();
  }
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;
  void lock() {
    pthread_mutex_lock(KVOPvLProc_SetMutex());
    held_ = true;
  }
  void unlock() {
    held_ = false;
    pthread_mutex_unlock(KVOPvLProc_SetMutex());
  }

 private:
  bool held_ = false;
};

// The tuner's owner for a scope (the lock and its rules: proc_core.cpp).
// Wait::always waits for the tuner; Wait::unless_search gives up, with
// held() false, while a scan or handover search has been taken to run.
class TunerOwner {
 public:
  enum class Wait { always, unless_search };
  explicit TunerOwner(Wait wait);
  ~TunerOwner();
  TunerOwner(const TunerOwner&) = delete;
  TunerOwner& operator=(const TunerOwner&) = delete;
  bool held() const { return held_; }
  void release();

 private:
  bool held_ = false;
};
// True while a scan, a scan of one channel or a handover search taken by the
// message thread has not ended.
bool search_running();

int notify(int code, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0);
int notify_time(const ServiceTimeInfo& time);

// The shown-service fields from main (0) or sub (1).
void copy_shown(int index);
// Caption start for the shown service, with display and languages re-applied.
void start_captions();
bool is_1seg_pmt(int pid);
bool in_range(int value, int low, int high);
// The set record of the whole current state (force word given).
ProcSetRecord record_of_state(int force);

}  // namespace kvo_proc
