// Building, restyling, focus, redraw and destroy of the text, menu and image tables.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kvo_memory.h"
#include "framework/ui/kvo_gui_widget.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"
#include "platform/platform_root.h"

namespace {

// Returns the address of the pixbuf field, not its value, so that callers can store a newly loaded
// picture for the current focus state.
template <typename Item>
GdkPixbuf** state_pixbuf(Item& it) {
  return it.focused ? &it.focus_pixbuf : &it.normal_pixbuf;
}
template <typename Item>
const char* state_path(const Item& it) {
  return it.focused ? it.focus_path : it.normal_path;
}

// The size a picture is shown at.
struct Size {
  int32_t w, h;
};
// The overloads give the templates one name for the differently named size fields of menu and
// image items.
Size shown_size(const kvo_gui_menu_item_t& it) { return {it.image_width, it.image_height}; }
Size shown_size(const kvo_gui_image_item_t& it) { return {it.width, it.height}; }

// One picture file serves items of several sizes: a picture larger than its
// item is scaled down to the item (it would otherwise spill over its
// neighbours); a smaller one stays as it is, centred in the item.
GdkPixbuf* fit(GdkPixbuf* pb, Size item) {
  // Takes over the caller's reference to pb and hands back one to whatever is returned. Without a
  // usable item size nothing is scaled.
  if (!pb || item.w <= 0 || item.h <= 0) return pb;
  const int pw = gdk_pixbuf_get_width(pb), ph = gdk_pixbuf_get_height(pb);
  if (pw <= item.w && ph <= item.h) return pb;
  // Each side is capped by itself, so proportions can change: a 200 by 50 picture in a 100 by 80
  // item becomes 100 by 50.
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pb, pw < item.w ? pw : item.w,
                                              ph < item.h ? ph : item.h, GDK_INTERP_BILINEAR);
  if (!scaled) return pb;
  g_object_unref(pb);
  return scaled;
}

template <typename Item>
void load_state_png(Item& it) {
  // Just the picture of the present focus state is loaded. For menu items
  // kvo_gui_redraw_widget_for_file fetches the other one when it is first needed.
  const char* path = state_path(it);
  if (!path[0]) return;
  *state_pixbuf(it) = fit(kvo_gui_load_png(path), shown_size(it));
}

template <typename Item>
void create_image(Item& it, int32_t w, int32_t h) {
  // The picture has to be loaded before this runs, for the same focus state; otherwise no widget
  // is made and it.image is left as it was. The image widget takes its own reference, so the item
  // still has to release the one it holds.
  GdkPixbuf* pb = it.focused ? it.focus_pixbuf : it.normal_pixbuf;
  if (!pb) return;
  it.image = gtk_image_new_from_pixbuf(pb);
  gtk_widget_set_size_request(it.image, w, h);
}

GtkWidget* new_label(const char* text, int32_t font_size) {
  GtkWidget* label = gtk_label_new(text);
  kvo_gui_set_label_font(label, font_size);
  return label;
}

// GTK labels and images have no window of their own, so clicks and background colours need an
// event box around them. The callback receives the box and, as user data, the child. With visible
// 0 the box catches clicks but paints no background.
GtkWidget* wrap(GtkWidget* child, GCallback callback, int32_t visible) {
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), child);
  if (callback) g_signal_connect(box, "button_press_event", callback, child);
  if (visible == 0) gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  return box;
}

void put(GtkWidget* fixed, GtkWidget* box, GtkWidget* bare, int32_t x, int32_t y) {
  // A wrapped child already has the box as its parent, and a GTK widget can have only one, so the
  // box is placed in its stead.
  GtkWidget* w = box ? box : bare;
  if (!w || !fixed) return;
  gtk_fixed_put(GTK_FIXED(fixed), w, x, y);
}

void menu_put(GtkWidget* fixed, kvo_gui_menu_item_t& it) {
  // An extra widget stands in for both picture and label, at the picture's position.
  if (it.extra) {
    put(fixed, nullptr, it.extra, it.image_x, it.image_y);
    return;
  }
  put(fixed, it.image_event_box, it.image, it.image_x, it.image_y);
  put(fixed, it.label_event_box, it.label, it.label_x, it.label_y);
}

