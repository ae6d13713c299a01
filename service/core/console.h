// The serial console: the UI process thread polls "/dev/console", takes one
// line at a time, finds its command word and posts the command into the local
// command list.
#pragma once

#include <pthread.h>

#include <cstddef>

// 0, or non-zero when the UI process thread could not be started.
int KVO_PVL_VIDIRIZOZ_UI_PROCESS_Init();
int KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit();
// The function that starts the UI process thread (thread, start, argument,
// policy, priority; 0 or an error number): kvo_pvl_thread_create_sched unless
// replaced (tests give one that fails); null restores it.
using KvoUiThreadCreator = int (*)(pthread_t*, void* (*)(void*), void*, int, int);
void KVO_PVL_VIDIRIZOZ_UI_PROCESS_SetThreadCreator(KvoUiThreadCreator create);

void KVO_PVL_VIDIRIZOZ_CUI_Open();
void KVO_PVL_VIDIRIZOZ_CUI_Close();
int KVO_PVL_VIDIRIZOZ_CUI_Poll();
int KVO_PVL_VIDIRIZOZ_CUI_ProcCommand(const char* line);
// The option reader of every console command: the first token containing the
// option, its value written against it ("-i500") or as the next token
// ("-i 500"), decimal with a sign or hexadecimal after "0x". 1 found (the
// value's leading number stored when wanted, 0 when it has none), 0 not.
// The commands check the value's whole text before they post.
int KVO_PVL_VIDIRIZOZ_CUI_GetOption(const char* line, const char* option, int* value);
void KVO_PVL_VIDIRIZOZ_CUI_Help();
// The code of the last command word found (0 none).
int KVO_PVL_VIDIRIZOZ_CUI_LastCode();

// Support library: an option directly followed by its value ("-c5"); read
// by the console's one option reader, so "-c 5" reads the same.
int KVO_CUI_GetOptionAttached(const char* line, const char* option, int* value);
// The text after an option up to the line's end, into out (capacity bytes).
int KVO_CUI_GetString(const char* line, const char* option, char* out, size_t capacity);
// -x -y -w -h: 1 when all four were found, else -1.
int KVO_CUI_GetWindow(const char* line, int* x, int* y, int* w, int* h);
// "off" → 0, "on" → 1; 1 when either was found.
int KVO_CUI_GetOnOff(const char* line, int* value);
// After leading blanks, "mute on" → 1 and "mute off" → 0; anything else -1.
int KVO_CUI_GetMute(const char* line);
// The token after "-f" ("-f name" or "-fname") into out (capacity bytes, cut
// to fit); 1 when one was found, else 0 with out empty.
int KVO_CUI_GetFileToken(const char* line, char* out, size_t capacity);
int KVO_PrintErrorMessage(unsigned code);

// Clock setters: each reads "-c" (decimal, directly after the option or after
// one blank), hands it to the clock control and prints its name and the value.
// Result: the clock control's (0, or -1 when the value is out of range or the
// device fails; the clock control prints why).
int KVO_CUI_Set_FGRPCLOCK(const char* line);    // graphics bus
int KVO_CUI_Set_FVBUSCLOCK(const char* line);   // video bus
int KVO_CUI_Set_FCODECCLOCK(const char* line);  // codec bus
int KVO_CUI_Set_FDDICLOCK(const char* line);    // DDI bus
int KVO_CUI_Set_FSMUCLOCK(const char* line);    // SMU bus
int KVO_CUI_Set_FGIOCLOCK(const char* line);    // I/O bus
int KVO_CUI_Set_MEMORYCLOCK(const char* line);  // memory bus step (low byte)
int KVO_CUI_Set_CORECLOCK(const char* line);    // CPU step (low byte)
