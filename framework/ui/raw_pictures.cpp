// Raw pictures (width x height x 4 bytes RGBA, no header) of menu and list
// items, and the PNG-to-raw converter of list items.
#include <cstdio>
#include <string>

#include "common/kvo_memory.h"
#include "framework/ui/kvo_gui_list.h"
#include "framework/ui/kvo_gui_main.h"
#include "platform/platform_root.h"

namespace {

// Fills the picture buffers of menu and list items from headerless files and puts them on screen
// as GTK images. The create calls load ahead of time, while the redraw calls visit items marked as
// changed and load a picture when its pixbuf is still missing. Both go through one loader, whose
// three-way result lets each caller decide whether a bad picture ends its batch. A pixbuf made
// here points into the item's own raw buffer, so the two have to be replaced and released
// together. The converter goes the other way and writes decoded PNG pictures out as raw files.
enum class Raw { kLoaded, kSkipped, kFailed };

// Reads exactly `bytes` bytes of a raw file; false when it cannot be opened or is shorter.
bool read_raw_file(const char* path, uint8_t* buffer, size_t bytes) {
  FILE* f = std::fopen(kvo::platform::path(path).c_str(), "rb");
  if (!f) return false;
  // With an element size of 1, fread returns a byte count, so a short file compares unequal. A
  // longer file passes, and its tail is ignored.
  const bool whole = std::fread(buffer, 1, bytes, f) == bytes;
  std::fclose(f);
  return whole;
}

// One raw picture into an item's buffer and pixbuf. `list` selects the list
// loader's allocation message.
Raw load_raw(const char* op, const char* path, int32_t w, int32_t h, uint8_t** raw,
             GdkPixbuf** pixbuf, bool list) {
  // A size of 0 marks dimensions that cannot be loaded. It is reported as kSkipped, not kFailed,
  // so a batch of menu items carries on past it.
  const size_t bytes = kvo_gui_raw_size(w, h);
  if (bytes == 0) {
    std::printf("%s> bad picture size [%s (%d,%d)]\n", op, path, w, h);
    return Raw::kSkipped;
  }
  // A buffer the item already owns is read into again; only the first load allocates.
  if (!*raw) {
    *raw = static_cast<uint8_t*>(KVO_malloc(bytes));
    if (!*raw) {
      if (list)
        std::printf("%s> %d byte mem alloc fail..\n", op, static_cast<int>(bytes));
      else
        std::printf("%s> %d byte mem alloc fail..[%s (%d,%d)]\n", op, static_cast<int>(bytes), path,
                    w, h);
      return Raw::kSkipped;
    }
  }
  // A pixbuf made earlier wraps the buffer that is read into: it goes first.
  kvo_gui_unref_pixbuf(pixbuf);
  if (!read_raw_file(path, *raw, bytes)) {
    // A short read may have overwritten part of the buffer, so the buffer is released instead of
    // being shown. The old pixbuf is already gone by now.
    kvo_gui_free_raw(raw);
    std::printf("%s> %s file open fail..\n", op, path);
    return Raw::kFailed;
  }
  *pixbuf =
      gdk_pixbuf_new_from_data(*raw, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4, nullptr, nullptr);
  // kLoaded tells only that the bytes were read; the pixbuf can still be null after this message.
  // GDK does not copy the data and gets no destroy function here, so the item keeps ownership and
  // the buffer must outlive the pixbuf. The row stride is w * 4: a picture 532 pixels wide has
  // rows of 2128 bytes.
  if (!*pixbuf) std::fprintf(stderr, "%s> pixbuf of %s not made\n", op, path);
  return Raw::kLoaded;
}

// Loads the picture for the item's present state, or the normal one whatever the state when
// `normal_only` is set. False means the file could not be read in full, and the batch callers stop
// on it. An empty path or a skipped picture counts as success.
bool menu_state_raw(const char* op, kvo_gui_menu_item_t& it, bool normal_only) {
  const bool focus = !normal_only && it.focused;
  const char* path = focus ? it.focus_path : it.normal_path;
  if (!path[0]) return true;
  return load_raw(op, path, it.image_width, it.image_height, focus ? &it.focus_raw : &it.normal_raw,
                  focus ? &it.focus_pixbuf : &it.normal_pixbuf, false) != Raw::kFailed;
}

// The geometry, font size and paths of one display mode. Items are built by position in layout_of,
// so the order of the fields matters.
struct Layout {
  int32_t x, y, w, h, fw, fh, font;
  const char* normal;
  const char* focus;
};

Layout layout_of(const kvo_gui_list_item_t& it) {
  // Mode 0 takes the first set of fields, and every other mode takes the second.
  if (kvo_gui_get_display_mode() == 0)
    return {it.x,         it.y,           it.width,     it.height, it.focus_width, it.focus_height,
            it.font_size, it.normal_path, it.focus_path};
  return {it.x2,         it.y2,           it.width2,
          it.height2,    it.focus_width2, it.focus_height2,
          it.font_size2, it.normal_path2, it.focus_path2};
}

// Writes a decoded picture as raw bytes, row by row by its stride; only a
// 32-bit picture of exactly the item's size is written.
void write_raw(const char* op, GdkPixbuf* pb, int32_t w, int32_t h, const char* first_path) {
  // The raw file has no header, so a reader relies on the item's size alone. A picture of another
  // size or pixel format would be read back as shifted rows, so it is refused before the output
  // file is opened.
  if (gdk_pixbuf_get_n_channels(pb) != 4 || gdk_pixbuf_get_bits_per_sample(pb) != 8 ||
      gdk_pixbuf_get_width(pb) != w || gdk_pixbuf_get_height(pb) != h || w <= 0 || h <= 0) {
    std::printf("%s> %s is not a %dx%d picture of 32-bit pixels: not converted\n", op, first_path,
                w, h);
    return;
  }
  const std::string out = kvo::platform::path(std::string(first_path) + ".raw");
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    std::printf("%s> %s.raw file open fail..\n", op, first_path);
    return;
  }
  const guchar* pixels = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  // A decoded row may be padded, so each row starts at row * stride while only w pixels of 4 bytes
  // are written. The file therefore has no gaps between rows.
  for (int32_t row = 0; row < h; ++row)
    std::fwrite(pixels + static_cast<size_t>(row) * stride, 4, w, f);
  std::fclose(f);
}

}  // namespace

