// Parental password screens. Typed digits and the stored password are never
// logged. An entry never grows past its places: a digit after a complete
// entry that did not leave the screen starts the entry again.
#include "framework/ui/browser/kvo_gui_vidirizoz_password.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

using namespace kvo::ui;

extern "C" {
// Runs two digit-entry screens on one pattern: a key becomes a text index, an edit function
// updates the typed places and their labels, and its result (0 go on, 1 entry complete, 2 erase on
// an empty entry) tells the event handler what to do. The first screen compares four digits with
// the stored password, the second takes a new password twice and saves it when both rows agree.
// Screen changes that follow an entry are posted as events; the handler receives them on a later
// call and returns the next screen.
int32_t kvo_gui_password_purpose = 0;
}

namespace {

// Serves both as a text index and as the erase command that the edit functions test for.
constexpr int32_t kErase = 170;
constexpr int32_t kEmptyPlace = 171;
constexpr int32_t kKeyF1 = 0xffbe;

// Key to text index: '0'..'9' -> 160..169, F1 -> 170, others 160.
int32_t key_text(int32_t key) {
  // '7' gives 167. A key that is neither a digit nor F1 gives 160, the same as '0', so callers
  // filter with is_entry_key() first.
  if (key >= '0' && key <= '9') return 160 + (key - '0');
  if (key == kKeyF1) return kErase;
  return 160;
}

bool is_entry_key(int32_t key) { return (key >= '0' && key <= '9') || key == kKeyF1; }

void set_label(kvo_gui_txt_item_t& t, const char* text) {
  // Takes no lock itself; callers hold the GDK lock around it. An item without a label is skipped.
  if (t.label) gtk_label_set_text(GTK_LABEL(t.label), text);
}

const char* text_of(int32_t index) {
  return get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), index);
}

// ---- enter password ----

struct EnterRecord {
  char stored[128] = {};
  // 1 when the current place holds a digit and 0 when it is empty; edit recomputes it from digits
  // on each call.
  int32_t length = 0;
  int32_t place = 0;
  // One character and its terminator for each place; an empty string marks an empty place.
  char digits[4][2] = {};
};

ScreenFrame& enter_frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_enter_password");
  return f;
}
EnterRecord g_enter;
kvo_gui_image_item_t g_enter_bg[1];
kvo_gui_menu_item_t g_enter_title[1];
kvo_gui_txt_item_t g_enter_digits[4];

// Clears the record and the label together, so that the screen and the digits agree. It takes the
// GDK lock itself, so it is called with the lock released.
void enter_erase_place(int32_t place) {
  g_enter.digits[place][0] = 0;
  gdk_threads_enter();
  set_label(g_enter_digits[place], text_of(kEmptyPlace));
  gdk_threads_leave();
}

int32_t enter_leave_target() {
  if (kvo_gui_password_purpose == 0 || kvo_gui_password_purpose == 1)
    return KVO_GUI_SCREEN_RECEIVING;
  if (kvo_gui_password_purpose == 2) return KVO_GUI_SCREEN_SETTING;
  // 0 means there is nowhere to go; callers test for it and stay on the screen.
  return 0;
}

int enter_destroy() {
  enter_frame().destroy([] {
    destroy_titled_window(g_enter_bg[0], g_enter_title[0]);
    kvo_gui_destroy_widget_txt_all(g_enter_digits, 4);
  });
  // The copied password is zeroed along with the window; the next load fills it again.
  std::memset(g_enter.stored, 0, sizeof g_enter.stored);
  return 0;
}

int32_t no_check(int32_t) { return kStayInEvents; }

const ScreenOps kEnterOps = {kvo_gui_vidirizoz_enter_password_load_set_value,
                             kvo_gui_vidirizoz_enter_password_event_process, no_check,
                             enter_destroy, KVO_GUI_SCREEN_STAY};

// ---- new password ----

struct NewRecord {
  int32_t length = 0;
  int32_t place = 0;
  // Places 0 to 3 are the new password, 4 to 7 its confirmation.
  char digits[8][2] = {};
};

ScreenFrame& new_frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_new_password");
  return f;
}
NewRecord g_new;
kvo_gui_image_item_t g_new_bg[1];
kvo_gui_menu_item_t g_new_title[1];
kvo_gui_txt_item_t g_new_captions[2];
kvo_gui_txt_item_t g_new_digits[8];

