// The storage hot-plug watcher.
#include <linux/netlink.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/kvo_memory.h"
#include "framework/ui/kvo_hotplug.h"
#include "platform/platform_root.h"
#include "platform/sys/kvo_mount.h"

namespace {

// Follows storage devices through the kernel's uevents and keeps a table of slots with each
// device's path and attached flag. A poll receives one event, a filter drops the unwanted ones,
// the parse turns the rest into a state number and fills the slot, and applying the state sets the
// flag and calls the callback. Slots 1 to 6 belong to ahci, 7 to 12 to dwc_otg, 13 to 18 to ehci
// and 19 to 21 to mmc; states 1 to 21 are removals and 24 to 44 arrivals. The tables and the state
// are plain globals without a lock.
struct Slot {
  int32_t flag;
  int32_t attached;
  char path[KVO_HOTPLUG_TEXT_SIZE];
  char remove_event[KVO_HOTPLUG_TEXT_SIZE];
};

// One logical unit of the USB gadget. Its file text is searched for inside a slot's path to find
// the unit that serves the slot.
struct Lun {
  int32_t in_use;
  char file[KVO_HOTPLUG_TEXT_SIZE];
};

// The header points at the address, vector and buffer of the same object, so it is filled in place
// in g_rx; a copy would still point into the original.
struct Receiver {
  int fd = -1;
  // One byte more than is received, so there is room for a terminator.
  char buffer[KVO_HOTPLUG_TEXT_SIZE + 1];
  sockaddr_nl address{};
  iovec vector{};
  msghdr header{};
  pollfd poll_fd{};
};

Receiver g_rx;
Slot g_slots[KVO_HOTPLUG_SLOTS];
Lun g_luns[5];
// The state of the latest event: reset by the filter, set by the filter or the parse, and 0 when
// nothing was recognised.
int32_t g_state = 0;
int32_t g_last_applied = 0;
int32_t g_online = 0;
// The last event text that passed the filter's list, kept to notice a repeat.
char g_last_text[KVO_HOTPLUG_TEXT_SIZE];
kvo_hotplug_callback_t g_callback = nullptr;
int32_t g_code = 0, g_code_saved = 0;

// Slot 0 means no slot, so the first array element stays unused.
bool valid_slot(int32_t s) { return s >= 1 && s < KVO_HOTPLUG_SLOTS; }

// Zeroes the field first, so the text is terminated even when cut to the field's size less one; a
// null text just clears it. Taking the array by reference keeps sizeof at the full field.
void copy_text(char (&field)[KVO_HOTPLUG_TEXT_SIZE], const char* text) {
  std::memset(field, 0, sizeof field);
  if (text) std::memcpy(field, text, strnlen(text, sizeof field - 1));
}

bool contains(const char* text, const char* what) { return std::strstr(text, what) != nullptr; }

// Goes through the setter so that the callback hears of it.
void detach(int32_t slot) { kvo_hotplug_slot_set_attached(slot, 0); }

// Empties the gadget's logical unit that serves a slot's device.
void release_lun(int32_t slot, bool sd) {
  // Needs the slot's path, so it must run before the path is cleared; a path that matches no unit
  // gives 5 and ends here.
  const int32_t lun = kvo_hotplug_lun_of_path(g_slots[slot].path);
  if (lun < 1 || lun > 4) return;
  char file[128];
  std::snprintf(file, sizeof file, "/sys/devices/platform/dwc_otg.0/gadget/gadget-lun%d/file", lun);
  if (FILE* f = std::fopen(kvo::platform::path(file).c_str(), "w")) {
    std::fputs("\n", f);
    std::fclose(f);
  } else {
    std::printf("[kvo_hotplug] %s not written\n", file);
  }
  std::printf("disattach primary lun\n\t%s \n", file);
  std::printf(sd ? "disattach primary SD lun : %d\n" : "disattach primary SATA lun : %d\n", lun);
  g_luns[lun].in_use = 0;
}

// Undoes the arrival still held in g_state when its event comes again. State 30 gives slot 13, 37
// gives 20 and 41 gives 3; the other states release nothing. A logical unit is emptied only for
// the ahci and mmc slots, and only while the gadget is online.
void release_by_state() {
  int32_t slot = 0;
  if (g_state == 30)
    slot = 13;
  else if (g_state >= 36 && g_state <= 38)
    slot = g_state - 17;
  else if (g_state >= 39 && g_state <= 44)
    slot = g_state - 38;
  if (!slot) return;
  detach(slot);
  if ((slot >= 19 || slot <= 6) && g_online == KVO_HOTPLUG_STATE_ONLINE)
    release_lun(slot, slot >= 19);
  kvo_hotplug_slot_clear_path(slot);
  kvo_hotplug_slot_clear_remove_event(slot);
}

// The partition number 1..6 of "sd<x><n>" in a text with x among `disks`.
int partition_of(const std::string& text, const char* disks) {
  // In "add@/block/sda/sda1" the first "sd" is followed by "a/" and is passed over, and the second
  // gives 1. The whole disk's "add@/block/sda" ends too early and gives 0.
  for (size_t at = text.find("sd"); at != std::string::npos; at = text.find("sd", at + 1)) {
    if (at + 3 >= text.size()) break;
    const char disk = text[at + 2], part = text[at + 3];
    // The test for a nonzero disk is needed because strchr also finds the terminating NUL.
    if (disk && std::strchr(disks, disk) && part >= '1' && part <= '6') return part - '0';
  }
  return 0;
}

// Reads at most 128 bytes of a sysfs file under the root, terminated.
bool read_sysfs(const std::string& system_path, char (&out)[129]) {
  std::memset(out, 0, sizeof out);
  FILE* f = std::fopen(kvo::platform::path(system_path).c_str(), "rb");
  if (!f) return false;
  const size_t n = std::fread(out, 1, 128, f);
  out[n] = 0;
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" {

// Returns the socket, or 0 on failure. The receiver is reset without closing an earlier socket, so
// call kvo_hotplug_close before a second init.
int kvo_hotplug_interrupt_process_init(void) {
  g_rx = Receiver{};
  g_rx.fd = ::socket(AF_NETLINK, SOCK_RAW, NETLINK_KOBJECT_UEVENT);
  if (g_rx.fd < 0) {
    std::printf("[%s%d] hot plug socket open   : Error \n", "kvo_hotplug_interrupt_process_init",
                __LINE__);
    g_rx.fd = -1;
    return 0;
  }
  g_rx.address.nl_family = AF_NETLINK;
  g_rx.address.nl_pid = 0;
  // This is a bit mask: 17 is 16 + 1, which joins multicast groups 1 and 5.
  g_rx.address.nl_groups = 17;
  if (::bind(g_rx.fd, reinterpret_cast<sockaddr*>(&g_rx.address), sizeof g_rx.address) != 0) {
    std::printf("[%s%d] hot plug socket bind  : Error \n", "kvo_hotplug_interrupt_process_init",
                __LINE__);
    ::close(g_rx.fd);
    g_rx.fd = -1;
    return 0;
  }
  g_rx.vector.iov_base = g_rx.buffer;
  g_rx.vector.iov_len = KVO_HOTPLUG_TEXT_SIZE;
  g_rx.header.msg_name = &g_rx.address;
  g_rx.header.msg_namelen = sizeof g_rx.address;
  g_rx.header.msg_iov = &g_rx.vector;
  g_rx.header.msg_iovlen = 1;
  g_rx.poll_fd.fd = g_rx.fd;
  g_rx.poll_fd.events = POLLIN;
  return g_rx.fd;
}

// Returns 2 for a removal or offline, 1 for an arrival or online and 0 for nothing of interest.
// The filter must run first, since it resets g_state, and the state is applied only after the
// parse has filled the slot.
int kvo_hotplug_handle_text(const char* text, size_t length) {
  if (!kvo_hotplug_usb_gadget_lun_set(text)) return 0;
  if (g_state != KVO_HOTPLUG_STATE_OFFLINE && g_state != KVO_HOTPLUG_STATE_ONLINE)
    kvo_hotplug_uevent_parse(text, length);
  kvo_hotplug_apply_state(g_state);
  g_last_applied = g_state;
  if ((g_state >= 1 && g_state <= 21) || g_state == KVO_HOTPLUG_STATE_OFFLINE) return 2;
  if ((g_state >= 24 && g_state <= 44) || g_state == KVO_HOTPLUG_STATE_ONLINE) return 1;
  return 0;
}

int kvo_hotplug_uevent_poll(void) {
  if (g_rx.fd < 0) return 0;
  // Waits at most 100 ms, so a caller's loop regains control when no event comes.
  if (::poll(&g_rx.poll_fd, 1, 100) <= 0) return 0;
  const ssize_t n = ::recvmsg(g_rx.fd, &g_rx.header, 0);
  if (n <= 0) return 0;
  // A uevent is NUL-separated text; the first 1024 bytes are used, terminated.
  g_rx.buffer[static_cast<size_t>(n) < KVO_HOTPLUG_TEXT_SIZE ? n : KVO_HOTPLUG_TEXT_SIZE - 1] = 0;
  // The length ends at the first NUL, so only the leading "add@..." or "remove@..." string is
  // handled; the parse reads the device's other details from sysfs.
  return kvo_hotplug_handle_text(g_rx.buffer, std::strlen(g_rx.buffer));
}

// Returns 1 when the event should be handled further, with g_state set for online and offline and
// 0 for a block device that the parse must still place.
int kvo_hotplug_usb_gadget_lun_set(const char* text) {
  if (!text) return 0;
  // An exact match with a stored mmc removal returns before the ignore list and leaves g_last_text
  // alone.
  for (int32_t s = 19; s <= 21; ++s)
    if (g_slots[s].remove_event[0] && std::strcmp(text, g_slots[s].remove_event) == 0) {
      g_state = 0;  // the parse finds the slot
      return 1;
    }
  static const char* const kIgnored[] = {"add@/bus",
                                         "add@/class",
                                         "add@/devices",
                                         "add@/block/loop",
                                         "add@/block/ram",
                                         "add@/block/ndda",
                                         "remove@/bus",
                                         "remove@/class",
                                         "remove@/devices",
                                         "add@/block/mtd",
                                         "change@/class/power_supply"};
  for (const char* ignored : kIgnored)
    if (contains(text, ignored)) return 0;
  // Must come before g_state is reset, because the release works from the previous event's state.
  if (g_last_text[0] && contains(text, g_last_text)) release_by_state();
  g_state = 0;
  if (contains(text, "online@"))
    g_state = KVO_HOTPLUG_STATE_ONLINE;
  else if (contains(text, "offline@"))
    g_state = KVO_HOTPLUG_STATE_OFFLINE;
  else if (!contains(text, "add@/block") && !contains(text, "remove@/block"))
    return 0;
  copy_text(g_last_text, text);
  return 1;
}

void kvo_hotplug_uevent_parse(const char* text, size_t length) {
  if (!text) return;
  const std::string event(text, strnlen(text, std::min<size_t>(length, KVO_HOTPLUG_TEXT_SIZE)));
  // The components of the event's path, each a block of its own.
  char* parts[128];
  int count = 0;
  for (size_t start = 0; start <= event.size() && count < 128;) {
    const size_t end = std::min(event.find('/', start), event.size());
    const size_t n = end - start;
    if (auto* p = static_cast<char*>(KVO_malloc(n + 1))) {
      std::memcpy(p, event.data() + start, n);
      p[n] = 0;
      parts[count++] = p;
    }
    start = end + 1;
  }
  const bool add = event.rfind("add@", 0) == 0, remove = event.rfind("remove@", 0) == 0;
  // "add@/block/sda/sda1" gives the path "/block/sda/sda1", the device "/sys/block/sda/sda1" and
  // the removal text "remove@/block/sda/sda1".
  const std::string path = add ? event.substr(4) : remove ? event.substr(7) : std::string();
  const std::string device = "/sys" + path;
  const std::string removal = "remove@" + path;
  // A longer text would be cut when stored in the slot and would then never equal the removal's
  // path.
  if ((add || remove) &&
      (device.size() >= KVO_HOTPLUG_TEXT_SIZE || removal.size() >= KVO_HOTPLUG_TEXT_SIZE)) {
    std::printf("[kvo_hotplug_uevent_parse] path too long, event ignored\n");
  } else if (add) {
    char content[129];
    if (read_sysfs(device + "/uevent", content)) {
      // The controller's name may stand in the event or in the device's uevent file, so both are
      // searched as one text.
      const std::string seen = event + "\n" + content;
      int32_t state = 0, slot = 0;
      bool sd = false;
      // The first controller name found decides, even when no partition is then recognised and the
      // slot stays 0.
      if (seen.find("dwc_otg.0") != std::string::npos) {
        if (int k = partition_of(event, "abc")) state = 23 + k, slot = 6 + k;
      } else if (seen.find("ehci") != std::string::npos) {
        // For "sdb2" k is 2, giving state 31 and slot 14. The letter only has to be in the list;
        // it does not affect the slot.
        if (int k = partition_of(event, "abc")) state = 29 + k, slot = 12 + k;
      } else if (seen.find("mmc") != std::string::npos) {
        for (int h = 0; h < 3 && !slot; ++h)
          if (seen.find("mmc" + std::to_string(h)) != std::string::npos)
            state = 36 + h, slot = 19 + h, sd = true;
      } else if (seen.find("ahci") != std::string::npos) {
        if (int k = partition_of(event, "abcde")) state = 38 + k, slot = k;
      }
      if (slot) {
        // Set only for a recognised slot; otherwise g_state stays 0 and applying it does nothing.
        g_state = state;
        kvo_hotplug_slot_set_path(slot, device.c_str());
        if (sd) kvo_hotplug_slot_set_remove_event(slot, removal.c_str());
      }
    }
  } else if (remove) {
    static const int32_t kOrder[] = {19, 20, 21, 7,  8, 9, 10, 11, 12, 13, 14,
                                     15, 16, 17, 18, 1, 2, 3,  4,  5,  6};
    // A removal is matched by the path stored at arrival, and the first equal slot in this order
    // wins.
    for (int32_t s : kOrder) {
      if (!g_slots[s].path[0] || device != g_slots[s].path) continue;
      // Slot 19 gives state 13, slot 7 gives 1 and slot 1 gives 16: the reverse of
      // kvo_hotplug_slot_of_state.
      g_state = s >= 19 ? s - 6 : s >= 7 ? s - 6 : s + 15;
      break;
    }
  }
  for (int i = 0; i < count; ++i) KVO_free(parts[i]);
}

// Removals and arrivals of one device meet in one slot: states 18 and 41 both give 3. States
// outside the four ranges give 0.
int32_t kvo_hotplug_slot_of_state(int32_t state) {
  if (state >= 1 && state <= 15) return state + 6;
  if (state >= 16 && state <= 21) return state - 15;
  if (state >= 24 && state <= 38) return state - 17;
  if (state >= 39 && state <= 44) return state - 38;
  return 0;
}

void kvo_hotplug_apply_state(int32_t state) {
  if (state == KVO_HOTPLUG_STATE_OFFLINE || state == KVO_HOTPLUG_STATE_ONLINE) {
    g_online = state;
    return;
  }
  const int32_t slot = kvo_hotplug_slot_of_state(state);
  if (!slot) return;
  if (state <= 21) {
    // The callback runs inside the detach, before the path is cleared, so it can still read which
    // device left.
    detach(slot);
    kvo_hotplug_slot_clear_path(slot);
    if (slot >= 19) kvo_hotplug_slot_clear_remove_event(slot);
  } else {
    // The parse has stored the path already, so the callback can read it.
    kvo_hotplug_slot_set_attached(slot, 1);
  }
}

void kvo_hotplug_close(void) {
  if (g_rx.fd >= 0) ::close(g_rx.fd);
  g_rx.fd = -1;
}

// Empties the slots without calling the callback. A null argument keeps the callback set before,
// and the logical units and the states are untouched.
void kvo_hotplug_reset(kvo_hotplug_callback_t callback) {
  std::memset(g_slots, 0, sizeof g_slots);
  if (callback) g_callback = callback;
}

int32_t kvo_hotplug_get_state(void) { return g_state; }
int32_t kvo_hotplug_get_last_applied_state(void) { return g_last_applied; }

int32_t kvo_hotplug_slot_get_flag(int32_t slot) {
  return valid_slot(slot) ? g_slots[slot].flag : 0;
}
void kvo_hotplug_slot_set_flag(int32_t slot, int32_t flag) {
  if (valid_slot(slot)) g_slots[slot].flag = flag;
}
int32_t kvo_hotplug_slot_get_attached(int32_t slot) {
  return valid_slot(slot) ? g_slots[slot].attached : 0;
}
void kvo_hotplug_slot_set_attached(int32_t slot, int32_t attached) {
  if (!valid_slot(slot)) return;
  g_slots[slot].attached = attached;
  // Called in the caller's thread on every set, even when the value did not change.
  if (g_callback) g_callback(slot, attached);
}
// Points into the slot itself, so a later set or clear changes the text under the caller; an
// invalid slot gives an empty string.
const char* kvo_hotplug_slot_get_path(int32_t slot) {
  return valid_slot(slot) ? g_slots[slot].path : "";
}
void kvo_hotplug_slot_set_path(int32_t slot, const char* path) {
  if (valid_slot(slot)) copy_text(g_slots[slot].path, path);
}
void kvo_hotplug_slot_clear_path(int32_t slot) {
  if (valid_slot(slot)) copy_text(g_slots[slot].path, nullptr);
}
const char* kvo_hotplug_slot_get_remove_event(int32_t slot) {
  return valid_slot(slot) ? g_slots[slot].remove_event : "";
}
void kvo_hotplug_slot_set_remove_event(int32_t slot, const char* text) {
  if (valid_slot(slot)) copy_text(g_slots[slot].remove_event, text);
}
void kvo_hotplug_slot_clear_remove_event(int32_t slot) {
  if (valid_slot(slot)) copy_text(g_slots[slot].remove_event, nullptr);
}

// Searches units 1 to 4, not 0, and returns 5 for no match. Units without a file text are skipped
// because strstr finds an empty string in any text.
int32_t kvo_hotplug_lun_of_path(const char* text) {
  if (!text) return 5;
  for (int32_t i = 1; i <= 4; ++i)
    if (g_luns[i].file[0] && contains(text, g_luns[i].file)) return i;
  return 5;
}
void kvo_hotplug_lun_set_in_use(int32_t lun, int32_t in_use) {
  if (lun >= 0 && lun <= 4) g_luns[lun].in_use = in_use;
}
int32_t kvo_hotplug_lun_get_in_use(int32_t lun) {
  return lun >= 0 && lun <= 4 ? g_luns[lun].in_use : 0;
}
void kvo_hotplug_lun_set_file(int32_t lun, const char* text) {
  if (lun >= 0 && lun <= 4) copy_text(g_luns[lun].file, text);
}
int32_t kvo_hotplug_lun_count(void) {
  int32_t n = 0;
  while (n <= 4 && g_luns[n].in_use) ++n;
  // Counts the units in use up to the first free one and adds 1: none gives 1, units 0 and 1 give
  // 3, all five give 6.
  return n + 1;
}

int32_t kvo_hotplug_get_online_state(void) { return g_online; }
void kvo_hotplug_set_online_state(int32_t state) { g_online = state; }

int kvo_hotplug_udev_trigger(void) { return kvo_sys_udevadm_trigger(nullptr); }

namespace {
// For n = 4, /dev/ndda4 is mounted on /nand4. The unmount's result is not looked at; the mount's
// is returned.
int remount_nand(int n) {
  char target[16], source[16];
  std::snprintf(target, sizeof target, "/nand%d", n);
  std::snprintf(source, sizeof source, "/dev/ndda%d", n);
  ::sync();
  std::printf("system(umount %s)\n", target);
  kvo_sys_umount(target);
  return kvo_sys_mount(source, target, "vfat", MS_NOATIME, "utf8");
}
}  // namespace

int kvo_hotplug_remount_nand4(void) { return remount_nand(4); }
int kvo_hotplug_remount_nand3(void) { return remount_nand(3); }
int kvo_hotplug_remount_nand2(void) { return remount_nand(2); }
int kvo_hotplug_remount_nand1(void) { return remount_nand(1); }

void kvo_hotplug_event_code_set(int32_t code) { g_code = code; }
int32_t kvo_hotplug_event_code_get(void) { return g_code; }
void kvo_hotplug_event_code_saved_set(int32_t code) { g_code_saved = code; }
int32_t kvo_hotplug_event_code_saved_get(void) { return g_code_saved; }
// Also saves the code, overwriting the saved one even when the result is 0. The results 2 and 1
// mean the same as in kvo_hotplug_handle_text.
int32_t kvo_hotplug_event_code_classify(int32_t code) {
  g_code_saved = code;
  if ((code >= 1 && code <= 21) || code == 23) return 2;
  if ((code >= 24 && code <= 44) || code == 46) return 1;
  return 0;
}
void kvo_hotplug_event_code_clear(void) { g_code = 0; }
int32_t kvo_hotplug_event_code_to_slot(int32_t code) {
  if (code >= 1 && code <= 15) return code + 6;
  if (code >= 24 && code <= 38) return code - 17;
  if (code == 16 || code == 39) return 1;
  if (code == 17 || code == 40) return 2;
  if (code == 23 || code == 46) return 25;
  return code - 1;
}

}  // extern "C"
