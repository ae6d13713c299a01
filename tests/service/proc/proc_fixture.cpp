/*
 * Keeps the process layer's notifications in one list for the whole test program and builds the
 * sample channel record that tests pass to a set. The mutex lets notes arrive on one thread while
 * another takes them. A test installs the recorder, runs a step, then takes the notes, which
 * empties the list for the next step.
 */
#include "tests/service/proc/proc_fixture.h"

#include <mutex>

namespace proctest {
namespace {

std::mutex g_mutex;
std::vector<Note> g_notes;

int record(int code, const int32_t words[4], const ServiceTimeInfo* time) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Note n{code, {words[0], words[1], words[2], words[3]}};
  // A time replaces all four words, yet words is read before this and must not be null.
  if (time != nullptr) n.words = {time->year, time->month, time->day, time->hour};
  g_notes.push_back(n);
  return 0;
}

}  // namespace

std::vector<Note> take_notes() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<Note> out;
  out.swap(g_notes);
  return out;
}

std::vector<Note> notes_of(const std::vector<Note>& notes, int code) {
  std::vector<Note> out;
  for (const Note& n : notes)
    if (n.code == code) out.push_back(n);
  return out;
}

void install_recorder() {
  // Notes left by an earlier test would otherwise count in this one.
  take_notes();
  KVOPvLProc_SetNotify(record);
}

ProcSetRecord two_service_record(int show_index) {
  // Fields not set below stay 0, among them force and track: the first audio entry plays, and
  // repeating the set with the other index only switches.
  ProcSetRecord r{};
  r.channel = 27;
  r.main_audio_count = 2;
  r.main_audio_pids[0] = 0x110;
  r.main_audio_pids[1] = 0x111;
  r.main_audio_pids[2] = r.main_audio_pids[3] = 0x1FFF;
  r.main_audio_types[0] = r.main_audio_types[1] = 15;
  r.main_video_pid = 0x100;
  r.main_video_type = 2;
  r.sub_audio_count = 1;
  r.sub_audio_pids[0] = 0x183;
  r.sub_audio_pids[1] = r.sub_audio_pids[2] = r.sub_audio_pids[3] = 0x1FFF;
  r.sub_audio_types[0] = 17;
  r.sub_video_pid = 0x181;
  r.sub_video_type = 27;
  r.main_pcr_pid = 0x1FF;
  r.sub_pcr_pid = 0x18F;
  r.main_caption_pid = 0x130;
  r.main_superimpose_pid = 0xFFFF;
  r.sub_caption_pid = 0x187;
  r.sub_superimpose_pid = 0xFFFF;
  r.main_service_id = 100;
  r.main_pmt_pid = 0x1F0;
  r.sub_service_id = 200;
  r.sub_pmt_pid = 0x1FC8;
  r.main_service_type = 1;
  r.sub_service_type = 0xC0;
  r.network_id = 0x7FE0;
  r.show_index = show_index;
  r.caption_view[0] = 960;
  r.caption_view[1] = 540;
  r.caption_view[2] = 1920;
  r.caption_view[3] = 1080;
  return r;
}

}  // namespace proctest

namespace proctest {
void play_without_set(const ProcSetRecord& record) { KVOPvLProc_LoadForTest(&record); }
}  // namespace proctest
