// Screen harness: the screens in-process, driven by the test thread.
#include "tests/support/ui/screen_harness.h"

#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/ipc/datagram.h"
#include "client/kvo_ipc_ui.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "framework/ui/browser/kvo_gui_screen_modules.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_gdk_lock.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"
#include "platform/standins.h"
#include "tests/client/ipc/netutil.h"

namespace kvo::test {

namespace {

// The static runs its initialiser once per process, so all cases of a program share one GTK set-up
// and a failed attempt is not repeated.
bool gtk_started() {
  static const bool started = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    kvo_gui_gdk_threads_init();
    return true;
  }();
  return started;
}

}  // namespace

namespace {

#ifdef KVO_BINARY_DIR
// Runs kvo-uiassets --flat into OUT (the test pictures: one colour each, found
// again on the screen).
bool make_flat_pictures(const std::string& tool, const std::string& manifest,
                        const std::string& out) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Keeps the tool's output out of the test's own. Exit codes 126 and 127 mark a failed redirect
    // and a failed exec; the parent takes both as failure.
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    execl(tool.c_str(), tool.c_str(), "--flat", out.c_str(), manifest.c_str(),
          static_cast<char*>(nullptr));
    // _exit, not exit: the child must not flush stdio buffers or run exit handlers it inherited
    // from the test program.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the pictures are made from: the tool's and the manifest's times and sizes.
std::string pictures_stamp(const std::string& tool, const std::string& manifest) {
  namespace fs = std::filesystem;
  // One "time:size" line per file. A file whose size cannot be read counts as size 0 instead of
  // throwing.
  std::string stamp;
  for (const std::string& f : {tool, manifest}) {
    std::error_code ec;
    const auto when = fs::last_write_time(f, ec).time_since_epoch().count();
    const auto size = fs::file_size(f, ec);
    stamp += std::to_string(when) + ":" + std::to_string(ec ? 0 : size) + "\n";
  }
  return stamp;
}
#endif

}  // namespace

