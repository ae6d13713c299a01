// A byte ring and a stream writer: the caller fills the ring, a writer thread
// moves whole chunks from it to the file, and close writes what is left.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

// The ring: one producer and one consumer; its state word is 1 empty, 2 full,
// 3 partly filled.
struct SimpleBuffer {
  uint32_t write = 0;
  uint32_t read = 0;
  uint32_t capacity = 0;
  uint8_t* data = nullptr;
  int state = 1;
};

enum : int { kSimpleBufferEmpty = 1, kSimpleBufferFull = 2, kSimpleBufferPartly = 3 };

void SimpleBuffer_Init(SimpleBuffer* ring, uint32_t capacity, uint8_t* memory);
uint32_t SimpleBuffer_GetUsed(const SimpleBuffer* ring);
int SimpleBuffer_Put(SimpleBuffer* ring, const uint8_t* data, uint32_t length);  // 1 or 0
int SimpleBuffer_Get(SimpleBuffer* ring, uint8_t* out, uint32_t length);         // 1 or 0
int SimpleBuffer_test();

struct StreamWriter;

// path: a system path (mapped under the platform root here). Null on failure.
StreamWriter* StreamWriter_Open(const char* path, int time_suffix, const char* extension,
                                uint32_t ring_size, uint32_t chunk);
// The length taken, 0 when the ring is full, -1 without a writer or once a
// write to the file failed (a full disk).
int StreamWriter_Write(StreamWriter* writer, const void* data, uint32_t length);
// 1 closed with every byte in the file, -1 closed after a failed write, 0 for
// no writer.
int StreamWriter_Close(StreamWriter* writer);
int StreamWriter_GetWrittenSize(StreamWriter* writer, int64_t* out);
int64_t StreamWriter_GetElapsedUs(StreamWriter* writer);
// The mapped file name of an open writer.
const char* StreamWriter_GetPath(StreamWriter* writer);
void StreamWriter_Test();
