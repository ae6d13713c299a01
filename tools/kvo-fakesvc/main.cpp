// kvo-fakesvc: the service's side of the UI/service transport, for tests and by
// hand (run it inside `kvo-netns` or the UI rig beside the user interface).
//
//   kvo-fakesvc [--root DIR] [--control FIFO] [--auto] [--country N]
//               [--alive MS] [--silent CODE,...] [--seconds S]
//
// Binds port 136 on the loopback address, puts each command together with the
// transport's own reassembly and logs it on standard output as
//   <ms> cmd <code> kind=<k> words=<w0,w1,...>
// (ms since the start). A datagram that breaks the transport's limits is
// logged ("<ms> bad datagram ...") and not used. Notifications (kind 3) and
// replies (kind 2) go to port 130, from port 136 as the service's do.
//
// Control lines, on standard input or on the FIFO given with --control:
//   notify CODE W...      notification CODE; the words, padded with zeros to
//                         the code's payload size (more words are sent as given)
//   reply CODE W...       reply CODE, padded to the command's payload size
//   progress PCT CH FULL ONE [RMT:CH:TDN:TYPE:SID:NAME]...
//                         scan progress (119) with up to ten found services
//                         (names without blanks)
//   burst N CODE W...     N notifications CODE, 50 us apart
//   raw HEX               one datagram to port 130 as is
//   data HEX              one datagram to port 131 as is
//   sleep MS              waits before the next line
//   quit                  ends the program
// --auto answers as the service does: 50→120, 7→121, 151→122, 175→123,
// 176→124, 149→126, 145→119 then 117, 168 (the time now) and 170 (--country N,
// default 0) → replies; --silent leaves the listed codes unanswered; --alive MS
// sends 141 every MS milliseconds; --seconds S ends the program after S seconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/toolargs/tool_args.h"
#include "client/ipc/datagram.h"
#include "client/kvo_cmd_process.h"
#include "client/kvo_ui_types.h"
#include "common/kvo_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();

struct Options {
  std::string control;
  bool automatic = false;
  int country = 0;
  int alive_ms = 0;
  double seconds = 0;
  std::set<int> silent;
};

int g_send = -1;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
}

