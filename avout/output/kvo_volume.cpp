/*
 * Turns volume, mute and output-enable requests into ALSA mixer writes on numid 1 and a level on
 * an optional mute pin. Entry points that touch the shared state take the mutex once and then call
 * the helpers ending in _locked, which expect it held. The mutex is not recursive, so those
 * helpers must not call a locking entry point. The plain mixer functions use neither state nor
 * lock and open the control device anew on each call.
 */
#include "avout/output/kvo_volume.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "avout/output/kvo_gpio.h"

namespace {

constexpr const char* kControl = "default";
constexpr unsigned kMaxChannels = 128;

struct State {
  int volume = 50;
  int mute = 0;
  int output_enable = 1;
  // The pin is driven only when this is above 0; -1 stands until one is configured.
  int pin = -1;
  // Above 0 a high level mutes, otherwise a low level does.
  int polarity = 1;
};

std::mutex g_mutex;  // every value change and the mixer write that follows it
State g_state;

// Volumes 1 to 100 become 156 to 255, and anything else, 0 included, becomes 0: volume 50 gives
// 205.
int mapped(int v) { return (v >= 1 && v <= 100) ? v + 155 : 0; }

int drive_pin_locked(int mute) {
  if (g_state.pin <= 0) return g_state.pin;
  // Exporting an already exported pin fails, so this result is not used; the value write alone
  // decides what is returned.
  gpio_export(g_state.pin);
  gpio_set_dir(g_state.pin, 1);
  int level = mute ? (g_state.polarity > 0 ? 1 : 0) : (g_state.polarity > 0 ? 0 : 1);
  return gpio_set_value(g_state.pin, level);
}

// Touches the mixer but neither the stored mute nor the pin. Unmuting while the output is disabled
// writes nothing, so the mixer stays silent until the output is enabled.
void apply_mute_locked(int on) {
  if (on)
    KVO_Write_Mixer_Value(0, 1);
  else if (g_state.output_enable)
    KVO_Write_Mixer_Value(mapped(g_state.volume), 1);
}

void set_mute_locked(int on) {
  g_state.mute = on;
  apply_mute_locked(on);
  drive_pin_locked(on);
}

}  // namespace

extern "C" {

int KVO_Volume_To_Mixer_Value(int volume) { return mapped(volume); }

int KVO_Write_Mixer_Value(int value, int numid) {
  snd_ctl_t* ctl = nullptr;
  int err = snd_ctl_open(&ctl, kControl, 0);
  if (err < 0) return err;
  snd_ctl_elem_id_t* id;
  snd_ctl_elem_info_t* info;
  snd_ctl_elem_value_t* val;
  // The alloca macros place these records on the stack, zeroed, so no return path has to free
  // them.
  snd_ctl_elem_id_alloca(&id);
  snd_ctl_elem_info_alloca(&info);
  snd_ctl_elem_value_alloca(&val);
  snd_ctl_elem_id_set_numid(id, static_cast<unsigned>(numid));
  snd_ctl_elem_info_set_id(info, id);
  err = snd_ctl_elem_info(ctl, info);
  if (err >= 0) {
    // The lookup went by numid alone; copying the id back from the info gives the value record the
    // complete element id.
    snd_ctl_elem_info_get_id(info, id);
    snd_ctl_elem_value_set_id(val, id);
    unsigned count = snd_ctl_elem_info_get_count(info);
    // An ALSA element value holds 128 integers, so a larger count would index past its array.
    if (count > kMaxChannels) count = kMaxChannels;
    bool integer = snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_INTEGER;
    for (unsigned i = 0; i < count; ++i)
      snd_ctl_elem_value_set_integer(val, i, integer ? value : 0);
    err = snd_ctl_elem_write(ctl, val);
    if (err > 0) err = 0;  // "changed"
  }
  snd_ctl_close(ctl);
  return err;
}

int KVO_Find_Volume_Control(void) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "plug:kvo", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    std::printf("Error opening PCM device %s\n", "plug:kvo");
    return -1;
  }
  snd_pcm_close(pcm);
  snd_hctl_t* hctl = nullptr;
  int err = snd_hctl_open(&hctl, kControl, 0);
  if (err < 0) {
    std::printf("Control %s open error: %s", kControl, snd_strerror(err));
    return err;
  }
  // The element list is empty until it is loaded, so the walk below depends on this call.
  err = snd_hctl_load(hctl);
  if (err < 0) {
    std::printf("Control %s local error: %s\n", kControl, snd_strerror(err));
    snd_hctl_close(hctl);
    return err;
  }
  snd_ctl_elem_id_t* id;
  snd_ctl_elem_info_t* info;
  snd_ctl_elem_id_alloca(&id);
  snd_ctl_elem_info_alloca(&info);
  int numid = -1;
  for (snd_hctl_elem_t* e = snd_hctl_first_elem(hctl); e; e = snd_hctl_elem_next(e)) {
    err = snd_hctl_elem_info(e, info);
    if (err < 0) {
      std::printf("Control %s snd_hctl_elem_info error: %s\n", kControl, snd_strerror(err));
      snd_hctl_close(hctl);
      return err;
    }
    snd_hctl_elem_get_id(e, id);
    if (std::strcmp(snd_ctl_elem_id_get_name(id), "kvovol") == 0) {
      numid = static_cast<int>(snd_ctl_elem_id_get_numid(id));
      break;
    }
  }
  snd_hctl_close(hctl);
  if (numid < 0) {
    std::printf("kvovol control parameter numid search error!!");
    return -1;
  }
  return numid;
}

