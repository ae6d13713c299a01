// Register, OP-window and chip-memory access.
#include <cstring>
#include <vector>

#include "tuner/orv700/orv700_core.h"
#include "tuner/orv700/orv700_util.h"

namespace {

using kvo::orv700::put_be32;
using kvo::orv700::get_be32;

// Last byte that the chip accepted for register 0, kept per module and device so that it can be
// asked for without a bus read.
uint8_t g_system_enable[ORV700_MAX_MODULES][ORV700_MAX_DEVICES];

uint8_t& system_enable_of(const Orv700DeviceHandle* h) {
  // The masks hold both indices within 0 to 3.
  return g_system_enable[h->module & 3][h->device & 3];
}

// Holds "InterfaceSemaphore" for a scope.
class InterfaceLock {
 public:
  InterfaceLock() { Orv700OsSemWait(Orv700InterfaceSemaphore()); }
  ~InterfaceLock() { Orv700OsSemPost(Orv700InterfaceSemaphore()); }
  InterfaceLock(const InterfaceLock&) = delete;
  InterfaceLock& operator=(const InterfaceLock&) = delete;
};

// OP-window sequences with the interface semaphore already held.
int32_t op_write_locked(Orv700DeviceHandle* h, uint8_t page, uint8_t address, uint32_t value) {
  // The value travels with its most significant byte first.
  uint8_t word[4];
  put_be32(word, value);
  int32_t rc = 0;
  // Writes use the page number with bit 0 set, so page 2 is sent as 3 and page 6 as 7;
  // Orv700OpRead sends the page as it is.
  const uint8_t page_write = static_cast<uint8_t>(page | 1);
  // Errors are gathered and not acted on at once, so the last write, which puts 0 back into
  // register 112, goes out even after a failed step.
  rc |= Orv700RegWrite(h, 112, &page_write, 1, 1);
  rc |= Orv700RegWrite(h, 114, &address, 1, 1);
  rc |= Orv700RegWrite(h, 115, word, 4, 1);
  const uint8_t one = 1, zero = 0;
  rc |= Orv700RegWrite(h, 113, &one, 1, 1);
  rc |= Orv700RegWrite(h, 112, &zero, 1, 1);
  return rc ? -1 : 0;
}

Orv700DeviceHandle* attached_device(int32_t module, int32_t device) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  return h && h->attached ? h : nullptr;
}

}  // namespace

