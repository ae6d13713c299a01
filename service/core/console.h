// The serial console: the UI process thread polls "/dev/console", takes one
// line at a time, finds its command word and posts the command into the local
// command list.
#pragma once

#include <cstddef>

int KVO_PVL_VIDIRIZOZ_UI_PROCESS_Init();
int KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit();

void KVO_PVL_VIDIRIZOZ_CUI_Open();
void KVO_PVL_VIDIRIZOZ_CUI_Close();
int KVO_PVL_VIDIRIZOZ_CUI_Poll();
int KVO_PVL_VIDIRIZOZ_CUI_ProcCommand(const char* line);
// The option parser: "-x" then one separator then the value (decimal, or hex
// after "0x"); 1 found (value stored when wanted), 0 not.
int KVO_PVL_VIDIRIZOZ_CUI_GetOption(const char* line, const char* option, int* value);
void KVO_PVL_VIDIRIZOZ_CUI_Help();
// The code of the last command word found (0 none).
int KVO_PVL_VIDIRIZOZ_CUI_LastCode();

// Support library: an option directly followed by its value ("-c5").
int KVO_CUI_GetOptionAttached(const char* line, const char* option, int* value);
// The text after an option up to the line's end, into out (capacity bytes).
int KVO_CUI_GetString(const char* line, const char* option, char* out, size_t capacity);
// -x -y -w -h: 1 when all four were found, else -1.
int KVO_CUI_GetWindow(const char* line, int* x, int* y, int* w, int* h);
// "off" → 0, "on" → 1; 1 when either was found.
int KVO_CUI_GetOnOff(const char* line, int* value);
int KVO_PrintErrorMessage(unsigned code);