extern "C" {

// Reads into the caller's buffer, which must have room for the whole raw size of width by height.
// Returns 1 only for a complete read. After a 0 caused by a short file the buffer may be partly
// overwritten.
int kvo_gui_create_widget_pixbuf_for_rawdata(const char* path, uint8_t* buffer, int32_t width,
                                             int32_t height) {
  if (!path || !path[0] || !buffer) return 0;
  const size_t bytes = kvo_gui_raw_size(width, height);
  if (bytes == 0 || !read_raw_file(path, buffer, bytes)) {
    std::printf("%s> %s file open fail..\n", "kvo_gui_create_widget_pixbuf_for_rawdata", path);
    return 0;
  }
  return 1;
}

// Stops at the first file that cannot be read, leaving later items untouched. A null `items` makes
// the loop end at once.
void kvo_gui_create_widget_pixbuf_menu_for_rawdata(kvo_gui_menu_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    if (!menu_state_raw("kvo_gui_create_widget_pixbuf_menu_for_rawdata", items[i], false)) return;
}

// `index` is not checked against a count, so the caller must pass one that lies inside the table.
void kvo_gui_create_widget_pixbuf_menu_for_rawdata_by_index(kvo_gui_menu_item_t* items,
                                                            int32_t index) {
  if (items)
    menu_state_raw("kvo_gui_create_widget_pixbuf_menu_for_rawdata_by_index", items[index], false);
}

// Loads the normal picture even for an item that has the focus.
void kvo_gui_create_widget_pixbuf_menu_pixbufonly_for_rawdata(kvo_gui_menu_item_t* items,
                                                              uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    if (!menu_state_raw("kvo_gui_create_widget_pixbuf_menu_pixbufonly_for_rawdata", items[i], true))
      return;
}

void kvo_gui_redraw_widget_for_rawdata(kvo_gui_menu_item_t* items, uint32_t count) {
  static const char* const kName = "kvo_gui_redraw_widget_for_rawdata";
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_menu_item_t& it = items[i];
    if (!it.changed) continue;
    if (!it.image || !GTK_IS_IMAGE(it.image)) {
      std::printf("%s %d Why Here? \n", kName, __LINE__);
      // The mark is cleared although nothing was drawn, so the message is not repeated on every
      // redraw.
      it.changed = 0;
      continue;
    }
    if (it.image_width != 0 && it.image_height != 0)
      gtk_widget_set_size_request(it.image, it.image_width, it.image_height);
    GdkPixbuf** pb = it.focused ? &it.focus_pixbuf : &it.normal_pixbuf;
    if (!*pb) {
      // The image widget holds its own reference to the pixbuf it shows, and that pixbuf may wrap
      // the raw buffer. Clearing the image first keeps it from showing memory that load_raw is
      // about to overwrite or free.
      gtk_image_clear(GTK_IMAGE(it.image));
      const char* path = it.focused ? it.focus_path : it.normal_path;
      if (load_raw(kName, path, it.image_width, it.image_height,
                   it.focused ? &it.focus_raw : &it.normal_raw, pb, false) != Raw::kLoaded)
        return;
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), *pb);
    it.changed = 0;
  }
}

