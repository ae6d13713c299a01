// kvo-ipc: talk to the service or the user interface over the UI/service
// transport, for tests and by hand (run it inside `kvo-netns` beside the
// programs, or on the device).
//
//   kvo-ipc [--root DIR] listen [--seconds S] [--count N] [--words]
//       binds port 130 (the user interface's, shared with the other kvo-ipc
//       commands, see below) and prints one line per message:
//       "kind=3 code=120 len=4 words=1" (with --words, the values follow);
//       ends after S seconds (default: never) or N messages. Once the port
//       is bound it writes "kvo-ipc: listening on 127.0.0.1:130" to standard
//       error (scripts wait for it before they send).
//   kvo-ipc [--root DIR] tap [--seconds S] [--count N] [--words]
//       the same lines for copies of what reaches port 130 while another
//       program (the user interface) holds that port: a raw socket of the
//       network namespace (it needs CAP_NET_RAW there, as kvo-netns and
//       kvo-ui-run give). Once its socket is open: "kvo-ipc: tapping port
//       130" on standard error.
//   kvo-ipc [--root DIR] send CODE [WORD...] [--reply] [--words]
//       posts command CODE through the user-interface half (the words are the
//       payload, padded with zeros to the command's size); with --reply waits
//       up to 2 s for the kind-2 answer and prints it as above (exit 1 if none).
//   kvo-ipc [--root DIR] raw FILE...
//       sends each file's bytes as one datagram to port 136.
//
// The service takes commands only from the user interface's port (130), so
// `send` and `raw` send from it: they share the port with a running `listen`
// (which keeps receiving everything sent to it). With the user interface
// itself running, the port is its own and they cannot send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tools/toolargs/tool_args.h"
#include "client/ipc/datagram.h"
#include "client/kvo_cmd_process.h"
#include "client/kvo_ipc_ui.h"
#include "common/kvo_memory.h"

namespace {

bool g_words = false;
// Where the message lines go (the transport prints its own lines on standard
// output, which `send` turns to standard error).
FILE* g_out = stdout;

void print_message(int32_t kind, int32_t code, int32_t length, const int32_t* payload) {
  std::fprintf(g_out, "kind=%d code=%d len=%d words=%d", kind, code, length, length / 4);
  if (g_words && payload)
    for (int32_t i = 0; i < length / 4; ++i) std::fprintf(g_out, " %d", payload[i]);
  std::fprintf(g_out, "\n");
  std::fflush(g_out);
}

constexpr const char* kHelp =
    "usage: kvo-ipc [--root DIR] listen [--seconds S] [--count N] [--words]\n"
    "       kvo-ipc [--root DIR] tap [--seconds S] [--count N] [--words]\n"
    "       kvo-ipc [--root DIR] send CODE [WORD...] [--reply] [--words]\n"
    "       kvo-ipc [--root DIR] raw FILE...\n"
    "Talks to the service or the user interface over the UI/service transport (run it\n"
    "in the programs' network namespace, e.g. under kvo-netns):\n"
    "  listen       binds port 130 and prints one line per message\n"
    "               (\"kind=3 code=120 len=4 words=1\"); once bound, \"kvo-ipc: listening\n"
    "               on 127.0.0.1:130\" on standard error\n"
    "  tap          the same lines for copies of what reaches port 130 while another\n"
    "               program holds it (a raw socket: CAP_NET_RAW in the namespace);\n"
    "               once open, \"kvo-ipc: tapping port 130\" on standard error\n"
    "  send         posts command CODE with the words as its payload\n"
    "  raw          sends each file's bytes as one datagram to port 136\n"
    "  --root DIR   accepted like every tool's (the transport uses no files)\n"
    "  --seconds S  listen or tap for S seconds (default: until ended)\n"
    "  --count N    stop after N messages\n"
    "  --words      print the payload's words too\n"
    "  --reply      wait up to 2 s for the reply to send and print it (status 1 if none)\n"
    "example: kvo-ipc listen --seconds 5 --words\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-ipc", what); }

