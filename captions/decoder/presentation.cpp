// Page queues, flash-position lists, the presentation thread and the caption
// time base.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "common/kvo_worker.h"

namespace {

constexpr int kTypes = SUBTITLE_TYPE_COUNT;
constexpr int64_t kMaxDelayMs = 60000;
constexpr int kBlinkMs = 500;
constexpr int kClearTimeoutMs = 20000;
constexpr int kNoLanguage = 255;  // the language selection's "none"

struct PageQueue {
  std::mutex mutex;
  bool ready = false;
  std::deque<subtitle_page> pages;
};
struct FlashList {
  std::mutex mutex;
  bool ready = false;
  std::vector<subtitle_flash_pos> positions;
};

PageQueue g_queues[kTypes];
FlashList g_flash[kTypes];

struct DisplayState {
  // The presentation thread; its run word is also set by hand (tests present
  // page by page without the thread).
  KvoWorker worker;
  std::atomic<int>& run = worker.run_word();
  std::atomic<int> nowait{0};
  std::atomic<int> cls[kTypes] = {};
  // Removal requests per type (subtitle_display_remove_page): a count that any
  // thread raises; the presentation thread remembers the count it carried
  // out last.
  std::atomic<uint64_t> removals[kTypes] = {};
  uint64_t removals_done[kTypes] = {};
};
DisplayState g_display;

bool removal_pending() {
  for (int t = 0; t < kTypes; ++t)
    if (g_display.removals[t].load() != g_display.removals_done[t]) return true;
  return false;
}

// The presentation timer: a mutex and a condition on the monotonic clock.
std::mutex g_timer_mutex;
std::condition_variable g_timer;
bool g_timer_ready = false;
bool g_timer_signalled = false;

// What the presentation thread waits for when it has nothing to show: a page
// queued, a clear asked for, or a stop. Each of these counts one event; the
// thread sleeps only while the count stays what it was before its pass.
std::mutex g_work_mutex;
std::condition_variable g_work;
uint64_t g_work_events = 0;

uint64_t work_events() {
  std::lock_guard<std::mutex> lock(g_work_mutex);
  return g_work_events;
}

void work_arrived() {
  {
    std::lock_guard<std::mutex> lock(g_work_mutex);
    ++g_work_events;
  }
  g_work.notify_all();
}

void wait_for_work(uint64_t seen) {
  std::unique_lock<std::mutex> lock(g_work_mutex);
  g_work.wait(lock, [seen] { return g_work_events != seen || g_display.run.load() != 1; });
}

// The presentation timer's wait: up to ms, ended early by a signal, a stop
// or (on the presentation thread) a removal request. True when ended early.
bool wait_on_timer(int ms) {
  std::unique_lock<std::mutex> lock(g_timer_mutex);
  // A stop signalled before the wait began ends it at once too.
  const bool woken = g_timer.wait_for(lock, std::chrono::milliseconds(ms), [] {
    return g_timer_signalled || g_display.run.load() == 0 || removal_pending();
  });
  if (g_timer_signalled) std::printf("%s triggered.\n", "subtitle_time_wait");
  g_timer_signalled = false;
  return woken;
}

// Per type: the page shown last. Its planes stay with it until a later page
// of the type is shown: the display may be showing them.
subtitle_page g_shown[kTypes];

bool valid(int t) { return t == 0 || t == 1; }

void release_page_planes(const subtitle_page& p) {
  if (p.plane >= 0) subtitle_memory_put_handle(p.plane);
  if (p.flash_plane >= 0 && p.flash_plane != p.plane) subtitle_memory_put_handle(p.flash_plane);
}

void zero_plane(int h) {
  if (h >= 0) subtitle_memory_clear_plane(h);
}

bool same_planes(const subtitle_page& a, const subtitle_page& b) {
  return (a.plane == b.flash_plane && a.flash_plane == b.plane) ||
         (a.plane == b.plane && a.flash_plane == b.flash_plane);
}

// A page that is not to be shown gives its planes back, unless they are the
// shown page's own (a blink of it).
void discard(int t, const subtitle_page& p) {
  if (p.plane < 0 && p.flash_plane < 0) return;
  if (!same_planes(p, g_shown[t])) release_page_planes(p);
}

// A type whose pages are not shown: no language selected for it, or the
// caption display off.
bool type_off(int t) {
  return !subtitle_display_get_enable() || CCPARS_Get_LangIndex(t) == kNoLanguage;
}

// Carries out the removal requests: the type's queued pages go and its shown
// page is blanked, which the display then shows (or the other type's page).
// Returns the types removed as bits.
int apply_removals() {
  int removed = 0;
  for (int t = 0; t < kTypes; ++t) {
    const uint64_t asked = g_display.removals[t].load();
    if (asked == g_display.removals_done[t]) continue;
    g_display.removals_done[t] = asked;
    removed |= 1 << t;
    subtitle_page p;
    while (subtitle_queue_get(t, &p) == 0) discard(t, p);
    zero_plane(g_shown[t].plane);
    zero_plane(g_shown[t].flash_plane);
  }
  if (!removed) return 0;
  std::printf("[CAPTION] removed: type %s, stc %lld\n",
              removed == 3 ? "both" : (removed == 1 ? "0" : "1"),
              static_cast<long long>(subtitle_system_get_stc()));
  const int t = removed & 1 ? 0 : 1, other = 1 - t;
  if (!(removed & (1 << other)) && g_shown[other].plane >= 0)
    subtitle_display_show_plane(g_shown[other].plane);
  else if (g_shown[t].plane >= 0)
    subtitle_display_show_plane(g_shown[t].plane);
  return removed;
}

void clear_check() {
  const int c0 = g_display.cls[0].load(), c1 = g_display.cls[1].load();
  if (!c0 && !c1) return;
  const char* which = c0 && c1 ? "both" : (c0 ? "0" : "1");
  std::printf("[CAPTION] cleared: type %s, stc %lld\n", which,
              static_cast<long long>(subtitle_system_get_stc()));
  if (c0 && c1) {
    g_display.cls[0] = 0;
    g_display.cls[1] = 0;
    for (auto& s : g_shown) {
      zero_plane(s.plane);
      zero_plane(s.flash_plane);
    }
    if (g_shown[0].plane >= 0) subtitle_display_show_plane(g_shown[0].plane);
    return;
  }
  const int t = c0 ? 0 : 1, other = 1 - t;
  g_display.cls[t] = 0;
  zero_plane(g_shown[t].plane);
  zero_plane(g_shown[t].flash_plane);
  if (g_shown[other].plane >= 0)
    subtitle_display_show_plane(g_shown[other].plane);
  else if (g_shown[t].plane >= 0)
    subtitle_display_show_plane(g_shown[t].plane);
}

void* subtitle_display_thread(void*) {
  std::printf("[%s] TID(%d) \n", "subtitle_display_thread", static_cast<int>(syscall(SYS_gettid)));
  while (g_display.run.load() == 1) {
    const uint64_t seen = work_events();
    if (!subtitle_display_run_once()) wait_for_work(seen);
  }
  g_display.run = -1;
  return nullptr;
}

}  // namespace