// Colours, size, alignment and show of one label.
void restyle(GtkWidget* label, GtkWidget* box, int32_t width, int32_t height, int32_t focused,
             int32_t kind, int32_t align) {
  int32_t fg = -1, bg = -1;
  kvo_gui_style_colors(kind, focused, &fg, &bg);
  if (fg >= 0) kvo_gui_set_widget_fg_color(label, fg);
  // Background and size belong to the box; a label without one gets just its text colour and
  // alignment.
  if (box) {
    kvo_gui_set_widget_bg_color(box, bg);
    gtk_widget_set_size_request(box, width, height);
  }
  // 0 centres, 1 and 3 push the text left, 2 pushes it right, each centred vertically. Other
  // values keep the present alignment.
  switch (align) {
    case 0: gtk_misc_set_alignment(GTK_MISC(label), 0.5f, 0.5f); break;
    case 1:
    case 3: gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f); break;
    case 2: gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f); break;
    default: break;
  }
  // This also brings back a label that one of the hide functions below has hidden.
  gtk_widget_show(label);
}

bool is_label(GtkWidget* w) { return w && GTK_IS_LABEL(w); }

template <typename Item, typename IsFocused>
int32_t first_focused(Item* items, uint32_t count, IsFocused is_focused) {
  if (!items) return -1;
  for (uint32_t i = 0; i < count; ++i)
    if (is_focused(items[i])) return static_cast<int32_t>(i);
  return -1;
}

template <typename Item>
void set_focus(Item* items, uint32_t count, int32_t index) {
  if (!items || count == 0) return;
  // Every item is marked for repaint, not just the ones whose focus differs. An index out of
  // range, such as -1, leaves no item focused.
  for (uint32_t i = 0; i < count; ++i) {
    items[i].focused = 0;
    items[i].changed = 1;
  }
  if (index >= 0 && static_cast<uint32_t>(index) < count) items[index].focused = 1;
}

// Moves the focus one item; nothing happens without a focused item.
template <typename Item>
void move_focus(Item* items, uint32_t count, int32_t current, bool forward) {
  if (!items || count == 0 || current < 0) return;
  const uint32_t cur = static_cast<uint32_t>(current);
  // Wraps at both ends: with 5 items, forward from 4 goes to 0 and back from 0 goes to 4.
  const uint32_t to = forward ? (cur + 1 == count ? 0 : cur + 1) : (cur == 0 ? count - 1 : cur - 1);
  // Clearing before setting matters for a table of one item, where cur and to are the same and the
  // focus must survive.
  items[cur].focused = 0;
  items[cur].changed = 1;
  items[to].focused = 1;
  items[to].changed = 1;
}

bool menu_focused(const kvo_gui_menu_item_t& it) { return it.focused != 0; }
// Text items count as focused only at exactly 1, whereas menu and image items accept any non-zero
// value.
bool txt_focused(const kvo_gui_txt_item_t& it) { return it.focused == 1; }
bool image_focused(const kvo_gui_image_item_t& it) { return it.focused != 0; }

}  // namespace

extern "C" {

// Maps a style kind and focus state to palette indices for kvo_gui_get_color. The starting point
// is foreground 0 on background 3, or on 2 when focused, and single kinds override it: kind 8
// gives 0 on 8 unfocused and 8 on 9 focused. A foreground of -1 tells restyle to leave the text
// colour alone. Either output pointer may be null.
void kvo_gui_style_colors(int32_t kind, int32_t focused, int32_t* fg, int32_t* bg) {
  int32_t f = 0, b = 3;
  if (focused) {
    b = 2;
    switch (kind) {
      case 1:
      case 3:
      case 4: f = 0; break;
      case 2: f = 2; break;
      case 7:
      case 9: f = 8; break;
      case 8:
        f = 8;
        b = 9;
        break;
      default: f = -1; break;  // 0, 5, 6 and unknown kinds keep the foreground
    }
  } else {
    switch (kind) {
      case 1: b = 1; break;
      case 5:
      case 6: b = 4; break;
      case 7:
      case 8: b = 8; break;
      case 9: f = 8; break;
      default: break;  // 0, 2, 3, 4 and unknown kinds
    }
  }
  if (fg) *fg = f;
  if (bg) *bg = b;
}

// Setting up a table runs in the order load, create, event boxes if wanted, put; each step passes
// over items for which the earlier ones made nothing.
void kvo_gui_load_pixbuf_menu_all(kvo_gui_menu_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) load_state_png(items[i]);
}
// As in the other by_index functions, index is not checked against a count: the caller must keep
// it in range.
void kvo_gui_load_pixbuf_menu_by_index(kvo_gui_menu_item_t* items, int32_t index) {
  if (items) load_state_png(items[index]);
}
void kvo_gui_load_pixbuf_image_all(kvo_gui_image_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) load_state_png(items[i]);
}

