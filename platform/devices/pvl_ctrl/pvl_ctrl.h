// Stand-in for the board-control device "/dev/kvo_pvl_ctrl": tuner power,
// reset and board selection. Each power request takes a pointer to a 32-bit
// chip-group index (0 or 1); the board requests take a pointer to a 32-bit
// board number.
#pragma once

#include <cstdint>

namespace kvo::platform::pvl_ctrl {

constexpr unsigned long kPowerOff = 0xfb01;
constexpr unsigned long kPowerOn = 0xfb02;
constexpr unsigned long kReset = 0xfb03;
constexpr unsigned long kSetBoard = 0xfb04;
constexpr unsigned long kGetBoard = 0xfb05;

// Registers the stand-in (idempotent).
void register_device();

// Board state, shared with the simulated demodulator. Chips start powered.
bool powered(int group);
int32_t board();
// Number of reset requests seen (for tests).
int reset_count();
// Back to the start state.
void reset_state();

// Called on every reset request (the demodulator restarts its chip).
void set_reset_hook(void (*hook)());

}  // namespace kvo::platform::pvl_ctrl