void out(const std::string& text) {
  std::printf("%lld %s\n", now_ms(), text.c_str());
  std::fflush(stdout);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int send_bytes(const void* data, size_t n, uint16_t port) {
  const sockaddr_in to = loopback(port);
  if (sendto(g_send, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    out(std::string("sendto failed: ") + std::strerror(errno));
    return -1;
  }
  return 0;
}

void send_message(int32_t code, int32_t kind, const std::vector<uint8_t>& payload) {
  kvo::ipc::send_fragments(
      kvo::ipc::kRouteType, payload.data(), payload.size(), code, kind,
      [](std::span<const uint8_t> d) { return send_bytes(d.data(), d.size(), 130); });
}

std::vector<uint8_t> words_payload(const std::vector<int32_t>& words, int32_t size) {
  const size_t n = std::max<size_t>(words.size() * 4, size > 0 ? static_cast<size_t>(size) : 0);
  std::vector<uint8_t> p(n, 0);
  for (size_t i = 0; i < words.size(); ++i) {
    const auto v = static_cast<uint32_t>(words[i]);
    for (int b = 0; b < 4; ++b) p[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return p;
}

void notify(int32_t code, const std::vector<int32_t>& words) {
  send_message(code, kvo::ipc::kKindNotification,
               words_payload(words, kvo_notify_payload_size(code)));
}

void reply(int32_t code, const std::vector<int32_t>& words) {
  send_message(code, kvo::ipc::kKindReply, words_payload(words, kvo_cmd_payload_size(code)));
}

bool parse_int(const std::string& text, int32_t& value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end || errno || v < INT32_MIN || v > 0xFFFFFFFFLL) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>& bytes) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = digits.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end) return false;
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Scan progress: the five words, then up to ten entries "RMT:CH:TDN:TYPE:SID:NAME".
bool progress(const std::vector<std::string>& args) {
  if (args.size() < 5) return false;
  SearchProgressPayload p{};
  int32_t head[4];
  for (int i = 0; i < 4; ++i)
    if (!parse_int(args[1 + i], head[i])) return false;
  p.progress = head[0];
  p.channel = head[1];
  p.fullseg_total = head[2];
  p.oneseg_total = head[3];
  int32_t n = 0;
  for (size_t a = 5; a < args.size() && n < KVO_FOUND_SERVICE_MAX; ++a, ++n) {
    std::vector<std::string> f;
    std::stringstream ss(args[a]);
    std::string part;
    while (f.size() < 5 && std::getline(ss, part, ':')) f.push_back(part);
    std::string name;
    std::getline(ss, name);
    if (f.size() < 5) return false;
    int32_t v[5];
    for (int i = 0; i < 5; ++i)
      if (!parse_int(f[i], v[i])) return false;
    FoundServiceEntry& e = p.entries[n];
    e.remoconID = v[0];
    e.channelNumber = v[1];
    e.threedigitNumber = v[2];
    e.serviceType = v[3];
    e.serviceID = v[4];
    std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
  }
  p.count = n;
  std::vector<uint8_t> bytes(sizeof p);
  std::memcpy(bytes.data(), &p, sizeof p);  // little-endian host, the wire's order
  send_message(119, kvo::ipc::kKindNotification, bytes);
  return true;
}

// One control line; false for "quit".
bool control(const std::string& line) {
  std::vector<std::string> args;
  {
    std::stringstream ss(line);
    std::string a;
    while (ss >> a) args.push_back(a);
  }
  if (args.empty() || args[0][0] == '#') return true;
  const std::string& op = args[0];
  auto rest_words = [&](size_t from, std::vector<int32_t>& words) {
    for (size_t i = from; i < args.size(); ++i) {
      int32_t v;
      if (!parse_int(args[i], v)) return false;
      words.push_back(v);
    }
    return true;
  };
  bool ok = true;
  if (op == "quit") return false;
  if ((op == "notify" || op == "reply") && args.size() >= 2) {
    int32_t code;
    std::vector<int32_t> words;
    ok = parse_int(args[1], code) && rest_words(2, words);
    if (ok) (op == "notify" ? notify : reply)(code, words);
  } else if (op == "burst" && args.size() >= 3) {
    int32_t n, code;
    std::vector<int32_t> words;
    ok = parse_int(args[1], n) && parse_int(args[2], code) && rest_words(3, words);
    for (int32_t i = 0; ok && i < n; ++i) {
      notify(code, words);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  } else if (op == "progress") {
    ok = progress(args);
  } else if ((op == "raw" || op == "data") && args.size() >= 2) {
    std::vector<uint8_t> bytes;
    ok = parse_hex(line.substr(line.find(op) + op.size()), bytes) && !bytes.empty();
    if (ok) send_bytes(bytes.data(), bytes.size(), op == "raw" ? 130 : 131);
  } else if (op == "sleep" && args.size() == 2) {
    int32_t ms;
    ok = parse_int(args[1], ms) && ms >= 0;
    if (ok) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else {
    ok = false;
  }
  if (!ok) out("bad control line: " + line);
  return true;
}

// The service's answers under --auto.
void answer(const Options& o, int32_t code, const std::vector<int32_t>& w) {
  if (o.silent.count(code)) return;
  auto at = [&](size_t i) { return i < w.size() ? w[i] : 0; };
  switch (code) {
    case 50: notify(120, {1}); break;
    case 7: notify(121, {0}); break;
    case 151: notify(122, {0}); break;
    case 175: notify(123, {1}); break;
    case 176: notify(124, {1}); break;
    case 149: notify(126, {1}); break;
    case 145: {
      SearchProgressPayload p{};
      p.progress = 100;
      p.channel = at(0);
      std::vector<uint8_t> bytes(sizeof p);
      std::memcpy(bytes.data(), &p, sizeof p);
      send_message(119, kvo::ipc::kKindNotification, bytes);
      notify(117, {1});
      break;
    }
    case 168: {
      const std::time_t t = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&t, &tm);
      const int32_t mjd = static_cast<int32_t>(t / 86400 + 40587);
      reply(168, {mjd, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, 1});
      break;
    }
    case 170: reply(170, {o.country}); break;
    default: break;
  }
}

struct LineReader {
  int fd = -1;
  std::string pending;
  // Reads what is there; hands each whole line to `take`. False at end of input.
  template <typename F>
  bool pump(F take) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return n < 0 && errno == EINTR;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, at);
      pending.erase(0, at + 1);
      if (!take(line)) return false;
    }
    return true;
  }
};