// Builds pictures from files read from their first byte on as 4-byte pixels, with the item's width
// and height giving the layout; nothing is scaled. A bad size or failed allocation skips that
// item, while a missing or short file ends the whole pass, so later items are not loaded.
void kvo_gui_create_widget_pixbuf_image_for_rawdata(kvo_gui_image_item_t* items, uint32_t count) {
  static const char* const kName = "kvo_gui_create_widget_pixbuf_image_for_rawdata";
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_image_item_t& it = items[i];
    const char* path = state_path(it);
    uint8_t** raw = it.focused ? &it.focus_raw : &it.normal_raw;
    GdkPixbuf** pb = state_pixbuf(it);
    if (!path[0]) continue;
    const size_t bytes = kvo_gui_raw_size(it.width, it.height);
    if (bytes == 0) {
      std::printf("%s> bad picture size [%s (%d,%d)]\n", kName, path, it.width, it.height);
      continue;
    }
    if (!*raw) {
      *raw = static_cast<uint8_t*>(KVO_malloc(bytes));
      if (!*raw) {
        std::printf("%s> %d byte mem alloc fail..[%s (%d,%d)]\n", kName, static_cast<int>(bytes),
                    path, it.width, it.height);
        continue;
      }
    }
    FILE* f = std::fopen(kvo::platform::path(path).c_str(), "rb");
    // Exactly the computed number of bytes must arrive; a longer file passes with its tail
    // ignored. A failed open gives false without reading.
    const bool whole = f && std::fread(*raw, 1, bytes, f) == bytes;
    if (f) std::fclose(f);
    if (!whole) {
      // A short file is refused like a missing one: no picture with unset bytes.
      kvo_gui_free_raw(raw);
      std::printf("%s> %s file open fail..\n", kName, path);
      return;
    }
    // The new pixbuf reads straight from *raw without copying and, as no destroy function is
    // given, does not free it. The buffer stays the item's and must outlive the pixbuf.
    kvo_gui_unref_pixbuf(pb);
    *pb = gdk_pixbuf_new_from_data(*raw, GDK_COLORSPACE_RGB, TRUE, 8, it.width, it.height,
                                   it.width * 4, nullptr, nullptr);
    if (!*pb) std::fprintf(stderr, "%s> pixbuf of %s not made\n", kName, path);
  }
}

void kvo_gui_create_widget_menu_all(kvo_gui_menu_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    create_image(items[i], items[i].image_width, items[i].image_height);
}
void kvo_gui_create_widget_menu_by_index(kvo_gui_menu_item_t* items, int32_t index) {
  if (items) create_image(items[index], items[index].image_width, items[index].image_height);
}
void kvo_gui_create_widget_image_all(kvo_gui_image_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    create_image(items[i], items[i].width, items[i].height);
}

