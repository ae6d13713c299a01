// GTK test fixture: GTK started once per program (under the rig's Xvfb), a
// window with a fixed container, pictures written under the case's root, and a
// tracker that tells which GTK objects are still alive.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <set>
#include <string>

#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"

namespace kvo::test {

// Writes a solid-colour PNG at a system path under the root.
inline void write_png(const std::string& system_path, int w, int h, uint8_t r, uint8_t g,
                      uint8_t b) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, (uint32_t{r} << 24) | (uint32_t{g} << 16) | (uint32_t{b} << 8) | 0xFF);
  ASSERT_TRUE(gdk_pixbuf_save(pb, prepare_path(system_path).c_str(), "png", nullptr, nullptr));
  g_object_unref(pb);
}

// Weak references on every object handed to it; alive() counts those not finalised.
class Tracker {
 public:
  ~Tracker() {
    for (GObject* o : alive_) g_object_weak_unref(o, &Tracker::gone, this);
  }
  void watch(gpointer object) {
    if (!object || alive_.count(static_cast<GObject*>(object))) return;
    alive_.insert(static_cast<GObject*>(object));
    g_object_weak_ref(static_cast<GObject*>(object), &Tracker::gone, this);
  }
  size_t alive() const { return alive_.size(); }

 private:
  static void gone(gpointer self, GObject* object) {
    static_cast<Tracker*>(self)->alive_.erase(object);
  }
  std::set<GObject*> alive_;
};

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool started = gtk_init_check(nullptr, nullptr);
    if (!started) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
    KVO_ISDBT_Setting_Init();
    KVO_ISDBT_Setting_SetLanguage(0);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
};

}  // namespace kvo::test