int KVO_Set_Volume_Control(int value) {
  int numid = KVO_Find_Volume_Control();
  if (numid < 0) return numid;
  return KVO_Write_Mixer_Value(value, numid);
}

int KVO_Write_Mixer_Pair(int value) {
  int err = KVO_Write_Mixer_Value(value, 1);
  // The second write is made even if the first failed; the first error takes precedence in the
  // result.
  int err2 = KVO_Write_Mixer_Value(value, 17);
  return err < 0 ? err : err2;
}

void KVO_Set_Mute_Switch(int on) {
  snd_ctl_t* ctl = nullptr;
  if (snd_ctl_open(&ctl, kControl, 0) < 0) return;
  snd_ctl_elem_value_t* val;
  snd_ctl_elem_value_alloca(&val);
  snd_ctl_elem_value_set_interface(val, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_value_set_name(val, "Mute");
  snd_ctl_elem_value_set_boolean(val, 0, on ? 1 : 0);
  snd_ctl_elem_write(ctl, val);
  snd_ctl_close(ctl);
}

void KVO_Ramp_Volume(int target) {
  // Clamping keeps the target inside the mixer range, so the loop is certain to reach it.
  target = target < 0 ? 0 : (target > 255 ? 255 : target);
  std::lock_guard<std::mutex> lock(g_mutex);
  int v = mapped(g_state.volume);
  KVO_Write_Mixer_Value(v, 1);
  while (v != target) {
    // The last downward step is cut to land on the target: 205 to 200 goes 203, 201, 200.
    v = v < target ? v + 1 : (v - 2 < target ? target : v - 2);
    KVO_Write_Mixer_Value(v, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(1));
  }
}

void KVO_Init_Volume(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state.mute = 0;
  g_state.output_enable = 1;
  g_state.volume = 50;
  KVO_Write_Mixer_Value(mapped(50), 1);
}

void KVO_Init_Mute_GPIO(int pin, int polarity) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state.pin = pin;
  g_state.polarity = polarity;
  std::printf("[%s] port(%d) polarity(%d) \n", "KVO_Init_Mute_GPIO", pin, polarity);
}

void KVO_Set_Volume(int volume) {
  // The cast turns a negative volume into a huge number, so one comparison rejects both -1 and
  // 101.
  if (static_cast<unsigned>(volume) > 100) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Stored even while the output is disabled, so the next enable applies the newest volume.
  g_state.volume = volume;
  if (!g_state.output_enable) return;
  // Changing the volume while muted also lifts the mute, which writes the new volume to the mixer
  // and releases the pin.
  if (g_state.mute)
    set_mute_locked(0);
  else
    KVO_Write_Mixer_Value(mapped(volume), 1);
}

void KVO_Set_Mute(int on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  set_mute_locked(on);
}

void KVO_Apply_Mute(int on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  apply_mute_locked(on);
}

void KVO_Set_Output_Enable(int on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state.output_enable = on;
  if (!on) {
    drive_pin_locked(1);
    // Enabling while the user mute is on changes neither pin nor mixer, so the output stays
    // silent.
    KVO_Write_Mixer_Value(0, 1);
  } else if (!g_state.mute) {
    drive_pin_locked(0);
    KVO_Write_Mixer_Value(mapped(g_state.volume), 1);
  }
}

int KVO_Drive_Mute_GPIO(int mute) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return drive_pin_locked(mute);
}

int KVO_Get_Volume(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state.volume;
}

int KVO_Get_Mute(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state.mute;
}

int KVO_Get_Output_Enable(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state.output_enable;
}

}  // extern "C"