void kvo_gui_create_label_txt_all(kvo_gui_txt_item_t* items, uint32_t count) {
  if (!items || count == 0) return;
  const int32_t lang = KVO_ISDBT_Setting_GetLanguage();
  for (uint32_t i = 0; i < count; ++i) {
    // Index 0 marks an item without text; its label field is not touched.
    if (items[i].text_index == 0) continue;
    items[i].label = new_label(get_isdbt_text_data(lang, items[i].text_index), items[i].font_size);
  }
}
void kvo_gui_create_label_menu_all(kvo_gui_menu_item_t* items, uint32_t count) {
  if (!items || count == 0) return;
  const int32_t lang = KVO_ISDBT_Setting_GetLanguage();
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].text_index == 0) continue;
    items[i].label = new_label(get_isdbt_text_data(lang, items[i].text_index), items[i].font_size);
  }
}
void kvo_gui_create_label_menu_by_index(kvo_gui_menu_item_t* items, int32_t index) {
  if (!items || items[index].text_index == 0) return;
  items[index].label =
      new_label(get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), items[index].text_index),
                items[index].font_size);
}
// The given text replaces the table lookup, but text_index still decides: an item with index 0
// gets no label even when text is passed. A null text makes an empty label.
void kvo_gui_create_label_menu_by_index_with_text(kvo_gui_menu_item_t* items, int32_t index,
                                                  const char* text) {
  if (!items || items[index].text_index == 0) return;
  items[index].label = new_label(text ? text : "", items[index].font_size);
}

// Wrapping has to come after the labels are made and before they are placed, because the box must
// become the label's parent.
void kvo_gui_create_eventbox_txt_all(kvo_gui_txt_item_t* items, uint32_t count, int32_t visible) {
  for (uint32_t i = 0; items && i < count; ++i)
    if (items[i].label)
      items[i].event_box = wrap(items[i].label, items[i].button_callback, visible);
}
void kvo_gui_create_eventbox_menu_by_index(kvo_gui_menu_item_t* items, int32_t index,
                                           int32_t visible) {
  if (!items) return;
  kvo_gui_menu_item_t& it = items[index];
  // The item's click callback goes to the picture's box alone; the label's box gets none.
  if (it.image) it.image_event_box = wrap(it.image, it.button_callback, visible);
  if (it.label) it.label_event_box = wrap(it.label, nullptr, visible);
}
void kvo_gui_create_eventbox_menu_all(kvo_gui_menu_item_t* items, uint32_t count, int32_t visible) {
  for (uint32_t i = 0; items && i < count; ++i)
    kvo_gui_create_eventbox_menu_by_index(items, static_cast<int32_t>(i), visible);
}
void kvo_gui_create_eventbox_image_all(kvo_gui_image_item_t* items, uint32_t count,
                                       int32_t visible) {
  for (uint32_t i = 0; items && i < count; ++i)
    if (items[i].image)
      items[i].event_box = wrap(items[i].image, items[i].button_callback, visible);
}

void kvo_gui_put_widget_txt_all(GtkWidget* fixed, kvo_gui_txt_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    put(fixed, items[i].event_box, items[i].label, items[i].x, items[i].y);
}
void kvo_gui_put_widget_menu_all(GtkWidget* fixed, kvo_gui_menu_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) menu_put(fixed, items[i]);
}
void kvo_gui_put_widget_menu_by_index(GtkWidget* fixed, kvo_gui_menu_item_t* items, int32_t index) {
  if (items) menu_put(fixed, items[index]);
}
void kvo_gui_put_widget_image_all(GtkWidget* fixed, kvo_gui_image_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    put(fixed, items[i].event_box, items[i].image, items[i].x, items[i].y);
}