// The pictures are the same for every case: made once per build tree (under a
// lock, again whenever the tool or its manifest changes) and copied into each
// case's root, so that a case may change its own copies.
bool lay_out_pictures() {
#ifdef KVO_BINARY_DIR
  namespace fs = std::filesystem;
  const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-uiassets";
  const std::string manifest = std::string(KVO_BINARY_DIR) + "/tools/ui-pictures.manifest";
  const std::string cache = std::string(KVO_BINARY_DIR) + "/ui-pictures-flat";
  const std::string made = cache + "/pictures";
  std::error_code ec;
  fs::create_directories(cache, ec);
  // The lock file lies beside the pictures folder, not in it, because that folder is deleted and
  // rebuilt while the lock is held.
  const int lock = open((cache + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) return false;
  flock(lock, LOCK_EX);
  // Taken before the pictures are made: if the tool changes during the run, the stored stamp no
  // longer matches and the next case makes them again.
  const std::string stamp = pictures_stamp(tool, manifest);
  std::string old;
  if (std::ifstream in(cache + "/.stamp"); in) old.assign(std::istreambuf_iterator<char>(in), {});
  bool ok = old == stamp && fs::is_directory(made, ec);
  if (!ok) {
    // The stamp goes first and is written back last, only on success. A run that is interrupted
    // leaves no stamp, so half-made pictures are not taken for finished ones.
    fs::remove(cache + "/.stamp", ec);
    fs::remove_all(made, ec);
    ok = make_flat_pictures(tool, manifest, made);
    if (ok) std::ofstream(cache + "/.stamp") << stamp;
  }
  if (ok) {
    // Copied while the lock is still held, so that no other test process can delete the cached
    // folder halfway through.
    fs::copy(made, kvo::platform::root(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    ok = !ec;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return ok;
#else
  return false;
#endif
}

ScreenHarness::~ScreenHarness() { stop(); }

// The early returns all come before started_ is set, so stop() does nothing after a failed start.
bool ScreenHarness::start(int32_t first, int32_t prev, bool main_loop) {
  if (!std::getenv("DISPLAY") || !gtk_started()) {
    error_ = "no X display (run under kvo-ui-run)";
    return false;
  }
  if (!lay_out_pictures()) {
    error_ = "the pictures could not be laid out (kvo-uiassets)";
    return false;
  }
  kvo::platform::install_standins();
  // Bound before the transport opens and the screens come up, so commands sent during start-up
  // wait in the socket for the first commands() call.
  peer_ = udp_socket(136);
  if (peer_ < 0) {
    error_ = "the service's command port 136 cannot be bound (private network needed)";
    return false;
  }
  KVO_ISDBT_Setting_Init();
  kvo_gui_event_queue_init();
  gdk_threads_enter();
  kvo_gui_main_window_init();
  gtk_widget_show_all(kvo_gui_get_main_window());
  gdk_threads_leave();
  kvo_ipc_ui_open();
  kvo_gui_set_screen_modules(kvo_gui_screen_modules(), kvo_gui_screen_module_count());
  kvo_gui_screen_init_all();
  kvo_gui_screen_set_current(first, prev);
  // Started last, once the window and the first screen are in place. From here on two threads use
  // GTK, and the GDK lock keeps them apart.
  if (main_loop)
    loop_ = std::thread([] {
      // gtk_main is entered with the GDK lock held and gives it up while it waits for events,
      // which lets the test thread take it in between.
      gdk_threads_enter();
      gtk_main();
      gdk_threads_leave();
    });
  started_ = true;
  return true;
}

// Can be called more than once: the destructor calls it again after an explicit stop, and started_
// turns that into a no-op.
void ScreenHarness::stop() {
  if (!started_) return;
  started_ = false;
  // Leave the shown screen: its step destroys the window on the way out.
  kvo_gui_set_key_block(0);
  if (loop_.joinable()) {
    // The lock is released before the join, because the loop thread needs it to come back out of
    // gtk_main; joining with it held would deadlock.
    gdk_threads_enter();
    gtk_main_quit();
    gdk_threads_leave();
    loop_.join();
  }
  kvo_ipc_ui_close();
  // A case that linked the service's notifications to GUI events unlinks them
  // here: the next case's own dispatches must not queue events it never asked for.
  KVO_UI_ISDBT_SetGuiEventHook(nullptr);
  // The loop thread has been joined by now, so nothing draws while the screens are freed.
  kvo_gui_screen_free_all();
  while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) KVO_free(p);
  // Releases the command port, so that a later harness in the same process can bind it.
  if (peer_ >= 0) close(peer_);
  peer_ = -1;
}

void ScreenHarness::post(int32_t event) { kvo_gui_event_send(event); }

// Dispatches even when the queue is empty, with event 0, so the current screen still gets its
// step. A popped payload belongs to this function: its code is copied out and the memory freed
// before the dispatch.
void ScreenHarness::turn() {
  int32_t event = 0;
  if (void* payload = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
    event = *static_cast<int32_t*>(payload);
    KVO_free(payload);
  }
  kvo_gui_screen_dispatch(event);
}

// Turns first, then tests `done`, then the deadline, so a timeout of 0 still gives one turn and a
// condition met in the last turn counts. It sleeps only when the queue is empty, so a backlog is
// worked off without delay.
bool ScreenHarness::run_until(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    turn();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    if (kvo_gui_event_queue_count(kvo_gui_event_queue_get()) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ScreenHarness::run_for(int ms) {
  run_until([] { return false; }, ms);
}

void ScreenHarness::key(int32_t keyval) {
  // Keys typed while the input is blocked are dropped, as the main window's
  // key handler does.
  if (!kvo_gui_get_key_block()) post(keyval);
  // Events that a turn queues in response are handled here too. A dropped key still gets its one
  // turn.
  do {
    turn();
  } while (kvo_gui_event_queue_count(kvo_gui_event_queue_get()) > 0);
}

int32_t ScreenHarness::screen() const { return kvo_gui_get_cur_screen(); }
int32_t ScreenHarness::prev_screen() const { return kvo_gui_get_prev_screen(); }

// Waits up to wait_ms for the first datagram, then 20 ms for each further one, so it returns after
// the first quiet gap. Datagrams shorter than a header are skipped.
std::vector<SentCommand> ScreenHarness::commands(int wait_ms) {
  std::vector<SentCommand> out;
  int wait = wait_ms;
  while (auto d = recv_datagram(peer_, wait)) {
    wait = 20;
    if (d->size() < kvo::ipc::kHeaderSize) continue;
    const auto h = kvo::ipc::decode_header(d->data());
    SentCommand c;
    c.code = h.message_id;
    // Only whole 4-byte words are taken: 10 bytes after the header give two words and the last 2
    // bytes are left out.
    for (size_t at = kvo::ipc::kHeaderSize; at + 4 <= d->size(); at += 4)
      c.words.push_back(static_cast<int32_t>(word_at(*d, at)));
    out.push_back(std::move(c));
  }
  return out;
}

GdkPixbuf* ScreenHarness::screenshot() {
  // Gives the screens time to act on what is pending before the picture is taken.
  run_for(100);
  gdk_threads_enter();
  GtkWidget* w = kvo_gui_get_main_window();
  // Redraws the invalidated areas now; gdk_flush then waits until the X server has carried out the
  // requests, so the pixels read below are current.
  gdk_window_process_all_updates();
  gdk_flush();
  GdkPixbuf* pb = nullptr;
  // The result stays null when the main window has no X window yet, so callers must check it.
  if (w && w->window)
    pb = gdk_pixbuf_get_from_drawable(nullptr, w->window, nullptr, 0, 0, 0, 0, 800, 480);
  gdk_threads_leave();
  return pb;
}

// Code 5 with words 1 and 2 reads "5 [1, 2]"; without words it is "5 []".
std::string describe(const SentCommand& c) {
  std::string s = std::to_string(c.code) + " [";
  for (size_t i = 0; i < c.words.size(); ++i) s += (i ? ", " : "") + std::to_string(c.words[i]);
  return s + "]";
}

std::vector<int32_t> codes(const std::vector<SentCommand>& list) {
  std::vector<int32_t> out;
  for (const auto& c : list) out.push_back(c.code);
  return out;
}

}  // namespace kvo::test