extern "C" {

uint8_t Orv700SystemEnable(const Orv700DeviceHandle* h) { return h ? system_enable_of(h) : 0; }

// A nonzero locked means that the caller already holds the interface semaphore. That semaphore is
// not recursive, so passing 0 from inside an InterfaceLock scope can make the thread wait for
// itself.
int32_t Orv700RegWrite(Orv700DeviceHandle* h, uint8_t reg, const uint8_t* data, int32_t count,
                       int32_t locked) {
  if (!h || !h->write || !data || count <= 0) return -1;
  if (!locked) Orv700OsSemWait(Orv700InterfaceSemaphore());
  // The callback gets a private copy, which keeps the caller's const bytes out of its reach.
  std::vector<uint8_t> copy(data, data + count);
  const int32_t rc = h->write(h->module, h->chip_address, reg, copy.data(), count);
  if (!locked) Orv700OsSemPost(Orv700InterfaceSemaphore());
  // The shadow follows successful writes only; in a longer write starting at register 0, the first
  // byte is the one that belongs to it.
  if (reg == 0 && rc == 0) system_enable_of(h) = data[0];
  return rc;
}

int32_t Orv700RegRead(Orv700DeviceHandle* h, uint8_t reg, uint8_t* data, int32_t count,
                      int32_t locked) {
  if (!h || !h->read || !data || count <= 0) return -1;
  if (!locked) Orv700OsSemWait(Orv700InterfaceSemaphore());
  const int32_t rc = h->read(h->module, h->chip_address, reg, data, count);
  if (!locked) Orv700OsSemPost(Orv700InterfaceSemaphore());
  return rc;
}

int32_t Orv700RegWrite8(Orv700DeviceHandle* h, uint8_t reg, uint8_t value) {
  return Orv700RegWrite(h, reg, &value, 1, 0);
}

int32_t Orv700RegRead8(Orv700DeviceHandle* h, uint8_t reg, uint8_t* value) {
  return Orv700RegRead(h, reg, value, 1, 0);
}

// Writes the selector 94 to the register and then reads the answer from the same register. Both
// happen under one hold of the semaphore, so no other locked access can come between them.
int32_t Orv700ReadStatusReg(Orv700DeviceHandle* h, uint8_t reg, uint8_t* data, int32_t count) {
  InterfaceLock lock;
  const uint8_t select = 94;
  if (Orv700RegWrite(h, reg, &select, 1, 1) != 0) return -1;
  return Orv700RegRead(h, reg, data, count, 1);
}

int32_t Orv700RegisterWrite(Orv700DeviceHandle* h, uint8_t reg, const uint8_t* data,
                            int32_t count) {
  // Register 0 is closed to users of this entry point; the driver itself changes it through
  // Orv700RegWrite8.
  if (reg == 0) {
    Orv700OsPrintError("[ORV700] Can't control System Register!!\n");
    return -1;
  }
  return Orv700RegWrite(h, reg, data, count, 0);
}

int32_t Orv700RegisterRead(Orv700DeviceHandle* h, uint8_t reg, int32_t count, uint8_t* buffer) {
  if (!h) return -1;
  // Registers 28 and 29 need a selector in register 30 first, 33 or 32 depending on option_flag,
  // and the pair must not be split by another access.
  if (reg == 28 || reg == 29) {
    InterfaceLock lock;
    const uint8_t v = h->option.option_flag ? 33 : 32;
    if (Orv700RegWrite(h, 30, &v, 1, 1) != 0) return -1;
    return Orv700RegRead(h, reg, buffer, count, 1);
  }
  return Orv700RegRead(h, reg, buffer, count, 0);
}

int32_t Orv700OpWrite(int32_t module, int32_t device, uint8_t page, uint8_t address,
                      uint32_t value) {
  Orv700DeviceHandle* h = attached_device(module, device);
  if (!h) return -5;
  InterfaceLock lock;
  return op_write_locked(h, page, address, value);
}

// Writes consecutive addresses from first under one hold of the semaphore. A failed word does not
// stop the rest but makes the result -1; a count of 0 writes nothing and returns 0.
int32_t Orv700OpWriteBlock(int32_t module, int32_t device, uint8_t page, uint8_t first,
                           const uint32_t* values, int32_t count) {
  Orv700DeviceHandle* h = attached_device(module, device);
  if (!h) return -5;
  if (!values || count < 0) return -1;
  InterfaceLock lock;
  int32_t rc = 0;
  for (int32_t i = 0; i < count; ++i)
    rc |= op_write_locked(h, page, static_cast<uint8_t>(first + i), values[i]);
  return rc ? -1 : 0;
}

int32_t Orv700OpWriteList(int32_t module, int32_t device, uint8_t page, const uint8_t* addresses,
                          const uint32_t* values, int32_t count) {
  Orv700DeviceHandle* h = attached_device(module, device);
  if (!h) return -5;
  if (!values || !addresses || count < 0) return -1;
  InterfaceLock lock;
  int32_t rc = 0;
  for (int32_t i = 0; i < count; ++i) rc |= op_write_locked(h, page, addresses[i], values[i]);
  return rc ? -1 : 0;
}

// Reads one word: page, address, trigger in register 113, then four bytes from 115. The output is
// stored even when a step failed, so it means something only when the result is 0.
int32_t Orv700OpRead(int32_t module, int32_t device, uint8_t page, uint8_t address,
                     uint32_t* value) {
  Orv700DeviceHandle* h = attached_device(module, device);
  if (!h) return -5;
  if (!value) return -1;
  InterfaceLock lock;
  const uint8_t one = 1, zero = 0;
  uint8_t word[4] = {0, 0, 0, 0};
  int32_t rc = 0;
  rc |= Orv700RegWrite(h, 112, &page, 1, 1);
  rc |= Orv700RegWrite(h, 114, &address, 1, 1);
  rc |= Orv700RegWrite(h, 113, &one, 1, 1);
  rc |= Orv700RegRead(h, 115, word, 4, 1);
  rc |= Orv700RegWrite(h, 112, &zero, 1, 1);
  *value = get_be32(word);
  return rc ? -1 : 0;
}

namespace {

// Shared path of memory reads and writes: control byte, address, length and start byte are set up
// first, then the data moves through register 170. The semaphore is held from setup to the last
// byte, as another access in between would disturb the transfer.
int32_t memory_access(int32_t module, int32_t device, uint32_t address, uint8_t* data,
                      int32_t length, bool write) {
  Orv700DeviceHandle* h = attached_device(module, device);
  if (!h) return -5;
  if (length <= 0 || !data) return -1;
  InterfaceLock lock;
  const uint8_t control = write ? 128 : 132;
  uint8_t addr[4];
  put_be32(addr, address | 0x80000000u);
  // The length goes out as a 16-bit count of 4-byte words, high byte first: 4096 bytes are 1024
  // words, sent as 4 and 0.
  const uint8_t len[2] = {static_cast<uint8_t>(length >> 10), static_cast<uint8_t>(length >> 2)};
  const uint8_t start = 131;
  int32_t rc = 0;
  rc |= Orv700RegWrite(h, 32, &control, 1, 1);
  rc |= Orv700RegWrite(h, 33, addr, 4, 1);
  rc |= Orv700RegWrite(h, 39, len, 2, 1);
  rc |= Orv700RegWrite(h, 41, &start, 1, 1);
  // No data is moved unless the whole setup was accepted.
  if (rc == 0) {
    rc = write ? Orv700RegWrite(h, 170, data, length, 1) : Orv700RegRead(h, 170, data, length, 1);
  }
  return rc ? -1 : 0;
}

}  // namespace

int32_t Orv700MemoryWrite(int32_t module, int32_t device, uint32_t address, const uint8_t* data,
                          int32_t length) {
  // Dropping const is harmless here, because the write path passes the bytes on to Orv700RegWrite,
  // which takes them as const.
  return memory_access(module, device, address, const_cast<uint8_t*>(data), length, true);
}

int32_t Orv700MemoryRead(int32_t module, int32_t device, uint32_t address, uint8_t* data,
                         int32_t length) {
  return memory_access(module, device, address, data, length, false);
}

}  // extern "C"