extern "C" {

// ---- page queues ----

int subtitle_queue_init(void) {
  for (auto& q : g_queues) {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.pages.clear();
    q.ready = true;
  }
  return 0;
}

void subtitle_queue_exit(void) {
  for (auto& q : g_queues) {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.pages.clear();
    q.ready = false;
  }
}

static int queue_insert(int type, const subtitle_page* page, bool first, const char* fn) {
  if (!valid(type) || !page) return -1;
  PageQueue& q = g_queues[type];
  std::lock_guard<std::mutex> lock(q.mutex);
  if (!q.ready) {
    std::printf("[%s] subtitle queue is not initialized yet!\n", fn);
    return -1;
  }
  subtitle_page p = *page;
  p.prev = p.next = nullptr;
  try {
    if (first)
      q.pages.push_front(p);
    else
      q.pages.push_back(p);
  } catch (...) {
    std::printf("[%s] Not enough memory.\n", fn);
    return -1;
  }
  work_arrived();
  return 0;
}

int subtitle_queue_put(int type, const subtitle_page* page) {
  return queue_insert(type, page, false, "subtitle_queue_put");
}
int subtitle_queue_put_first(int type, const subtitle_page* page) {
  return queue_insert(type, page, true, "subtitle_queue_put_first");
}

static int queue_head(int type, subtitle_page* out, bool remove) {
  if (!valid(type)) return -1;
  PageQueue& q = g_queues[type];
  std::lock_guard<std::mutex> lock(q.mutex);
  if (!q.ready) return -1;
  if (q.pages.empty()) return -2;
  if (out) *out = q.pages.front();
  if (remove) q.pages.pop_front();
  return 0;
}

int subtitle_queue_get(int type, subtitle_page* out) { return queue_head(type, out, true); }
int subtitle_queue_peek(int type, subtitle_page* out) { return queue_head(type, out, false); }

int subtitle_queue_remove_all(int type) {
  if (!valid(type)) return -1;
  std::lock_guard<std::mutex> lock(g_queues[type].mutex);
  g_queues[type].pages.clear();
  return 0;
}

int subtitle_queue_count(int type) {
  if (!valid(type)) return 0;
  std::lock_guard<std::mutex> lock(g_queues[type].mutex);
  return static_cast<int>(g_queues[type].pages.size());
}

void subtitle_queue_print(int type) {
  if (!valid(type)) return;
  std::lock_guard<std::mutex> lock(g_queues[type].mutex);
  std::printf("[%s] type:%d, Queue contents : Front ----> Rear\n", "subtitle_queue_print", type);
  for (const auto& p : g_queues[type].pages)
    std::printf("%d, %lld\n", p.plane, static_cast<long long>(p.pts));
}

// ---- flash positions ----

int subtitle_queue_pos_init(void) {
  for (auto& f : g_flash) {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.positions.clear();
    f.ready = true;
  }
  return 0;
}

void subtitle_queue_pos_exit(void) {
  for (auto& f : g_flash) {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.positions.clear();
    f.ready = false;
  }
}

// The per-type forms share one body over their own list; the forms taking a
// type dispatch to them.
static int pos_put(FlashList& f, const char* name, int x, int y, int width, int height) {
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.ready) {
    std::printf("[%s] subtitle queue is not initialized yet!\n", name);
    return -1;
  }
  f.positions.push_back({x, y, width, height, nullptr});
  return 0;
}