// Makes row 0 (new password) or row 4 (confirmation) the active one.
void new_activate_row(int32_t row) {
  gdk_threads_enter();
  kvo_gui_txt_clear_focus_all(g_new_digits, 8);
  // The focus flag of the row's first place stands for the whole row; edit reads it from places 0
  // and 4 to learn which row is active.
  g_new_digits[row].focused = 1;
  kvo_gui_draw_widget_all_list_txt(g_new_digits, 8, 3, 0);
  gdk_threads_leave();
}

void new_erase_place(int32_t place) {
  g_new.digits[place][0] = 0;
  gdk_threads_enter();
  set_label(g_new_digits[place], text_of(kEmptyPlace));
  gdk_threads_leave();
}

void new_write_place(int32_t place, int32_t text_index) {
  // The record gets the digit's text while the label gets only a star.
  std::snprintf(g_new.digits[place], sizeof g_new.digits[place], "%s", text_of(text_index));
  gdk_threads_enter();
  set_label(g_new_digits[place], "*");
  gdk_threads_leave();
}

void new_clear_all() {
  g_new.length = 0;
  g_new.place = 0;
  // Each call takes and releases the GDK lock on its own, so the loop must not run inside it.
  for (int32_t i = 0; i < 8; ++i) new_erase_place(i);
  new_activate_row(0);
}

int new_destroy() {
  new_frame().destroy([] {
    destroy_titled_window(g_new_bg[0], g_new_title[0]);
    kvo_gui_destroy_widget_txt_all(g_new_captions, 2);
    kvo_gui_destroy_widget_txt_all(g_new_digits, 8);
  });
  // Drops the typed digits of both rows together with the window.
  g_new = NewRecord{};
  return 0;
}

const ScreenOps kNewOps = {kvo_gui_vidirizoz_new_password_draw_window,
                           kvo_gui_vidirizoz_new_password_event_process, no_check, new_destroy,
                           KVO_GUI_SCREEN_STAY};

}  // namespace

