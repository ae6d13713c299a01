// Palette, label font, picture loading and the release helpers of the widget layer.
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "common/kvo_memory.h"
#include "framework/ui/kvo_gui_widget.h"
#include "platform/platform_root.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Components are 8-bit; the positions are the colour indices that kvo_gui_get_color takes and
// kvo_gui_style_colors hands out.
constexpr Rgb kPalette[10] = {{255, 255, 255}, {0, 0, 0},       {51, 204, 194}, {200, 200, 194},
                              {150, 150, 150}, {106, 184, 194}, {255, 0, 255},  {192, 64, 192},
                              {100, 100, 100}, {120, 204, 194}};

}  // namespace

extern "C" {

// Copies path into a fixed field that stays zero-terminated, as at most KVO_GUI_PATH_SIZE - 1
// bytes go in. A longer path is cut and reported as -1; a null one empties the field and counts as
// success.
int kvo_gui_set_path(char field[KVO_GUI_PATH_SIZE], const char* path) {
  std::memset(field, 0, KVO_GUI_PATH_SIZE);
  if (!path) return 0;
  const size_t n = std::strlen(path);
  std::memcpy(field, path, n < KVO_GUI_PATH_SIZE ? n : KVO_GUI_PATH_SIZE - 1);
  return n < KVO_GUI_PATH_SIZE ? 0 : -1;
}

void kvo_gui_get_color(int32_t index, GdkColor* color) {
  // A bad index leaves color as it was, so the zeroed colour in the two setters below comes out
  // black.
  if (!color || index < 0 || index > 9) return;
  // GdkColor channels are 16 bits wide: 255 becomes 65280, which still fits.
  color->red = static_cast<guint16>(kPalette[index].r * 256);
  color->green = static_cast<guint16>(kPalette[index].g * 256);
  color->blue = static_cast<guint16>(kPalette[index].b * 256);
}

void kvo_gui_set_widget_fg_color(GtkWidget* widget, int32_t index) {
  if (!widget) return;
  GdkColor c{};
  kvo_gui_get_color(index, &c);
  gtk_widget_modify_fg(widget, GTK_STATE_NORMAL, &c);
}

void kvo_gui_set_widget_bg_color(GtkWidget* widget, int32_t index) {
  if (!widget) return;
  GdkColor c{};
  kvo_gui_get_color(index, &c);
  gtk_widget_modify_bg(widget, GTK_STATE_NORMAL, &c);
}

const char* kvo_gui_get_color_name(int32_t index) {
  if (index == 0) return "#ffffff";
  if (index == 1) return "#111111";
  return nullptr;
}

void kvo_gui_set_label_font(GtkWidget* label, int32_t font_size) {
  // Size 0 keeps the font the label already has.
  if (!label || font_size == 0) return;
  GtkStyle* style = gtk_widget_get_style(label);
  if (!style || !style->font_desc) return;
  // Changed in place: widgets sharing this style see the same font.
  pango_font_description_set_absolute_size(style->font_desc, static_cast<double>(font_size * 1024));
  pango_font_description_set_family(style->font_desc, KVO_GUI_LABEL_FONT_FAMILY);
  gtk_widget_modify_font(label, style->font_desc);
}

// Returns a reference the caller must release, or nullptr after printing the reason.
GdkPixbuf* kvo_gui_load_png(const char* path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(kvo::platform::path(path).c_str(), &error);
  if (!pixbuf) {
    std::fprintf(stderr, "%s\n", error ? error->message : "picture not loaded");
    if (error) g_error_free(error);
  }
  return pixbuf;
}

// The caller's pointer is cleared before the destroy runs, so handlers that look at it and
// repeated calls find no widget.
void kvo_gui_destroy_widget(GtkWidget** widget) {
  if (!widget || !*widget) return;
  GtkWidget* w = *widget;
  *widget = nullptr;
  // Our own reference keeps an unplaced (floating) widget from leaking and a
  // placed one alive until its container has let it go.
  g_object_ref_sink(w);
  gtk_widget_destroy(w);
  g_object_unref(w);
}

void kvo_gui_unref_pixbuf(GdkPixbuf** pixbuf) {
  if (!pixbuf || !*pixbuf) return;
  g_object_unref(*pixbuf);
  *pixbuf = nullptr;
}

void kvo_gui_free_raw(uint8_t** buffer) {
  if (!buffer || !*buffer) return;
  KVO_free(*buffer);
  *buffer = nullptr;
}

size_t kvo_gui_raw_size(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  // Two int32_t maxima times 4 still fit in 64 bits, so the limit check below sees the true size:
  // 720 by 480 gives 1382400. The cap also keeps a row of width * 4 bytes within int32_t.
  const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
  if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<size_t>(n);
}

}  // extern "C"