// Restyles each row whatever its changed flag says, then clears the flag, even for a row without a
// label.
void kvo_gui_draw_widget_all_list_txt(kvo_gui_txt_item_t* items, uint32_t count, int32_t kind,
                                      int32_t align) {
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_txt_item_t& it = items[i];
    if (!is_label(it.label)) {
      std::printf("%s %d Why Here? \n", "kvo_gui_draw_widget_all_list_txt", __LINE__);
    } else {
      restyle(it.label, it.event_box, it.width, it.height, it.focused, kind, align);
    }
    it.changed = 0;
  }
}
void kvo_gui_draw_widget_all_list_menu_txt(kvo_gui_menu_item_t* items, uint32_t count, int32_t kind,
                                           int32_t align) {
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_menu_item_t& it = items[i];
    // Menu items can be picture only, so a missing label is passed over quietly. The changed flag
    // is left alone because kvo_gui_redraw_widget_for_file relies on it to find the pictures to
    // repaint.
    if (!is_label(it.label)) continue;
    restyle(it.label, it.label_event_box, it.label_width, it.label_height, it.focused, kind, align);
  }
}
void kvo_gui_draw_txt_widget_all_list_text_by_index(kvo_gui_txt_item_t* items, int32_t index,
                                                    int32_t kind, int32_t align) {
  if (!items) return;
  kvo_gui_txt_item_t& it = items[index];
  if (!is_label(it.label)) {
    std::printf("%s %d Why Here? \n", "kvo_gui_draw_txt_widget_all_list_text_by_index", __LINE__);
    return;
  }
  restyle(it.label, it.event_box, it.width, it.height, it.focused, kind, align);
}
void kvo_gui_draw_txt_widget_all_list_menu_by_index(kvo_gui_menu_item_t* items, int32_t index,
                                                    int32_t kind, int32_t align) {
  if (!items) return;
  kvo_gui_menu_item_t& it = items[index];
  if (!is_label(it.label)) {
    std::printf("%s %d Why Here? \n", "kvo_gui_draw_txt_widget_all_list_menu_by_index", __LINE__);
    return;
  }
  restyle(it.label, it.label_event_box, it.label_width, it.label_height, it.focused, kind, align);
}

// Second half of a focus change: the focus functions set flags, and this swaps in the matching
// picture for each flagged item. After one kvo_gui_menu_focus_next on a freshly redrawn table of
// several items that is two pictures; after kvo_gui_menu_set_focus_index it is the whole table.
void kvo_gui_redraw_widget_for_file(kvo_gui_menu_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_menu_item_t& it = items[i];
    if (!it.changed) continue;
    if (!it.image || !GTK_IS_IMAGE(it.image)) {
      std::printf("%s %d Why Here? \n", "kvo_gui_redraw_widget_for_file", __LINE__);
      it.changed = 0;
      continue;
    }
    GdkPixbuf** pb = state_pixbuf(it);
    if (it.image_width != 0 && it.image_height != 0)
      gtk_widget_set_size_request(it.image, it.image_width, it.image_height);
    // A picture not loaded yet is fetched now and kept in the item, so the next switch to this
    // state needs no file access. After a failed load the field stays null and the next change
    // tries again.
    if (!*pb) {
      gtk_image_clear(GTK_IMAGE(it.image));
      const char* path = state_path(it);
      if (path[0]) {
        GError* error = nullptr;
        *pb = fit(gdk_pixbuf_new_from_file(kvo::platform::path(path).c_str(), &error),
                  shown_size(it));
        if (error) g_error_free(error);
      }
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), *pb);
    it.changed = 0;
  }
}

void kvo_gui_image_show_by_index(kvo_gui_image_item_t* items, int32_t index) {
  if (!items) return;
  kvo_gui_image_item_t& it = items[index];
  if (!it.image) return;
  // With no picture for the present state the widget keeps what it shows; nothing is loaded here.
  GdkPixbuf* pb = it.focused ? it.focus_pixbuf : it.normal_pixbuf;
  if (pb) gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), pb);
  gtk_widget_show(it.image);
}