int subtitle_st_queue_pos_put(int x, int y, int width, int height) {
  return pos_put(g_flash[0], "subtitle_st_queue_pos_put", x, y, width, height);
}

int subtitle_si_queue_pos_put(int x, int y, int width, int height) {
  return pos_put(g_flash[1], "subtitle_si_queue_pos_put", x, y, width, height);
}

int subtitle_queue_pos_put(int type, int x, int y, int width, int height) {
  if (!valid(type)) return -1;
  return type == 0 ? subtitle_st_queue_pos_put(x, y, width, height)
                   : subtitle_si_queue_pos_put(x, y, width, height);
}

int subtitle_queue_pos_count(int type) {
  if (!valid(type)) return 0;
  std::lock_guard<std::mutex> lock(g_flash[type].mutex);
  return static_cast<int>(g_flash[type].positions.size());
}

int subtitle_queue_pos_get(int type, int index, subtitle_flash_pos* out) {
  if (!valid(type)) return -1;
  FlashList& f = g_flash[type];
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.ready) return -1;
  if (index < 0 || index >= static_cast<int>(f.positions.size())) return -2;
  if (out) *out = f.positions[index];
  return 0;
}

int subtitle_queue_pos_take(int type, subtitle_flash_pos* out) {
  if (!valid(type)) return -1;
  FlashList& f = g_flash[type];
  std::lock_guard<std::mutex> lock(f.mutex);
  if (f.positions.empty()) return -1;
  if (out) *out = f.positions.front();
  f.positions.erase(f.positions.begin());
  return 0;
}

static int pos_remove_all(FlashList& f) {
  std::lock_guard<std::mutex> lock(f.mutex);
  if (f.positions.empty()) return -1;
  f.positions.clear();
  return 0;
}

int subtitle_st_queue_pos_remove_all(void) { return pos_remove_all(g_flash[0]); }

int subtitle_si_queue_pos_remove_all(void) { return pos_remove_all(g_flash[1]); }

int subtitle_queue_pos_remove_all(int type) {
  if (!valid(type)) return -1;
  return type == 0 ? subtitle_st_queue_pos_remove_all() : subtitle_si_queue_pos_remove_all();
}

void subtitle_queue_pos_print(int type) {
  if (!valid(type)) return;
  std::lock_guard<std::mutex> lock(g_flash[type].mutex);
  std::printf("[%s] Queue contents : Front ----> Rear\n",
              type == 0 ? "subtitle_st_queue_pos_print" : "subtitle_si_queue_pos_print");
  for (const auto& p : g_flash[type].positions)
    std::printf("%d, %d, %d, %d\n", p.x, p.y, p.width, p.height);
}

// ---- time ----

int64_t subtitle_system_get_stc(void) {
  const subtitle_demux_ops* ops = subtitle_get_demux_ops();
  uint32_t hi = 0, lo = 0;
  if (ops && ops->get_stc)
    ops->get_stc(0, static_cast<uint32_t>(subtitle_system_get_stc_index()), &hi, &lo);
  const int64_t stc = static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
  return stc / 90;
}