extern "C" {

// ---- enter password ----

int kvo_gui_vidirizoz_enter_password_init(void) {
  enter_frame().set_substate(kSubCreate);
  return enter_frame().alloc();
}
void kvo_gui_vidirizoz_enter_password_deinit(void) { enter_frame().deinit(); }
int32_t kvo_gui_vidirizoz_enter_password_process(int32_t event) {
  return enter_frame().step(kEnterOps, event);
}

int kvo_gui_vidirizoz_enter_password_load_set_value(void) {
  ScreenFrame& f = enter_frame();
  f.begin_window();
  std::snprintf(g_enter.stored, sizeof g_enter.stored, "%s", KVO_ISDBT_Setting_GetPassword());
  g_enter.length = 0;
  g_enter.place = 0;
  // Emptied before drawing, so digits from an earlier visit do not count towards this entry.
  std::memset(g_enter.digits, 0, sizeof g_enter.digits);
  // The four places stand 30 pixels apart, at x = 340, 370, 400 and 430.
  for (int32_t i = 0; i < 4; ++i)
    g_enter_digits[i] = make_txt(kEmptyPlace, {340 + 30 * i, 226, 30, 22}, 18);
  build_titled_window(f.fixed(), g_enter_bg[0], g_enter_title[0],
                      {{134, 131, 532, 159},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_13.png",
                       159,
                       {200, 148, 300, 30},
                       {145, 138, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_07_icon.png"});
  kvo_gui_txt_clear_focus_all(g_enter_digits, 4);
  kvo_gui_txt_set_focus_index(g_enter_digits, 4, 0);
  build_txts(f.fixed(), g_enter_digits, 4, 3, 0);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_enter_password_get_txt_index(int32_t key) {
  // Neither the key nor its table position is logged: they would spell the PIN.
  std::printf("%s > key taken\n", "kvo_gui_vidirizoz_enter_password_get_txt_index");
  return key_text(key);
}

// Returns 1 when the fourth digit has just been written, 2 for an erase with nothing left to
// erase, and 0 otherwise.
int32_t kvo_gui_vidirizoz_enter_password_edit(int32_t t) {
  if (g_enter.place > 3 || g_enter.place < 0) g_enter.place = 0;
  g_enter.length = static_cast<int32_t>(std::strlen(g_enter.digits[g_enter.place]));
  if (t == kErase) {
    if (g_enter.place == 0 && g_enter.length == 0) return 2;
    // A filled place is cleared where it is; an empty one steps back first. After "12", the first
    // F1 clears place 1, the second clears place 0 and the third returns 2.
    if (g_enter.length == 0) --g_enter.place;
    enter_erase_place(g_enter.place);
    g_enter.length = 0;
    return 0;
  }
  if (g_enter.place == 3 && g_enter.length == 1) {
    // A complete entry that stayed: start again rather than grow past four places.
    for (int32_t i = 0; i < 4; ++i) enter_erase_place(i);
    g_enter.place = 0;
    g_enter.length = 0;
  }
  // The place moves on only when the current one is filled, so the first digit lands in place 0
  // and the fourth in place 3.
  if (g_enter.length == 1) ++g_enter.place;
  std::snprintf(g_enter.digits[g_enter.place], sizeof g_enter.digits[g_enter.place], "%s",
                text_of(t));
  g_enter.length = 1;
  gdk_threads_enter();
  set_label(g_enter_digits[g_enter.place], "*");
  gdk_threads_leave();
  return g_enter.place == 3 ? 1 : 0;
}

int32_t kvo_gui_vidirizoz_enter_password_event_process(int32_t event) {
  if (is_entry_key(event)) {
    const int32_t r = kvo_gui_vidirizoz_enter_password_edit(
        kvo_gui_vidirizoz_enter_password_get_txt_index(event));
    if (r == 1) {
      std::string entry;
      for (const auto& d : g_enter.digits) entry += d;
      usleep(20 * 1000);
      // At most four characters are compared, and a stored password shorter than that cannot match
      // four digits. With purpose 0 a match posts nothing and the screen stays.
      if (std::strncmp(entry.c_str(), KVO_ISDBT_Setting_GetPassword(), 4) == 0) {
        if (kvo_gui_password_purpose == 1) kvo_gui_event_send(KVO_GUI_SCREEN_NEW_PASSWORD);
        if (kvo_gui_password_purpose == 2) kvo_gui_event_send(KVO_GUI_SCREEN_FACTORY_INIT);
      } else if (const int32_t target = enter_leave_target()) {
        // A wrong entry leaves the screen at once, to the same target as Escape.
        kvo_gui_event_send(target);
      }
    } else if (r == 2) {
      if (const int32_t target = enter_leave_target()) kvo_gui_event_send(target);
    }
    return kStayInEvents;
  }
  switch (event) {
    // These are the screen numbers posted after an entry, coming back as events; returning them
    // makes the change.
    case KVO_GUI_SCREEN_PLAYER:
    case KVO_GUI_SCREEN_RECEIVING:
    case KVO_GUI_SCREEN_SETTING:
    case KVO_GUI_SCREEN_NEW_PASSWORD:
    case KVO_GUI_SCREEN_FACTORY_INIT: kvo_gui_set_key_block(1); return event;
    case KVO_GUI_EVENT_GO_PLAYER:
    case kKeyEscape: {
      const int32_t target = enter_leave_target();
      if (!target) return kStayInEvents;
      kvo_gui_set_key_block(1);
      return target;
    }
    default: return kStayInEvents;
  }
}

// ---- new password ----

int kvo_gui_vidirizoz_new_password_init(void) {
  new_frame().set_substate(kSubCreate);
  return new_frame().alloc();
}
void kvo_gui_vidirizoz_new_password_deinit(void) { new_frame().deinit(); }
int32_t kvo_gui_vidirizoz_new_password_process(int32_t event) {
  return new_frame().step(kNewOps, event);
}

int kvo_gui_vidirizoz_new_password_draw_window(void) {
  ScreenFrame& f = new_frame();
  f.begin_window();
  g_new = NewRecord{};
  g_new_captions[0] = make_txt(173, {145, 203, 250, 22}, 18);
  g_new_captions[1] = make_txt(174, {145, 250, 250, 22}, 18);
  for (int32_t i = 0; i < 8; ++i)
    g_new_digits[i] = make_txt(kEmptyPlace, {405 + 30 * (i % 4), i < 4 ? 203 : 250, 30, 22}, 18);
  build_titled_window(f.fixed(), g_new_bg[0], g_new_title[0],
                      {{134, 131, 532, 218},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_03.png",
                       172,
                       {220, 149, 440, 30},
                       {160, 139, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_07_icon.png"});
  build_txts(f.fixed(), g_new_captions, 2, 7, 3);
  // The first row becomes active only after the enter-password screen; while no row is focused,
  // edit takes no digits.
  if (kvo_gui_get_prev_screen() == KVO_GUI_SCREEN_ENTER_PASSWORD)
    kvo_gui_txt_set_focus_index(g_new_digits, 8, 0);
  build_txts(f.fixed(), g_new_digits, 8, 3, 0);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_new_password_get_txt_index(int32_t key) { return key_text(key); }

// Uses the same results as the enter screen's edit, over two rows: the focused row decides which
// places a key may touch.
int32_t kvo_gui_vidirizoz_new_password_edit(int32_t t) {
  int32_t row = -1;
  if (g_new_digits[0].focused == 1)
    row = 0;
  else if (g_new_digits[4].focused == 1)
    row = 4;
  if (row == 0) {
    // Up and Down change only the focus, so the place is brought into the active row here: with
    // place 2 current, Down and then a digit writes to place 4.
    if (g_new.place > 3 || g_new.place < 0) g_new.place = 0;
    g_new.length = static_cast<int32_t>(std::strlen(g_new.digits[g_new.place]));
  } else if (row == 4) {
    if (g_new.place < 4 || g_new.place > 7) g_new.place = 4;
    g_new.length = static_cast<int32_t>(std::strlen(g_new.digits[g_new.place]));
  }
  if (t == kErase) {
    // Place 0 belongs to the first row, so an empty confirmation does not end up here; it steps
    // back to the first row further down.
    if (g_new.place == 0 && g_new.length == 0) return 2;
    if (row < 0) return 0;
    if (g_new.length == 1) {
      new_erase_place(g_new.place);
      g_new.length = 0;
      return 0;
    }
    if (row == 4 && g_new.place == 4) {
      g_new.place = 3;  // back to the new-password row, its digits kept
      new_activate_row(0);
      // Digit 3 was kept, so the length is read again and the next erase clears it where it
      // stands.
      g_new.length = static_cast<int32_t>(std::strlen(g_new.digits[3]));
      return 0;
    }
    if (g_new.place > 0) --g_new.place;
    new_erase_place(g_new.place);
    g_new.length = 0;
    return 0;
  }
  if (row < 0) return 0;
  if (row == 4 && g_new.place == 7 && g_new.length == 1) {
    // A complete entry that stayed: start again rather than grow past eight places.
    new_clear_all();
    row = 0;
  }
  if (g_new.length == 1) ++g_new.place;
  new_write_place(g_new.place, t);
  g_new.length = 1;
  // Four digits leave the first row active; the fifth is written to place 4, the first of the
  // confirmation, and only then does the focus move. The next call reads the length from that
  // digit and goes on to place 5.
  if (row == 0 && g_new.place == 4) {
    new_activate_row(4);
    g_new.length = 0;
    return 0;
  }
  if (row == 4 && g_new.place == 7) return 1;
  return 0;
}

int32_t kvo_gui_vidirizoz_new_password_event_process(int32_t event) {
  if (is_entry_key(event)) {
    const int32_t r =
        kvo_gui_vidirizoz_new_password_edit(kvo_gui_vidirizoz_new_password_get_txt_index(event));
    if (r == 1) {
      std::string first, second;
      for (int32_t i = 0; i < 4; ++i) first += g_new.digits[i];
      for (int32_t i = 4; i < 8; ++i) second += g_new.digits[i];
      usleep(20 * 1000);
      kvo_gui_set_key_block(1);
      // The size test is needed because Down can reach the confirmation before the first row is
      // complete; a short first row is refused like a mismatch.
      if (first.compare(0, 4, second, 0, 4) == 0 && first.size() >= 4) {
        KVO_ISDBT_Setting_SetPassword(second.c_str());
        KVO_ISDBT_Setting_Write();
        // The keys stay blocked on this path; the posted event comes back to the switch below,
        // which returns the receiving screen.
        kvo_gui_event_send(KVO_GUI_SCREEN_RECEIVING);
        return kStayInEvents;
      }
      // After a mismatch both rows are emptied and entry restarts in the first one, with the keys
      // blocked only while the labels change.
      new_clear_all();
      kvo_gui_set_key_block(0);
    } else if (r == 2) {
      kvo_gui_set_key_block(1);
      new_clear_all();
      kvo_gui_set_key_block(0);
    }
    return kStayInEvents;
  }
  switch (event) {
    case KVO_GUI_SCREEN_RECEIVING:
    case KVO_GUI_EVENT_GO_PLAYER:
    case kKeyEscape: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_RECEIVING;
    case kKeyUp:
      if (g_new_digits[4].focused == 1) new_activate_row(0);
      return kStayInEvents;
    case kKeyDown:
      if (g_new_digits[0].focused == 1) new_activate_row(4);
      return kStayInEvents;
    default: return kStayInEvents;
  }
}

}  // extern "C"