int32_t kvo_gui_menu_get_focus_index(kvo_gui_menu_item_t* items, uint32_t count) {
  return first_focused(items, count, menu_focused);
}
int32_t kvo_gui_txt_get_focus_index(kvo_gui_txt_item_t* items, uint32_t count) {
  return first_focused(items, count, txt_focused);
}
int32_t kvo_gui_image_get_focus_index(kvo_gui_image_item_t* items, uint32_t count) {
  return first_focused(items, count, image_focused);
}
// Only flags change here; the new focus becomes visible with the next redraw call.
void kvo_gui_menu_set_focus_index(kvo_gui_menu_item_t* items, uint32_t count, int32_t index) {
  set_focus(items, count, index);
}
void kvo_gui_txt_set_focus_index(kvo_gui_txt_item_t* items, uint32_t count, int32_t index) {
  set_focus(items, count, index);
}
void kvo_gui_image_set_focus_index(kvo_gui_image_item_t* items, uint32_t count, int32_t index) {
  set_focus(items, count, index);
}
void kvo_gui_menu_focus_prev(kvo_gui_menu_item_t* items, uint32_t count) {
  move_focus(items, count, kvo_gui_menu_get_focus_index(items, count), false);
}
void kvo_gui_menu_focus_next(kvo_gui_menu_item_t* items, uint32_t count) {
  move_focus(items, count, kvo_gui_menu_get_focus_index(items, count), true);
}
void kvo_gui_txt_focus_prev(kvo_gui_txt_item_t* items, uint32_t count) {
  move_focus(items, count, kvo_gui_txt_get_focus_index(items, count), false);
}
void kvo_gui_txt_focus_next(kvo_gui_txt_item_t* items, uint32_t count) {
  move_focus(items, count, kvo_gui_txt_get_focus_index(items, count), true);
}
// Afterwards the prev and next functions have no starting point and do nothing until an item is
// focused again.
void kvo_gui_txt_clear_focus_all(kvo_gui_txt_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) items[i].focused = 0;
}
// The changed flag is not set, so this alone does not make kvo_gui_redraw_widget_for_file repaint
// the items.
void kvo_gui_menu_clear_focus_all(kvo_gui_menu_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) items[i].focused = 0;
}

void kvo_gui_txt_hide_by_index(kvo_gui_txt_item_t* items, int32_t index) {
  if (items && items[index].label) gtk_widget_hide(items[index].label);
}
void kvo_gui_menu_hide_label_by_index(kvo_gui_menu_item_t* items, int32_t index) {
  if (items && items[index].label) gtk_widget_hide(items[index].label);
}
void kvo_gui_image_hide_by_index(kvo_gui_image_item_t* items, int32_t index) {
  if (items && items[index].image) gtk_widget_hide(items[index].image);
}

// Drops the picture data but keeps the widgets. The four fields end up null, so a second call
// finds nothing to do.
void kvo_gui_release_pixbuf_image_all(kvo_gui_image_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_image_item_t& it = items[i];
    // The pixbufs wrap the raw buffers: they go first.
    kvo_gui_unref_pixbuf(&it.normal_pixbuf);
    kvo_gui_unref_pixbuf(&it.focus_pixbuf);
    kvo_gui_free_raw(&it.normal_raw);
    kvo_gui_free_raw(&it.focus_raw);
  }
}

void kvo_gui_destroy_widget_txt_all(kvo_gui_txt_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) {
    // The child goes before its box: destroying the box first would destroy the child with it and
    // leave label pointing at a freed widget.
    kvo_gui_destroy_widget(&items[i].label);
    kvo_gui_destroy_widget(&items[i].event_box);
  }
}

void kvo_gui_destroy_widget_menu_all(kvo_gui_menu_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_menu_item_t& it = items[i];
    // Both pairs keep the child-before-box order used for text items.
    kvo_gui_destroy_widget(&it.label);
    kvo_gui_destroy_widget(&it.label_event_box);
    kvo_gui_destroy_widget(&it.image);
    kvo_gui_destroy_widget(&it.image_event_box);
    kvo_gui_destroy_widget(&it.extra);
    // Widgets showing a pixbuf drop their references first; raw buffers last.
    kvo_gui_unref_pixbuf(&it.normal_pixbuf);
    kvo_gui_unref_pixbuf(&it.focus_pixbuf);
    kvo_gui_free_raw(&it.normal_raw);
    kvo_gui_free_raw(&it.focus_raw);
  }
}

void kvo_gui_destroy_widget_image_all(kvo_gui_image_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i) {
    kvo_gui_image_item_t& it = items[i];
    // Widgets go before pixbufs and pixbufs before raw buffers, since each depends on the next: an
    // image widget holds a reference to its pixbuf, which may read from the raw buffer.
    kvo_gui_destroy_widget(&it.image);
    kvo_gui_destroy_widget(&it.event_box);
    kvo_gui_destroy_widget(&it.extra);
    kvo_gui_unref_pixbuf(&it.normal_pixbuf);
    kvo_gui_unref_pixbuf(&it.focus_pixbuf);
    kvo_gui_free_raw(&it.normal_raw);
    kvo_gui_free_raw(&it.focus_raw);
  }
}

}  // extern "C"