int64_t subtitle_system_get_delay(int64_t pts) {
  static const char* fn = "subtitle_system_get_delay";
  const int64_t s = subtitle_system_get_stc();
  const int64_t d = pts - s;
  if (d > kMaxDelayMs) {
    std::printf("[%s] the delay is too longer than 60sec.\n", fn);
    return 0;
  }
  if (d < 0)
    std::printf("[%s] %d - %lld = %lld \n", fn, static_cast<int>(pts), static_cast<long long>(s),
                static_cast<long long>(d));
  return d;
}

int subtitle_system_check_timeout(int64_t t) {
  if (t == 0) return 0;
  const int32_t now = static_cast<int32_t>(static_cast<uint32_t>(subtitle_system_get_stc()));
  const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(t));
  return diff > kClearTimeoutMs - 1 ? 1 : 0;
}

int subtitle_time_init(void) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  g_timer_ready = true;
  g_timer_signalled = false;
  return 0;
}

void subtitle_time_exit(void) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  g_timer_ready = false;
}

void subtitle_time_wait(int ms) { wait_on_timer(ms); }

void subtitle_time_signal(void) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  g_timer_signalled = true;
  g_timer.notify_all();
  std::printf("%s signalled.\n", "subtitle_time_signal");
}

// Set on the service's message thread, read on the caption threads.
void subtitle_system_set_stc_index(int index) {
  std::atomic_ref<int32_t>(subtitle_system_get_info_record()->stc_index).store(index ? 1 : 0);
}
int subtitle_system_get_stc_index(void) {
  return std::atomic_ref<int32_t>(subtitle_system_get_info_record()->stc_index).load();
}

// ---- presentation ----

void subtitle_display_init_disp_ctx(subtitle_page* p) {
  if (!p) {
    std::printf("[%s] NULL pointer exception\n", "subtitle_display_init_disp_ctx");
    return;
  }
  p->plane = p->flash_plane = -1;
  p->pts = 0;
  p->prev = p->next = nullptr;
}

void subtitle_display_set_cls(int type, int value) {
  if (type == -1) {
    g_display.cls[0] = value;
    g_display.cls[1] = value;
  } else if (valid(type)) {
    g_display.cls[type] = value;
  } else {
    std::printf("[%s] Invalid type(%d)\n", "subtitle_display_set_cls", type);
    return;
  }
  if (value != 0) work_arrived();
}

int subtitle_display_get_cls(int type) {
  if (!valid(type)) {
    std::printf("[%s] Invalid type(%d)\n", "subtitle_display_get_cls", type);
    return 0;
  }
  return g_display.cls[type];
}

void subtitle_display_set_nowait(int value) { g_display.nowait = value; }
int subtitle_display_get_nowait(void) { return g_display.nowait; }
void subtitle_display_set_run(int value) {
  g_display.run = value;
  work_arrived();
}
int subtitle_display_get_run(void) { return g_display.run; }

void subtitle_display_check_flash_condition(int type, const subtitle_page* shown, int64_t t) {
  subtitle_page head;
  const int r = subtitle_queue_peek(type, &head);
  if (r == -1) {
    std::printf("[%s] flash> type:%d, ERROR - subtitle queue is not initialized yet!\n",
                "subtitle_display_check_flash_condition", type);
    return;
  }
  if (r == 0 && head.pts <= t + kBlinkMs) return;  // the next page replaces it
  subtitle_page blink = *shown;
  std::swap(blink.plane, blink.flash_plane);
  blink.pts = (r == 0 ? shown->pts : t) + kBlinkMs;
  subtitle_queue_put_first(type, &blink);
}

void subtitle_display_remove_page(int type) {
  if (type != -1 && !valid(type)) {
    std::printf("[%s] Invalid type(%d)\n", "subtitle_display_remove_page", type);
    return;
  }
  for (int t = 0; t < kTypes; ++t)
    if (type == -1 || type == t) ++g_display.removals[t];
  // Wakes the thread whether it waits for work or for a page's time; taken
  // under the timer's mutex so that a wait about to begin sees the request.
  { std::lock_guard<std::mutex> lock(g_timer_mutex); }
  g_timer.notify_all();
  work_arrived();
}

