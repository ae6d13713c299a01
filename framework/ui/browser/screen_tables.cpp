// Widget-table makers and build sequences of the screens.
#include "framework/ui/browser/screen_tables.h"

namespace kvo::ui {

kvo_gui_menu_item_t make_menu(int32_t text, Box label, Box image, int32_t font, const char* normal,
                              const char* focus, kvo_gui_menu_action_t action) {
  // Value-initialised, so the fields not set below start as zero or null; set_radio_picture relies
  // on this when it tests the image pointer.
  kvo_gui_menu_item_t m{};
  m.text_index = text;
  m.label_x = label.x;
  m.label_y = label.y;
  m.label_width = label.w;
  m.label_height = label.h;
  m.image_x = image.x;
  m.image_y = image.y;
  m.image_width = image.w;
  m.image_height = image.h;
  m.font_size = font;
  // A null path leaves the zeroed path field as it is, for items that have no picture in that
  // state.
  if (normal) kvo_gui_set_path(m.normal_path, normal);
  if (focus) kvo_gui_set_path(m.focus_path, focus);
  m.action = action;
  return m;
}

kvo_gui_txt_item_t make_txt(int32_t text, Box box, int32_t font) {
  kvo_gui_txt_item_t t{};
  t.text_index = text;
  t.x = box.x;
  t.y = box.y;
  t.width = box.w;
  t.height = box.h;
  t.font_size = font;
  return t;
}

kvo_gui_image_item_t make_image(Box box, const char* path) {
  kvo_gui_image_item_t i{};
  i.x = box.x;
  i.y = box.y;
  i.width = box.w;
  i.height = box.h;
  if (path) {
    // Both states get the same file, so a plain image looks the same with or without focus.
    kvo_gui_set_path(i.normal_path, path);
    kvo_gui_set_path(i.focus_path, path);
  }
  return i;
}

void build_images(GtkWidget* fixed, kvo_gui_image_item_t* items, uint32_t count) {
  kvo_gui_load_pixbuf_image_all(items, count);
  kvo_gui_create_widget_image_all(items, count);
  kvo_gui_create_eventbox_image_all(items, count, 0);
  kvo_gui_put_widget_image_all(fixed, items, count);
}

void build_menus(GtkWidget* fixed, kvo_gui_menu_item_t* items, uint32_t count, int32_t kind,
                 int32_t align) {
  kvo_gui_load_pixbuf_menu_all(items, count);
  kvo_gui_create_widget_menu_all(items, count);
  kvo_gui_create_label_menu_all(items, count);
  kvo_gui_create_eventbox_menu_all(items, count, 0);
  kvo_gui_put_widget_menu_all(fixed, items, count);
  // Styling comes last because it works on the labels created above.
  kvo_gui_draw_widget_all_list_menu_txt(items, count, kind, align);
}

namespace {

// Makes a label's font smaller, a pixel at a time down to 14, until its text
// fits `width`: a long title (the Japanese ones) is read whole, not cut.
void fit_label_to_width(GtkWidget* label, int width) {
  // Does nothing for a missing label, an empty text or a width of 0 or less, so the styled font
  // then stays.
  if (!label || width <= 0) return;
  const char* text = gtk_label_get_text(GTK_LABEL(label));
  GtkStyle* style = gtk_widget_get_style(label);
  if (!text || !*text || !style || !style->font_desc) return;
  // The style owns its font description, so the loop shrinks a copy, which is freed at the end.
  PangoFontDescription* font = pango_font_description_copy(style->font_desc);
  int size = pango_font_description_get_size(font) / PANGO_SCALE;
  for (;;) {
    PangoLayout* layout = gtk_widget_create_pango_layout(label, text);
    pango_layout_set_font_description(layout, font);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    // The test comes before the step down, so the font keeps the size just measured. With a width
    // of 300, a text measuring 330 at 20, 315 at 19 and 299 at 18 ends at 18. At 14 the loop stops
    // even if the text is still too wide, and a font already at 14 or below is never changed.
    if (w <= width || size <= 14) break;
    --size;
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  }
  gtk_widget_modify_font(label, font);
  pango_font_description_free(font);
}

}  // namespace

void build_titled_window(GtkWidget* fixed, kvo_gui_image_item_t& background,
                         kvo_gui_menu_item_t& title, const TitledWindow& window) {
  background = make_image(window.background, window.background_path);
  title = make_menu(window.title_text, window.title_label, window.title_icon, 24, window.icon_path,
                    window.icon_path);
  // The background goes into the container before the title, so the title is drawn over it.
  build_images(fixed, &background, 1);
  build_menus(fixed, &title, 1, 7, 3);
  // Has to follow build_menus, which creates the label and sets the font that the fitting starts
  // from.
  fit_label_to_width(title.label, title.label_width);
}

void destroy_titled_window(kvo_gui_image_item_t& background, kvo_gui_menu_item_t& title) {
  kvo_gui_destroy_widget_image_all(&background, 1);
  kvo_gui_destroy_widget_menu_all(&title, 1);
}

void build_txts(GtkWidget* fixed, kvo_gui_txt_item_t* items, uint32_t count, int32_t kind,
                int32_t align) {
  kvo_gui_create_label_txt_all(items, count);
  kvo_gui_create_eventbox_txt_all(items, count, 0);
  kvo_gui_put_widget_txt_all(fixed, items, count);
  kvo_gui_draw_widget_all_list_txt(items, count, kind, align);
}

void set_radio_picture(kvo_gui_menu_item_t& it, bool chosen) {
  // The old picture is released before its pointer is overwritten, or each change would leak one.
  // Only this item changes: moving the choice takes one call with false for the old item and one
  // with true for the new.
  kvo_gui_unref_pixbuf(&it.normal_pixbuf);
  it.normal_pixbuf = kvo_gui_load_png(chosen ? kRadioPictureOn : kRadioPictureOff);
  // Before the widget exists only the stored picture changes.
  if (it.image) gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), it.normal_pixbuf);
}

}  // namespace kvo::ui
