// The mailbox to the DSP firmware, and the TMCC reply decoder.
#include <cstring>

#include "tuner/orv700/orv700_core.h"
#include "tuner/orv700/orv700_util.h"

namespace {

using kvo::orv700::SemGuard;
using kvo::orv700::put_be32;
using kvo::orv700::get_be32;

// Exchanges commands and replies with the DSP firmware through registers 60, 61, 62 and 191, and
// unpacks the TMCC reply. A command goes out as a header and up to 15 argument words, then the
// code polls for completion and, where a reply is wanted, for the answer. Single attempts hold
// mailbox_sem; the retrying calls hold op_mailbox_sem around both attempts and take mailbox_sem
// inside it, and that order must be kept. Polling gives up as soon as OP is found disabled. This
// limit applies to each wait, not to a whole exchange.
constexpr int32_t kMailboxTimeoutMs = 1000;

bool op_enabled(const Orv700DeviceHandle* h) { return (Orv700SystemEnable(h) & 0x02) != 0; }

uint32_t read_word(Orv700DeviceHandle* h, int32_t* rc) {
  uint8_t b[4] = {0, 0, 0, 0};
  // rc is set on failure but not cleared on success, so one check after a run of reads covers them
  // all.
  if (Orv700RegRead(h, 191, b, 4, 0) != 0) *rc = -1;
  return get_be32(b);
}

void print_op_status(Orv700DeviceHandle* h, uint8_t status[3]) {
  // Zeroed first so that the timeout messages print defined bytes even if the read fails.
  status[0] = status[1] = status[2] = 0;
  Orv700ReadStatusReg(h, 120, status, 3);
}

// The exchange of Orv700MailboxRead without the semaphore.
int32_t mailbox_read_unlocked(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                              int32_t count, Orv700MailboxReply* reply) {
  int32_t status = 0;
  if (Orv700MailboxWrite(h, 1, command, words, count, &status) != 0 || status != 0) {
    Orv700OsPrintError("[ORV700] [ERR] MailboxTXRX Error. cmd[%x]\n", command);
    return -1;
  }
  const int64_t start = Orv700OsGetTickMs();
  uint8_t v = 0;
  for (;;) {
    if (!op_enabled(h)) {
      Orv700OsPrintError("[ORV700] [Error] MailBox - OP Disabled!!! \n");
      // A result of its own, because Orv700MailboxTxRx retries after -1 but not after 255.
      return 255;
    }
    if (Orv700ReadStatusReg(h, 61, &v, 1) == 0 && v >= 4) break;
    if (Orv700OsElapsedMs(start) >= kMailboxTimeoutMs) {
      uint8_t op[3];
      print_op_status(h, op);
      Orv700OsPrintError("[ORV700] [Error] MailBox Read Timeout[OP:0x%02x%02x%02x]!!! \n", op[0],
                         op[1], op[2]);
      Orv700OsPrintError("[ORV700] [ERR] MailboxTXRX Error. cmd[%x]\n", command);
      return -1;
    }
    Orv700OsSleepMs(1);
  }
  int32_t rc = 0;
  const uint32_t header = read_word(h, &rc);
  uint32_t data[7] = {0, 0, 0, 0, 0, 0, 0};
  int32_t n = 0;
  // v / 16 is the number of 32-bit words waiting, header included: 80 means 5 words, so 4 data
  // words. From 144 on there would be 8 or more data words, which data can't hold, so the count is
  // cut to 7.
  if (v >= 144) {
    Orv700OsPrintError("[ORV700] Mailbox Size error! [%d] limit size!\n", v / 4);
    n = 7;
  } else if (v >= 32) {
    n = v / 16 - 1;
  }
  for (int32_t i = 0; i < n; ++i) data[i] = read_word(h, &rc);
  if (rc != 0) {
    Orv700OsPrintError("[ORV700] [ERR] MailboxTXRX Error. cmd[%x]\n", command);
    return -1;
  }
  // Requests start with 0x47 and replies with 0x74. With another top byte the word isn't a reply
  // header, so its status bits mean nothing and reply is left unfilled.
  if ((header >> 24) != 0x74) {
    Orv700OsPrintError("[ORV700] Mailbox Error Cmd[0x%x] Total Byte Num[0x%x]\n", header, v / 4);
    for (int32_t i = 0; i < n; ++i)
      Orv700OsPrintError("[ORV700] data_array[%d][0x%x]\n", i, data[i]);
    Orv700OsPrintError("[ORV700] [MBERR]Mark Error[0x%x][ori:0x%x]\n", header, 0);
    Orv700OsPrintError("[ORV700] [MBERR]please check the header.\n");
    Orv700OsPrintError("[ORV700] [ERR] MailboxTXRX Error. cmd[%x]\n", command);
    return -1;
  }
  // Filled in before the status is judged, so the caller can see the firmware's status and data
  // even when the result is -1. Data words that weren't received are 0.
  if (reply) {
    reply->command = header & 0xFFFF;
    reply->word_count = static_cast<uint32_t>(n);
    reply->status = (header >> 16) & 0x07;
    std::memcpy(reply->data, data, sizeof data);
  }
  const uint32_t st = (header >> 16) & 0x07;
  if (st == 0) return 0;
  Orv700OsPrintError("[ORV700] [MBERR] Error Message : 0x%0x[cmd 0x%x][totalnum 0x%x]\n", st,
                     header, v / 16);
  Orv700OsPrintError("[ORV700] [ERR] MailboxTXRX Error. cmd[%x]\n", command);
  return -1;
}

}  // namespace