int listen(double seconds, long count) {
  const int s = kvo::ipc::open_shared_udp_socket(130);
  if (s < 0) {
    std::fprintf(stderr, "kvo-ipc: cannot bind 127.0.0.1:130\n");
    return 1;
  }
  std::fprintf(stderr, "kvo-ipc: listening on 127.0.0.1:130\n");
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long seen = 0;
  while ((count <= 0 || seen < count) && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
    kvo::ipc::Message m = kvo::ipc::receive_message(s, 200, "kvo-ipc");
    if (!m.payload) continue;
    print_message(m.kind, m.message_id, m.total, reinterpret_cast<int32_t*>(m.payload));
    KVO_free(m.payload);
    ++seen;
  }
  close(s);
  return 0;
}

// The UDP payload of an IPv4 packet from 127.0.0.1 to port 130, or an empty
// span for any other packet or one whose lengths do not hold together.
std::span<const uint8_t> to_port_130(std::span<const uint8_t> packet) {
  if (packet.size() < 20 || (packet[0] >> 4) != 4) return {};
  const size_t ip_header = static_cast<size_t>(packet[0] & 0x0F) * 4;
  if (ip_header < 20 || packet.size() < ip_header + 8 || packet[9] != IPPROTO_UDP) return {};
  const uint32_t source =
      static_cast<uint32_t>(packet[12]) << 24 | packet[13] << 16 | packet[14] << 8 | packet[15];
  if (source != INADDR_LOOPBACK) return {};
  const uint8_t* udp = packet.data() + ip_header;
  const size_t port = static_cast<size_t>(udp[2]) << 8 | udp[3];
  const size_t length = static_cast<size_t>(udp[4]) << 8 | udp[5];
  if (port != 130 || length < 8 || ip_header + length > packet.size()) return {};
  return packet.subspan(ip_header + 8, length - 8);
}

int tap(double seconds, long count) {
  const int s = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
  if (s < 0) {
    std::fprintf(stderr, "kvo-ipc: no raw socket: %s\n", std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "kvo-ipc: tapping port 130\n");
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  kvo::ipc::Reassembler r;
  std::vector<uint8_t> packet(65536);
  long seen = 0;
  while ((count <= 0 || seen < count) && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = recv(s, packet.data(), packet.size(), 0);
    if (n <= 0) continue;
    const std::span<const uint8_t> datagram = to_port_130({packet.data(), static_cast<size_t>(n)});
    if (datagram.empty()) continue;
    if (r.feed(datagram, "kvo-ipc tap") != kvo::ipc::Reassembler::Step::kComplete) continue;
    const auto total = static_cast<int32_t>(r.total());
    const kvo::ipc::Header first = r.first_header();
    uint8_t* payload = r.take_payload();
    print_message(first.kind, first.message_id, total, reinterpret_cast<int32_t*>(payload));
    KVO_free(payload);
    ++seen;
  }
  close(s);
  return 0;
}

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_replied = false;
int32_t g_expect = 0;

void on_message(int32_t code, int32_t* payload, int32_t kind, int32_t length) {
  if (kind != 2 || code != g_expect) return;
  print_message(kind, code, length, payload);
  std::lock_guard lock(g_mutex);
  g_replied = true;
  g_cv.notify_all();
}

int send(int32_t code, const std::vector<int32_t>& words, bool reply) {
  static const KvoIpcUiClient client = {on_message, nullptr, nullptr};
  kvo_ipc_ui_set_client(&client);
  g_expect = code;
  // The transport's own lines (its thread's too) go to standard error, so
  // standard output holds the answer only.
  std::fflush(stdout);
  g_out = fdopen(dup(STDOUT_FILENO), "w");
  dup2(STDERR_FILENO, STDOUT_FILENO);
  kvo_ipc_ui_share_ports(1);
  if (kvo_ipc_ui_open() != 0) return 1;
  const int32_t size =
      std::max<int32_t>(kvo_cmd_payload_size(code), static_cast<int32_t>(words.size() * 4));
  int32_t* payload =
      size > 0 ? static_cast<int32_t*>(KVO_calloc(1, static_cast<size_t>(size))) : nullptr;
  for (size_t i = 0; i < words.size(); ++i) payload[i] = words[i];
  CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NewMessage(code, 1, 1, size, payload, nullptr);
  int rc = 0;
  if (!kvo_ipc_ui_code_accepted(code)) {
    std::fprintf(stderr, "kvo-ipc: the user-interface half does not pass command %d\n", code);
    rc = 1;
  }
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PostMessage(2, m);
  if (reply && rc == 0) {
    std::unique_lock lock(g_mutex);
    if (!g_cv.wait_for(lock, std::chrono::seconds(2), [] { return g_replied; })) {
      std::fprintf(stderr, "kvo-ipc: no reply to %d within 2 s\n", code);
      rc = 1;
    }
  }
  kvo_ipc_ui_close();
  std::fflush(stdout);
  std::fclose(g_out);
  return rc;
}

int raw(const std::vector<std::string>& files) {
  const int s = kvo::ipc::open_shared_udp_socket(130);
  if (s < 0) {
    std::fprintf(stderr, "kvo-ipc: cannot bind 127.0.0.1:130 to send from\n");
    return 1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(136);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = 0;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kvo-ipc: cannot read %s\n", f.c_str());
      rc = 1;
      continue;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      std::fprintf(stderr, "kvo-ipc: sending %s failed: %s\n", f.c_str(), std::strerror(errno));
      rc = 1;
    }
  }
  close(s);
  return rc;
}