constexpr const char* kHelp =
    "usage: kvo-fakesvc [--root DIR] [--control FIFO] [--auto] [--country N] [--alive MS]\n"
    "                   [--silent CODE,...] [--seconds S]\n"
    "The service's side of the UI/service transport, scripted: binds port 136 on the\n"
    "loopback address and logs each command it receives on standard output\n"
    "(\"<ms> cmd <code> kind=<k> words=<w0,w1,...>\"); control lines on standard input\n"
    "or the FIFO send notifications, replies and raw datagrams (notify CODE W...,\n"
    "reply CODE W..., progress, burst, raw HEX, data HEX, sleep MS, quit).\n"
    "Run it in a namespace of its own (kvo-netns) beside the user interface.\n"
    "  --root DIR         the platform root, passed on in KVO_PLATFORM_ROOT\n"
    "  --control FIFO     read control lines from FIFO too\n"
    "  --auto             answer commands as the service does\n"
    "  --country N        the country --auto answers 170 with (default 0)\n"
    "  --alive MS         send 141 every MS milliseconds\n"
    "  --silent CODE,...  leave these commands unanswered under --auto\n"
    "  --seconds S        end after S seconds\n"
    "example: kvo-netns kvo-fakesvc --auto --seconds 10\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-fakesvc", what); }

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-fakesvc", argc, argv, kHelp,
                                                  {{"--root", 1},
                                                   {"--control", 1},
                                                   {"--auto", 0},
                                                   {"--country", 1},
                                                   {"--alive", 1},
                                                   {"--seconds", 1},
                                                   {"--silent", 1}}))
    return *done;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    if (a == "--root" && has) {
      setenv("KVO_PLATFORM_ROOT", argv[++i], 1);
    } else if (a == "--control" && has) {
      o.control = argv[++i];
    } else if (a == "--auto") {
      o.automatic = true;
    } else if (a == "--country" && has) {
      o.country = std::atoi(argv[++i]);
    } else if (a == "--alive" && has) {
      o.alive_ms = std::atoi(argv[++i]);
    } else if (a == "--seconds" && has) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--silent" && has) {
      std::stringstream ss(argv[++i]);
      std::string c;
      while (std::getline(ss, c, ',')) o.silent.insert(std::atoi(c.c_str()));
    } else if (a.rfind("--", 0) == 0) {
      return usage(a + " needs a value");
    } else {
      return usage("unexpected argument " + a);
    }
  }
  const int recv = kvo::ipc::open_udp_socket(136);
  // Notifications and replies leave from the service's port, the only one
  // the user interface takes them from.
  g_send = recv;
  if (recv < 0) {
    std::fprintf(stderr, "kvo-fakesvc: port 136 not bound (%s)\n",
                 recv == -2 ? "in use" : "no socket");
    return 1;
  }
  LineReader input;
  input.fd = 0;
  if (!o.control.empty()) {
    input.fd = ::open(o.control.c_str(),
                      O_RDWR | O_CLOEXEC);  // read-write: no end of input between writers
    if (input.fd < 0) {
      std::fprintf(stderr, "kvo-fakesvc: %s: %s\n", o.control.c_str(), std::strerror(errno));
      return 1;
    }
  }
  out("ready");
  kvo::ipc::Reassembler reassembler;
  auto next_alive = Clock::now() + std::chrono::milliseconds(o.alive_ms);
  const auto end =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(o.seconds * 1000));
  bool running = true;
  bool input_open = true;
  while (running) {
    if (o.seconds > 0 && Clock::now() >= end) break;
    pollfd p[2] = {{recv, POLLIN, 0}, {input.fd, POLLIN, 0}};
    if (poll(p, input_open ? 2 : 1, 20) < 0 && errno != EINTR) break;
    if (p[0].revents & POLLIN) {
      uint8_t buf[kvo::ipc::kMaxDatagram];
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          recvfrom(recv, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n >= 0) {
        const size_t got = std::min(static_cast<size_t>(n), sizeof buf);
        if (static_cast<size_t>(n) > sizeof buf) {
          out("bad datagram (" + std::to_string(n) + " bytes): longer than a datagram");
        } else {
          const auto step = reassembler.feed(std::span<const uint8_t>(buf, got), "kvo-fakesvc");
          if (step == kvo::ipc::Reassembler::Step::kDropped) {
            out("bad datagram (" + std::to_string(got) + " bytes)");
          } else if (step == kvo::ipc::Reassembler::Step::kComplete) {
            const kvo::ipc::Header h = reassembler.first_header();
            const size_t total = reassembler.total();
            uint8_t* payload = reassembler.take_payload();
            std::vector<int32_t> words(total / 4);
            if (payload) std::memcpy(words.data(), payload, words.size() * 4);
            KVO_free(payload);
            std::string line = "cmd " + std::to_string(h.message_id) +
                               " kind=" + std::to_string(h.kind) + " words=";
            for (size_t i = 0; i < words.size(); ++i)
              line += (i ? "," : "") + std::to_string(words[i]);
            out(line);
            if (o.automatic) answer(o, h.message_id, words);
          }
        }
      }
    }
    if (input_open && (p[1].revents & (POLLIN | POLLHUP))) {
      input_open = input.pump([&](const std::string& line) { return running = control(line); });
      if (!running) break;
    }
    if (o.alive_ms > 0 && Clock::now() >= next_alive) {
      notify(141, {1});
      next_alive = Clock::now() + std::chrono::milliseconds(o.alive_ms);
    }
  }
  out("quit");
  ::close(recv);
  return 0;
}
