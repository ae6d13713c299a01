// A GLib timer that any thread may start and remove while its action runs on
// the GTK main thread, without the races of a bare source id (removing a
// source that has just fired, or clearing the id of a newer timer).
#pragma once

#include <glib.h>

#include <functional>
#include <mutex>

namespace kvo::ui {

class GuiTimer {
 public:
  // The action runs on the main loop; it returns true to keep the timer.
  explicit GuiTimer(std::function<bool()> action) : action_(std::move(action)) {}
  GuiTimer(const GuiTimer&) = delete;
  GuiTimer& operator=(const GuiTimer&) = delete;

  // Starts the timer unless it runs; true when started.
  bool start(guint interval_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (source_) return false;
    source_ = g_timeout_source_new(interval_ms);
    g_source_set_callback(source_, &GuiTimer::fire, this, nullptr);
    g_source_attach(source_, nullptr);
    return true;
  }
  // Removes a running timer.
  void remove() {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_locked();
  }
  bool running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_ != nullptr;
  }

 private:
  static gboolean fire(gpointer self_ptr) {
    auto* self = static_cast<GuiTimer*>(self_ptr);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->source_ != g_main_current_source()) return FALSE;  // removed meanwhile
    }
    const bool again = self->action_();
    if (!again) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->source_ == g_main_current_source()) self->drop_locked();
    }
    return again ? TRUE : FALSE;
  }
  void drop_locked() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

  std::function<bool()> action_;
  std::mutex mutex_;
  GSource* source_ = nullptr;
};

}  // namespace kvo::ui
