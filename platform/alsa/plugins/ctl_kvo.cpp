// ALSA control plug-in "kvo": the system's mixer controls, kept in the mixer
// file (see mixer_file.h) so that every process sees one mixer.
//   ctl.NAME { type kvo  mixer "/path/to/mixer" }
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cstring>
#include <string>

#include "platform/alsa/plugins/mixer_file.h"

namespace {

// State of one open control handle. alsa-lib works on ext, and the callbacks get back here through
// private_data, so both must live until ctl_close(). Only the path is kept, no values: they are
// read from the file each time.
struct KvoCtl {
  snd_ctl_ext_t ext{};
  std::string mixer;
};

// A numid without a name of its own gets a made-up one, such as "Reserved 5" for 5. ctl_list() and
// ctl_find() both use it, so a listed name can be found again.
std::string element_name(int numid) {
  kvo::alsa::Control c = kvo::alsa::control(numid);
  return c.name ? c.name : "Reserved " + std::to_string(numid);
}

void ctl_close(snd_ctl_ext_t* ext) { delete static_cast<KvoCtl*>(ext->private_data); }

int ctl_count(snd_ctl_ext_t*) { return kvo::alsa::kControls; }

int ctl_list(snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id) {
  snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(id, element_name(static_cast<int>(offset) + 1).c_str());
  return 0;
}

// A key is numid - 1, the same number as the offset in ctl_list(): numid 17 gives key 16. A numid
// out of range, such as the 0 of an id that holds only a name, leads to the search by name.
snd_ctl_ext_key_t ctl_find(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id) {
  unsigned int numid = snd_ctl_elem_id_get_numid(id);
  if (numid >= 1 && numid <= static_cast<unsigned>(kvo::alsa::kControls)) return numid - 1;
  const char* name = snd_ctl_elem_id_get_name(id);
  for (int n = 1; n <= kvo::alsa::kControls; ++n)
    if (name && element_name(n) == name) return static_cast<snd_ctl_ext_key_t>(n - 1);
  return SND_CTL_EXT_KEY_NOT_FOUND;
}

int ctl_attribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                  unsigned int* count) {
  kvo::alsa::Control c = kvo::alsa::control(static_cast<int>(key) + 1);
  *type = c.integer ? SND_CTL_ELEM_TYPE_INTEGER : SND_CTL_ELEM_TYPE_BOOLEAN;
  *acc = SND_CTL_EXT_ACCESS_READWRITE;
  *count = static_cast<unsigned>(c.channels);
  return 0;
}

// The key is not looked at because both integer controls share one range.
int ctl_integer_info(snd_ctl_ext_t*, snd_ctl_ext_key_t, long* imin, long* imax, long* istep) {
  *imin = 0;
  *imax = kvo::alsa::kVolumeMax;
  *istep = 1;
  return 0;
}

int ctl_read(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
  auto* ctl = static_cast<KvoCtl*>(ext->private_data);
  kvo::alsa::Mixer m = kvo::alsa::read_mixer(ctl->mixer);
  int numid = static_cast<int>(key) + 1;
  for (int ch = 0; ch < kvo::alsa::control(numid).channels; ++ch) value[ch] = m.values[numid][ch];
  return 0;
}

int ctl_write(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
  auto* ctl = static_cast<KvoCtl*>(ext->private_data);
  int numid = static_cast<int>(key) + 1;
  // Has to come before the write, which replaces the values in the file. The comparison below then
  // gives 1 for a change and 0 for none: writing 205, 205 over the default volume returns 0.
  kvo::alsa::Mixer before = kvo::alsa::read_mixer(ctl->mixer);
  if (!kvo::alsa::write_control(ctl->mixer, numid, value, kvo::alsa::control(numid).channels))
    return -EIO;
  for (int ch = 0; ch < kvo::alsa::control(numid).channels; ++ch)
    if (before.values[numid][ch] != value[ch]) return 1;  // changed
  return 0;
}

void ctl_subscribe(snd_ctl_ext_t*, int) {}

// No event is ever reported; a change made by another process shows at the next ctl_read().
int ctl_read_event(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned int*) { return -EAGAIN; }

const snd_ctl_ext_callback_t kCallbacks = [] {
  snd_ctl_ext_callback_t c{};
  c.close = ctl_close;
  c.elem_count = ctl_count;
  c.elem_list = ctl_list;
  c.find_elem = ctl_find;
  c.get_attribute = ctl_attribute;
  c.get_integer_info = ctl_integer_info;
  c.read_integer = ctl_read;
  c.write_integer = ctl_write;
  c.subscribe_events = ctl_subscribe;
  c.read_event = ctl_read_event;
  return c;
}();

}  // namespace

extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(kvo) {
  (void)root;
  const char* mixer = nullptr;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
      continue;
    if (!std::strcmp(id, "mixer")) {
      if (snd_config_get_string(n, &mixer) < 0) return -EINVAL;
      continue;
    }
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (!mixer) {
    SNDERR("kvo: no mixer file");
    return -EINVAL;
  }
  auto* ctl = new KvoCtl;
  // Copies the path, since the string belongs to the configuration node.
  ctl->mixer = mixer;
  ctl->ext.version = SND_CTL_EXT_VERSION;
  ctl->ext.card_idx = 0;
  // ext starts zeroed, so copying at most size - 1 bytes leaves a terminating zero in each field.
  std::strncpy(ctl->ext.id, "kvo", sizeof ctl->ext.id - 1);
  std::strncpy(ctl->ext.driver, "kvo", sizeof ctl->ext.driver - 1);
  std::strncpy(ctl->ext.name, "kvo mixer", sizeof ctl->ext.name - 1);
  std::strncpy(ctl->ext.longname, "kvo stand-in mixer", sizeof ctl->ext.longname - 1);
  std::strncpy(ctl->ext.mixername, "kvo", sizeof ctl->ext.mixername - 1);
  ctl->ext.poll_fd = -1;
  ctl->ext.callback = &kCallbacks;
  ctl->ext.private_data = ctl;
  int err = snd_ctl_ext_create(&ctl->ext, name, mode);
  // On failure the object still belongs to this function; after success ctl_close() deletes it
  // when the handle is closed.
  if (err < 0) {
    delete ctl;
    return err;
  }
  *handlep = ctl->ext.handle;
  return 0;
}

// Exports the version symbol alsa-lib checks on loading; its name must match the open function
// above.
SND_CTL_PLUGIN_SYMBOL(kvo);
