// Clock control: reads and changes the system-on-chip's clocks through the
// clock-controller device "/dev/kvo-ioctl-ckc". Each operation opens the
// device, exchanges one ClockControlMessage per request and closes it again.
//
// Frequencies are in units of 100 Hz (6000000 is 600 MHz). The setters return
// 0, or -1 after their message when the index is out of range, the device
// cannot be opened or a request fails.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_CKC_DEVICE "/dev/kvo-ioctl-ckc"
#define KVO_CKC_WORDS 110

// The argument of every request: 110 little-endian 32-bit words.
typedef struct ClockControlMessage {
  uint32_t word[KVO_CKC_WORDS];
} ClockControlMessage;

// Request numbers.
#define KVO_CKC_SET_PERI_CLOCK 0xF700
#define KVO_CKC_GET_PERI_CLOCK 0xF701
#define KVO_CKC_SET_IOBUS 0xF702
#define KVO_CKC_GET_IOBUS 0xF703
#define KVO_CKC_GET_CPU_CLOCK 0xF707
#define KVO_CKC_GET_MEMBUS_CLOCK 0xF708
#define KVO_CKC_GET_BUS_CLOCK 0xF70C
#define KVO_CKC_SET_CPU_CLOCK 0xF70F
#define KVO_CKC_SET_MEMBUS_CLOCK 0xF710
#define KVO_CKC_SET_BUS_CLOCK 0xF711
#define KVO_CKC_SET_DDI_CFG 0xF713
#define KVO_CKC_GET_DDI_CFG 0xF714
#define KVO_CKC_SET_DDI_BIT 0xF715
#define KVO_CKC_SET_VBUS_CFG 0xF718
#define KVO_CKC_GET_VBUS_CFG 0xF719
#define KVO_CKC_SET_VBUS_VALUE 0xF71A

// Word positions in the message.
enum {
  KVO_CKC_W_IOBUS_ID = 1,
  KVO_CKC_W_PERI_ID = 2,
  KVO_CKC_W_PERI_ENABLE = 3,
  KVO_CKC_W_PERI_FIELD = 4,
  KVO_CKC_W_PERI_FREQ = 5,
  KVO_CKC_W_CPU_SET = 11,
  KVO_CKC_W_MEMBUS_SET = 12,
  KVO_CKC_W_VALUE = 13,
  KVO_CKC_W_BUS_SELECT = 18,
  KVO_CKC_W_BUS_SET = 21,
  KVO_CKC_W_DDI_ID = 22,
  KVO_CKC_W_DDI_MASK = 23,
  KVO_CKC_W_VBUS_ID = 27,
  KVO_CKC_W_MEMBUS_GET = 28,
  KVO_CKC_W_CPU_GET = 30,
  KVO_CKC_W_PERI_GET = 31,
  KVO_CKC_W_STATE = 62,
  KVO_CKC_W_VBUS_STATE = 64,
  KVO_CKC_W_BUS_GET = 65,
};

// Bus kinds: 1 graphics, 2 video, 3 codec, 4 DDI, 5 SMU, 6 I/O.
// kind 0: the CPU step (1..41) of the current CPU clock; kinds 1..6: the bus
// step (1..31); 0 when the clock is not in the table; -1 on a device failure.
int KVO_CKC_GetClockStep(int kind);
int KVO_CKC_SetBusClock(int step, int kind);  // step 1..30 (low byte of the value)
int KVO_CKC_SetMemBusClock(int entry);        // entry 0..42 (low byte)
int KVO_CKC_SetCPUClock(int entry);           // entry 0..74
int KVO_CKC_SetVBusValue(int index, int value);
int KVO_CKC_SetVBusCfg(int index, int value);
int KVO_CKC_EnableIOBus(int index);
int KVO_CKC_DisableIOBus(int index);
int KVO_CKC_SetPeriClock(int index);
int KVO_CKC_SetPeriClockEnable(int index);
int KVO_CKC_SetDDIBit(int index);
int KVO_CKC_SetDDICfg(int index, int value);
int KVO_CKC_GetBusStepFreq(int step);  // step 1..21, else 0

// The selector written for a bus kind (0 for an unknown kind).
int KVO_CKC_BusSelector(int kind);

#ifdef __cplusplus
}
static_assert(sizeof(ClockControlMessage) == 440, "the device's request record is 440 bytes");
#endif
