// stdio wrappers that log their errors and keep a list of every file opened
// through them. Paths are the receiver's own ("/mnt/SD0/..."); they are mapped
// under the platform root.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpenFileNode {
  FILE* file;
  int handler;  // 0 for every file KVO_fopen registers
  struct OpenFileNode* prev;
  struct OpenFileNode* next;
} OpenFileNode;

typedef struct OpenFileList {
  OpenFileNode* head;
  OpenFileNode* tail;
  int count;
} OpenFileList;

FILE* KVO_fopen(const char* path, const char* mode);
int KVO_fclose(FILE* file);
int KVO_ffclose(FILE* file);
int KVO_fflush(FILE* file);
size_t KVO_fread(void* buffer, size_t size, size_t count, FILE* file);
size_t KVO_fread_for_demuxer(void* buffer, size_t size, size_t count, FILE* file);
size_t KVO_fwrite(const void* data, size_t size, size_t count, FILE* file);
int KVO_fseek(FILE* file, long offset, int whence);
long KVO_ftell(FILE* file);
int KVO_fgetc(FILE* file);
int KVO_feof(FILE* file);
int KVO_fseeko(FILE* file, int64_t offset, int whence);
int64_t KVO_ftello(FILE* file);
int KVO_fputs(const char* text, FILE* file);
char* KVO_fgets(char* buffer, int size, FILE* file);
void KVO_rewind(FILE* file);

// The handler value of a listed file; 0 when there is no list, and 0 with the
// "Not find handler type" report when the file is not listed.
int KVO_Multi_File_Get_Handler_Type(FILE* file);
OpenFileList* KVO_Multi_File_GetList(void);
int KVO_Multi_File_GetCount(void);
int KVO_Multi_File_Init(void);
int KVO_Multi_File_Add(FILE* file, int handler);
void KVO_Multi_File_Remove(FILE* file);
void KVO_Multi_File_Deinit(void);

// 0 when the path names an entry of its directory (entries starting with "."
// are not looked at); -1 when the directory cannot be opened or holds nothing
// to compare; otherwise the last comparison's non-zero result.
int KVO_FileExistsInDir(const char* path);

#ifdef __cplusplus
}
#endif