extern "C" {

// The result is the word itself, not an error code; a mismatch is just printed, so a caller that
// depends on it must compare the word.
uint32_t Orv700AccessMail(Orv700DeviceHandle* h) {
  int32_t rc = 0;
  const uint32_t word = read_word(h, &rc);
  if (word != ORV700_MAILBOX_ACCESS_WORD)
    Orv700OsPrintError("[ORV700] [%d][%d] AccessMail Error[0x%08x]\n", h ? h->module : -1,
                       h ? h->device : -1, word);
  return word;
}

// Takes no semaphore itself: the caller must hold mailbox_sem, or the words of two commands could
// mix in register 191.
int32_t Orv700MailboxWrite(Orv700DeviceHandle* h, int32_t with_reply, uint32_t command,
                           const uint32_t* words, int32_t count, int32_t* status) {
  if (status) *status = 0;
  if (!h || count < 0 || count > 15 || (count > 0 && !words)) {
    if (status) *status = -1;
    return -1;
  }
  int32_t rc = 0;
  rc |= Orv700RegWrite8(h, 60, 64);
  // The count fills bits 20 to 23, hence the limit of 15, and bit 19 is set when no reply is
  // wanted. Command 0x2800 with a reply and no words gives 0x47002800; command 0 with a reply and
  // one word gives 0x47100000.
  const uint32_t header = 0x47000000u | static_cast<uint32_t>(count) << 20 |
                          (with_reply ? 0u : 0x80000u) | (command & 0xFFFF);
  uint8_t b[4];
  put_be32(b, header);
  rc |= Orv700RegWrite(h, 191, b, 4, 0);
  for (int32_t i = 0; i < count; ++i) {
    put_be32(b, words[i]);
    rc |= Orv700RegWrite(h, 191, b, 4, 0);
  }
  rc |= Orv700RegWrite8(h, 60, 32);
  const int64_t start = Orv700OsGetTickMs();
  for (;;) {
    if (!op_enabled(h)) {
      Orv700OsPrintError("[ORV700] [Error] MailBox - OP Disabled!!! \n");
      if (status) *status = -1;
      return -1;
    }
    uint8_t done = 0;
    // After a failed register write the completion flag is no longer looked at, so the call ends
    // in -1 by timeout or because OP is disabled.
    if (rc == 0 && Orv700ReadStatusReg(h, 62, &done, 1) == 0 && (done & 1)) return 0;
    if (Orv700OsElapsedMs(start) >= kMailboxTimeoutMs) break;
    Orv700OsSleepMs(1);
  }
  uint8_t op[3];
  print_op_status(h, op);
  Orv700OsPrintError(
      "[ORV700] [Error] MailBox Write Timeout [Command:0x%x] [OP:0x%02x%02x%02x]!!! \n", command,
      op[0], op[1], op[2]);
  if (status) *status = -1;
  return -1;
}

int32_t Orv700MailboxTx(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                        int32_t count) {
  if (!h) return -1;
  SemGuard guard(&h->mailbox_sem);
  int32_t status = 0;
  Orv700MailboxWrite(h, 0, command, words, count, &status);
  // Each failing path of Orv700MailboxWrite also sets status to -1, so its return value isn't
  // needed here.
  if (status == -1) {
    Orv700OsPrintError("[ORV700] [ERR] MailboxTX Error.\n");
    return -1;
  }
  return 0;
}

int32_t Orv700MailboxTxRetry(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                             int32_t count) {
  if (!h) return -1;
  // Held across both attempts: mailbox_sem is free between them, and this keeps another retrying
  // caller from slipping in.
  SemGuard guard(&h->op_mailbox_sem);
  if (Orv700MailboxTx(h, command, words, count) == 0) return 0;
  Orv700OsPrintError("[ORV700] [ERR] MailboxTX [cmd:0x%x]\n", command);
  Orv700OsPrintError("[ORV700] [M] Mailbox Retry\n");
  if (Orv700MailboxTx(h, command, words, count) == 0) return 0;
  Orv700OsPrintError("[ORV700] [ERR] Can't recover mailbox. Please Retune!\n");
  return -1;
}

int32_t Orv700MailboxRead(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                          int32_t count, Orv700MailboxReply* reply) {
  if (!h) return -1;
  SemGuard guard(&h->mailbox_sem);
  return mailbox_read_unlocked(h, command, words, count, reply);
}

// Gives 0, 255 when OP is disabled during the wait for the reply, or -2 after two failed attempts.
// Each attempt may wait a second for sending and another for the reply, so the call can block for
// about four seconds.
int32_t Orv700MailboxTxRx(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                          int32_t count, Orv700MailboxReply* reply) {
  if (!h) return -1;
  SemGuard guard(&h->op_mailbox_sem);
  const int32_t first = Orv700MailboxRead(h, command, words, count, reply);
  if (first == 0) return 0;
  if (first == 255) return 255;
  Orv700OsPrintError("[ORV700] [ERR] MailboxTXRX [cmd:0x%x]\n", command);
  Orv700OsPrintError("[ORV700] [M] Mailbox Retry\n");
  const int32_t second = Orv700MailboxRead(h, command, words, count, reply);
  if (second == 0) return 0;
  if (second == 255) return 255;
  Orv700OsPrintError("[ORV700] [ERR] Can't recover mailbox. Please Retune!\n");
  return -2;
}

void Orv700DecodeTmcc(const uint32_t d[4], Orv700TmccInfo* info) {
  // The TMCC bits run most significant first from bit 11 of d0 on.
  int pos = 20;  // bit index into d0..d3 as one 128-bit string, 0 = bit 31 of d0
  auto take = [&](int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i, ++pos) v = v << 1 | ((d[pos / 32] >> (31 - pos % 32)) & 1u);
    return v;
  };
  std::memset(info, 0, sizeof *info);
  // Position 20 is bit 11 of d0, so this field takes bits 11 and 10. The first layer's 13 bits
  // cross a word boundary: bits 3 to 0 of d0, then bits 31 to 23 of d1.
  info->system_id = static_cast<uint8_t>(take(2));
  info->switching_indicator = static_cast<uint8_t>(take(4));
  info->emergency_alarm = static_cast<uint8_t>(take(1));
  info->partial_reception = static_cast<uint8_t>(take(1));
  for (auto& layer : info->current_layer) layer = static_cast<uint16_t>(take(13));
  info->next_partial_reception = static_cast<uint8_t>(take(1));
  for (auto& layer : info->next_layer) layer = static_cast<uint16_t>(take(13));
  info->phase_correction = static_cast<uint8_t>(take(3));
  // A reply without data words reaches this point as zeros and so decodes as not valid.
  info->valid = info->current_layer[0] != 0 ? 1 : 0;
}

