// Shared pieces of the process-layer tests: a notification recorder and a
// playing state of one channel with a full-seg and a one-seg service.
#pragma once

#include <array>
#include <vector>

#include "service/proc/kvo_pvl_proc.h"

namespace proctest {

struct Note {
  int code;
  std::array<int32_t, 4> words;
};

// Notifications recorded since the last take.
std::vector<Note> take_notes();
std::vector<Note> notes_of(const std::vector<Note>& notes, int code);
void install_recorder();

// A full-seg service (100, PMT 0x1F0) and its one-seg partner (200, PMT
// 0x1FC8) of channel 27, both with audio and video.
ProcSetRecord two_service_record(int show_index);
// Puts the state into "playing" that record without running a set.
void play_without_set(const ProcSetRecord& record);

}  // namespace proctest