int subtitle_display_run_once(void) {
  static const char* fn = "subtitle_display_thread";
  apply_removals();
  subtitle_page taken[kTypes];
  int got[kTypes];
  for (int t = 0; t < kTypes; ++t) {
    subtitle_display_init_disp_ctx(&taken[t]);
    got[t] = subtitle_queue_get(t, &taken[t]);
    if (got[t] != 0) subtitle_display_init_disp_ctx(&taken[t]);
  }
  if (got[0] < 0 && got[1] < 0) {
    clear_check();
    return 0;
  }
  if (taken[0].plane < 0 && taken[1].plane < 0) {
    std::printf("[%s] invalid handle (%d, %d)\n", fn, taken[0].plane, taken[1].plane);
    return 1;
  }
  // Pages of a type that is off, or whose type was removed since they were
  // taken, are not shown. True when a page is left to show.
  auto drop_pages = [&](int removed) {
    for (int t = 0; t < kTypes; ++t) {
      if (got[t] != 0 || !(type_off(t) || (removed & (1 << t)))) continue;
      discard(t, taken[t]);
      subtitle_display_init_disp_ctx(&taken[t]);
      got[t] = -2;
    }
    return got[0] == 0 || got[1] == 0;
  };
  if (!drop_pages(0)) {
    clear_check();
    return 1;
  }
  if (got[1] == 0 && taken[1].pts == 0) taken[1].pts = subtitle_system_get_stc();
  const int show_type = got[0] == 0 ? 0 : 1;
  const int64_t when = taken[show_type].pts;
  if (!g_display.nowait) {
    int64_t delay = subtitle_system_get_delay(when);
    // Woken before the time by a removal of another type (or a stray
    // signal): the rest of the time is waited for.
    while (delay >= 1 && delay < kMaxDelayMs && wait_on_timer(static_cast<int>(delay)) &&
           g_display.run.load() != 0) {
      const int removed = apply_removals();
      if (!drop_pages(removed) || got[show_type] != 0) break;
      delay = when - subtitle_system_get_stc();
    }
  }
  if (g_display.run.load() == 0 || !drop_pages(apply_removals()) || got[show_type] != 0) {
    // Stopped, or the page waited for went: what else was taken waits in
    // its queue again (or goes back to the pool on a stop).
    for (int t = 0; t < kTypes; ++t) {
      if (got[t] != 0) continue;
      if (g_display.run.load() == 0 || subtitle_queue_put_first(t, &taken[t]) != 0)
        discard(t, taken[t]);
    }
    return 1;
  }
  for (int t = 0; t < kTypes; ++t) {
    if (got[t] != 0) continue;
    if (!same_planes(taken[t], g_shown[t])) release_page_planes(g_shown[t]);
    g_shown[t] = taken[t];
  }
  subtitle_display_show_plane(taken[show_type].plane);
  std::printf("[CAPTION] page shown: type %d, plane %d, pts %lld, stc %lld\n", show_type,
              taken[show_type].plane, static_cast<long long>(when),
              static_cast<long long>(subtitle_system_get_stc()));
  for (int t = 0; t < kTypes; ++t)
    if (got[t] == 0 && taken[t].flash_plane >= 0)
      subtitle_display_check_flash_condition(t, &g_shown[t], when);
  clear_check();
  return 1;
}

int subtitle_display_open_thread(void) {
  // One loop at a time: a stop always ends (and joins) the thread first.
  if (g_display.worker.started()) return 0;
  for (auto& s : g_shown) subtitle_display_init_disp_ctx(&s);
  // A new start: no clear of an earlier run is pending (it would blank the
  // first page shown).
  for (auto& c : g_display.cls) c = 0;
  for (int t = 0; t < kTypes; ++t) g_display.removals_done[t] = g_display.removals[t].load();
  g_display.nowait = 0;
  if (g_display.worker.start(subtitle_display_thread, "subtitle_display_thread", 42, nullptr) !=
      0) {
    std::printf("[%s] thread create error.", "subtitle_display_open_thread");
    return -1;
  }
  return 0;
}

void subtitle_display_stop_thread(void) {
  // Waits 10 s in 5 ms steps, waking the presentation timer, then says so and
  // waits on: the planes it shows stay mapped until it has ended.
  if (g_display.worker.started())
    g_display.worker.stop(5, 10000, "[%s] the thread did not end\n", "subtitle_display_stop_thread",
                          [] {
                            subtitle_time_signal();
                            work_arrived();
                          });
  // Planes of the pages last shown (also by passes run without the thread) go
  // back to the pool, blanked first: the display shows one of them, and no
  // page outlives the caption output it came from.
  for (auto& s : g_shown) {
    zero_plane(s.plane);
    zero_plane(s.flash_plane);
    release_page_planes(s);
    subtitle_display_init_disp_ctx(&s);
  }
}

}  // extern "C"