int32_t Orv700GetTmccInfo(int32_t module, int32_t device, Orv700TmccInfo* info) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!h || !h->attached) return -5;
  if (!info) return -1;
  Orv700MailboxReply reply{};
  const int32_t rc = Orv700MailboxTxRx(h, 0x2800, nullptr, 0, &reply);
  // Passes 255 and -2 on unchanged and leaves info untouched.
  if (rc != 0) return rc;
  Orv700DecodeTmcc(reply.data, info);
  return 0;
}

int32_t Orv700SendStartMail(Orv700DeviceHandle* h) {
  const uint32_t word = 17;
  Orv700MailboxReply reply{};
  // One attempt without a retry; a null h is caught inside the call.
  if (Orv700MailboxRead(h, 0, &word, 1, &reply) != 0) {
    Orv700OsPrintError("[ORV700] Error - Sending Startmail\n");
    return -1;
  }
  return 0;
}

int32_t Orv700DiversityUnlockEnforce(int32_t module, int32_t device, int32_t on) {
  Orv700ModuleCore* m = Orv700Module(module);
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!m || !h || m->device_count < 2) {
    Orv700OsPrintError("[ORV700] Orv700DiversityUnlockEnforce Parameter Error\n");
    return -1;
  }
  // Starts from the kept DSP block rather than from a chip read and doesn't store the result back,
  // so calls with on and off write words that differ in bit 30 alone.
  uint32_t word = h->dsp_block[2];
  word = on ? (word | 0x40000000u) : (word & ~0x40000000u);
  return Orv700OpWrite(module, device, 6, 2, word);
}

}  // extern "C"