// Uses the first geometry in every display mode, unlike the list redraw, which follows the current
// mode.
void create_widget_pixbuf_for_raw(kvo_gui_list_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_list_item_t& it = items[i];
    const char* path = it.focused ? it.focus_path : it.normal_path;  // first geometry
    if (!path[0]) continue;
    // A file that cannot be read is logged and skipped; the others still load.
    load_raw("create_widget_pixbuf_for_raw", path, it.width, it.height,
             it.focused ? &it.focus_raw : &it.normal_raw,
             it.focused ? &it.focus_pixbuf : &it.normal_pixbuf, true);
  }
}

void redraw_widget_for_rawdata(kvo_gui_list_item_t* items, uint32_t count) {
  static const char* const kName = "redraw_widget_for_rawdata";
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_list_item_t& it = items[i];
    if (!it.changed) continue;
    if (!it.image || !GTK_IS_IMAGE(it.image)) {
      std::printf("%s %d Why Here? \n", kName, __LINE__);
      it.changed = 0;
      continue;
    }
    // Size and path come from the current display mode, but the pixbuf and raw buffer are single
    // per state, shared by both modes.
    const Layout l = layout_of(it);
    const int32_t w = it.focused ? l.fw : l.w, h = it.focused ? l.fh : l.h;
    const bool sized = it.focused ? (it.focus_width && it.focus_height) : (it.width && it.height);
    if (sized) gtk_widget_set_size_request(it.image, w, h);
    GdkPixbuf** pb = it.focused ? &it.focus_pixbuf : &it.normal_pixbuf;
    if (!*pb) {
      gtk_image_clear(GTK_IMAGE(it.image));
      if (load_raw(kName, it.focused ? l.focus : l.normal, w, h,
                   it.focused ? &it.focus_raw : &it.normal_raw, pb, false) != Raw::kLoaded)
        return;
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), *pb);
    // Reached only once the image has been given its pixbuf; a failed load returns earlier and
    // leaves the mark set.
    it.changed = 0;
  }
}

void kvo_gui_convert_png_list_all(kvo_gui_list_item_t* items, uint32_t count) {
  static const char* const kName = "kvo_gui_convert_png_list_all";
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_list_item_t& it = items[i];
    const Layout l = layout_of(it);
    struct State {
      const char* first_path;
      const char* layout_path;
      GdkPixbuf** pixbuf;
      // The picture is loaded from the current mode's path, while the output name and the expected
      // size come from the first geometry.
      int32_t w, h;
    } states[] = {{it.focus_path, l.focus, &it.focus_pixbuf, it.focus_width, it.focus_height},
                  {it.normal_path, l.normal, &it.normal_pixbuf, it.width, it.height}};
    for (State& s : states) {
      if (!s.first_path[0]) continue;
      kvo_gui_unref_pixbuf(s.pixbuf);
      *s.pixbuf = kvo_gui_load_png(s.layout_path);
      // The decoded PNG stays in the item as its pixbuf, so a later redraw finds it and does not
      // load a raw file.
      if (*s.pixbuf) write_raw(kName, *s.pixbuf, s.w, s.h, s.first_path);
    }
  }
}

}  // extern "C"