bool parse_int(const char* text, long* out) {
  char* end = nullptr;
  *out = std::strtol(text, &end, 0);
  return end && *end == '\0' && end != text;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options(
          "kvo-ipc", argc, argv, kHelp,
          {{"--root", 1}, {"--seconds", 1}, {"--count", 1}, {"--words", 0}, {"--reply", 0}}))
    return *done;
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--root") i += 2;  // the transport uses no files
  if (i >= args.size()) return usage("no command given (listen, tap, send or raw)");
  const std::string cmd = args[i++];
  if (cmd == "listen" || cmd == "tap") {
    double seconds = 0;
    long count = 0;
    for (; i < args.size(); ++i) {
      if (args[i] == "--seconds" && i + 1 < args.size()) {
        seconds = std::atof(args[++i].c_str());
      } else if (args[i] == "--count" && i + 1 < args.size()) {
        if (!parse_int(args[++i].c_str(), &count)) return usage("--count " + args[i]);
      } else if (args[i] == "--words") {
        g_words = true;
      } else {
        return usage(cmd + " does not take " + args[i]);
      }
    }
    return cmd == "tap" ? tap(seconds, count) : listen(seconds, count);
  }
  if (cmd == "send") {
    if (i >= args.size()) return usage("send needs a command code");
    long code = 0;
    if (!parse_int(args[i].c_str(), &code)) return usage("send " + args[i] + " is not a code");
    ++i;
    std::vector<int32_t> words;
    bool reply = false;
    for (; i < args.size(); ++i) {
      long w = 0;
      if (args[i] == "--reply") {
        reply = true;
      } else if (args[i] == "--words") {
        g_words = true;
      } else if (parse_int(args[i].c_str(), &w)) {
        words.push_back(static_cast<int32_t>(w));
      } else {
        return usage(args[i] + " is not a word");
      }
    }
    if (words.size() > 248) return usage("more than 248 words");
    return send(static_cast<int32_t>(code), words, reply);
  }
  if (cmd == "raw") {
    if (i >= args.size()) return usage("raw needs a file");
    return raw(std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()));
  }
  return usage("unknown command " + cmd);
}
