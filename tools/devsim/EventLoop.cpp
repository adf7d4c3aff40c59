/*
 * Runs one ppoll loop over the listeners, the accepted TCP clients and the non-owned port fds.
 * Each round works out every fd's events and the earliest wake time from the ramp timer and the
 * head of each output queue. It then waits with the given signal mask, accepts, reads, writes and
 * drops closed streams. ReadFrom splits input into lines, gets the device set's answers and queues
 * their pieces with due times. WriteTo sends only pieces whose time has come, so each queue must
 * stay ordered by due time.
 */
#include "tools/devsim/EventLoop.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace orlimbex {

namespace {

// A client that sends requests and never reads their replies stops being read beyond this.
constexpr std::size_t kMaxPendingOutput = 64 * 1024;
// Counts only owned streams. At the limit, listeners are polled with no events, so new connections
// wait in the listen backlog.
constexpr std::size_t kMaxClients = 128;
constexpr std::size_t kReadChunk = 4096;
constexpr std::chrono::seconds kRampPeriod{1};

void SetNonBlocking(int fd) {
  // Adds O_NONBLOCK to the existing flags rather than replacing them.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string AddressText(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  const bool v6 = address->sa_family == AF_INET6;
  return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
}

}  // namespace

TEventLoop::TEventLoop(TDeviceSet& devices, const TSettings& settings,
                       std::function<void(const std::string&)> print)
    : devices_(devices), settings_(settings), print_(std::move(print)) {
  // Ten bits per character: at 9600 baud, 10,000,000,000 / 9600 = 1,041,666 ns, about 1.04 ms. A
  // Baud of 0 leaves characterTime_ zero, which Queue and QueueEcho treat as no pacing.
  if (settings_.Baud > 0) {
    // Start bit, 8 data bits, stop bit.
    characterTime_ = std::chrono::duration_cast<TClock::duration>(
        std::chrono::nanoseconds(10'000'000'000LL / settings_.Baud));
  }
}

TEventLoop::~TEventLoop() {
  for (const int fd : listeners_)
    close(fd);
  for (const auto& stream : streams_)
    Close(*stream);
}

bool TEventLoop::ListenTcp(const std::string& hostPort, std::string& boundAddress,
                           std::string& error) {
  // The last colon is used so IPv6 colons stay in the host: "[::1]:0" splits into "[::1]" and "0",
  // and the brackets are stripped below.
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon + 1 == hostPort.size()) {
    error = "expected HOST:PORT, got \"" + hostPort + "\"";
    return false;
  }
  std::string host = hostPort.substr(0, colon);
  const std::string port = hostPort.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An empty host with AI_PASSIVE gives the wildcard addresses.
  const int lookup =
      getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0) {
    error = hostPort + ": " + gai_strerror(lookup);
    return false;
  }
  // Stays the error if the lookup gave no candidates; a failed bind or listen replaces it with the
  // latest errno text.
  error = hostPort + ": no address to listen on";
  for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    const int fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || listen(fd, 16) != 0) {
      error = hostPort + ": " + std::strerror(errno);
      close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Reports the port actually taken when port 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    boundAddress = AddressText(reinterpret_cast<const sockaddr*>(&bound), length);
    SetNonBlocking(fd);
    // Only the first candidate that binds and listens is kept; the return ends the search.
    listeners_.push_back(fd);
    freeaddrinfo(found);
    return true;
  }
  freeaddrinfo(found);
  return false;
}

void TEventLoop::AddPort(int fd) {
  auto stream = std::make_unique<TStream>();
  stream->Fd = fd;
  // Not owned, so Close leaves the fd open and ReadFrom and WriteTo never close it on end of file
  // or errors.
  stream->Owned = false;
  streams_.push_back(std::move(stream));
}

void TEventLoop::Run(const volatile sig_atomic_t& stopRequested, const sigset_t& waitMask) {
  std::vector<pollfd> polled;
  // Ramps and the statistics line share the one-second timer.
  std::optional<TClock::time_point> nextRamp;
  // Without ramps or stats, nextRamp stays empty and the timer never wakes the loop.
  if (devices_.HasRamps() || settings_.Stats) nextRamp = TClock::now() + kRampPeriod;
  while (stopRequested == 0) {
    auto now = TClock::now();
    // The next deadline is counted from the previous one, not from now, which keeps a steady
    // one-second cadence.
    if (nextRamp && now >= *nextRamp) {
      devices_.AdvanceRamps();
      if (settings_.Stats) {
        print_("stats requests " + std::to_string(requests_) + " answered " +
               std::to_string(answered_));
      }
      *nextRamp += kRampPeriod;
      // After a stall (a stopped process, say) one step, not a burst of them.
      if (*nextRamp <= now) *nextRamp = now + kRampPeriod;
    }
    std::size_t clients = 0;
    for (const auto& stream : streams_)
      clients += stream->Owned ? 1 : 0;

    polled.clear();
    for (const int fd : listeners_)
      polled.push_back({fd, static_cast<short>(clients < kMaxClients ? POLLIN : 0), 0});
    std::optional<TClock::time_point> wake = nextRamp;
    for (const auto& stream : streams_) {
      // A stream stops being read once its input ended or its queued bytes reach the limit, so no
      // more replies pile up until output drains.
      short events = !stream->InputEnded && stream->OutputBytes < kMaxPendingOutput ? POLLIN : 0;
      // POLLOUT is asked only when the head piece is due; otherwise the head's due time may
      // shorten the wait. Only the head matters because pieces leave in queue order.
      if (!stream->Output.empty()) {
        const TClock::time_point due = stream->Output.front().Due;
        if (due <= now) {
          events |= POLLOUT;
        } else if (!wake || due < *wake) {
          wake = due;
        }
      }
      polled.push_back({stream->Fd, events, 0});
    }

    timespec timeout{};
    if (wake) {
      // Rounded up so the wake never comes before the due time, then split into seconds and
      // nanoseconds for timespec.
      const auto wait = std::chrono::ceil<std::chrono::nanoseconds>(*wake - now);
      timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
      timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    }
    // A null timeout waits with no limit when nothing is timed.
    if (ppoll(polled.data(), polled.size(), wake ? &timeout : nullptr, &waitMask) < 0) {
      // A signal restarts the round, so stopRequested is checked again.
      if (errno == EINTR) continue;
      return;
    }

    now = TClock::now();
    const std::size_t listenerCount = listeners_.size();
    // Counts taken before Accept appends to streams_; new streams have no entry in polled yet.
    const std::size_t streamCount = streams_.size();  // accepted ones join next round
    for (std::size_t i = 0; i < listenerCount; ++i) {
      if (polled[i].revents & POLLIN) Accept(listeners_[i]);
    }
    for (std::size_t i = 0; i < streamCount; ++i) {
      TStream& stream = *streams_[i];
      const short revents = polled[listenerCount + i].revents;
      // Input has ended, so POLLIN was not asked for; a hang-up or error now closes the stream
      // even with replies still queued.
      if (stream.InputEnded) {
        if (revents & (POLLHUP | POLLERR)) Close(stream);
      } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
        ReadFrom(stream, now);
      }
      // ReadFrom may have closed the stream, so no write is tried on it.
      if (!stream.Closed && (revents & POLLOUT)) WriteTo(stream, now);
      if (stream.InputEnded && stream.Output.empty()) Close(stream);
    }
    // Erased only after the loop, so the stream references used above stay valid.
    std::erase_if(streams_, [](const auto& stream) { return stream->Closed; });
  }
}

void TEventLoop::Accept(int listener) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  auto stream = std::make_unique<TStream>();
  stream->Fd = fd;
  streams_.push_back(std::move(stream));
}

void TEventLoop::ReadFrom(TStream& stream, TClock::time_point now) {
  char buffer[kReadChunk];
  const ssize_t count = read(stream.Fd, buffer, sizeof buffer);
  // A client's end of stream keeps the stream so its queued replies still go out. A port reading 0
  // falls through to the next check and stays open.
  if (count == 0 && stream.Owned) {
    stream.InputEnded = true;
    return;
  }
  if (count <= 0) {
    // A port's far side may come and go (EIO while nobody has it open); a client is gone.
    if (stream.Owned && errno != EAGAIN && errno != EINTR) Close(stream);
    return;
  }
  const std::string_view received(buffer, static_cast<std::size_t>(count));
  if (settings_.Echo) QueueEcho(stream, now, received);
  std::vector<std::string> lines;
  // Only complete lines come back; a partial line stays in the assembler for the next read.
  stream.Lines.Feed(received, lines);
  for (const std::string& line : lines) {
    TDeviceAnswer answer = devices_.Answer(line);
    if (answer.ForOneOfUs) ++requests_;
    if (!answer.Pieces.empty()) ++answered_;
    if (answer.WriteLine && settings_.Dump) print_(*answer.WriteLine);
    // Paced, the request itself has to cross the line before a device can answer: the line
    // comes without its CR LF, which crossed it too.
    // With an echo, the answer follows the echo on the line.
    const auto heard = std::max(now + characterTime_ * static_cast<int64_t>(line.size() + 2),
                                settings_.Echo ? stream.EchoDoneAt : now);
    for (TTimedPiece& piece : answer.Pieces)
      Queue(stream, heard + std::chrono::milliseconds(piece.DelayMs), std::move(piece.Bytes));
  }
}

void TEventLoop::Queue(TStream& stream, TClock::time_point due, std::string bytes) {
  // Replies leave in the order their requests came, however late each one is.
  if (!stream.Output.empty()) due = std::max(due, stream.Output.back().Due);
  stream.OutputBytes += bytes.size();
  if (characterTime_ == TClock::duration::zero()) {
    stream.Output.push_back({due, std::move(bytes)});
    return;
  }
  // Paced: each character is readable once its last bit is on the line.
  for (const char character : bytes) {
    // LineFreeAt keeps characters of successive replies from overlapping: three bytes due at t on
    // a free line get t+c, t+2c, t+3c.
    const TClock::time_point done = std::max(due, stream.LineFreeAt) + characterTime_;
    stream.LineFreeAt = done;
    stream.Output.push_back({done, std::string(1, character)});
  }
}

void TEventLoop::QueueEcho(TStream& stream, TClock::time_point now, std::string_view bytes) {
  // The echo is the request itself on the line, so it goes out now (paced: as it crosses the
  // line), ahead of any late reply still waiting, rather than in turn behind it.
  const auto insert = [&stream](TClock::time_point due, std::string piece) {
    // upper_bound puts the echo after pieces with the same due time, so the queue stays sorted and
    // equal times keep their arrival order.
    const auto at = std::upper_bound(
        stream.Output.begin(), stream.Output.end(), due,
        [](TClock::time_point when, const TQueuedPiece& queued) { return when < queued.Due; });
    stream.Output.insert(at, {due, std::move(piece)});
  };
  stream.OutputBytes += bytes.size();
  if (characterTime_ == TClock::duration::zero()) {
    stream.EchoDoneAt = now;
    insert(now, std::string(bytes));
    return;
  }
  // Echo bytes follow the previous echo, not LineFreeAt, so echo and reply characters may share
  // due times.
  TClock::time_point done = std::max(now, stream.EchoDoneAt);
  for (const char character : bytes) {
    done += characterTime_;
    insert(done, std::string(1, character));
  }
  stream.EchoDoneAt = done;
}

void TEventLoop::WriteTo(TStream& stream, TClock::time_point now) {
  // Sends due pieces until one is only partly written or the write fails. The unsent rest stays at
  // the head for the next POLLOUT.
  while (!stream.Output.empty() && stream.Output.front().Due <= now) {
    std::string& bytes = stream.Output.front().Bytes;
    const ssize_t count = write(stream.Fd, bytes.data(), bytes.size());
    if (count < 0) {
      // For a port any write error, and for a client EAGAIN or EINTR, leaves the piece queued.
      if (stream.Owned && errno != EAGAIN && errno != EINTR) Close(stream);
      return;
    }
    stream.OutputBytes -= static_cast<std::size_t>(count);
    if (static_cast<std::size_t>(count) < bytes.size()) {
      bytes.erase(0, static_cast<std::size_t>(count));
      return;
    }
    stream.Output.pop_front();
  }
}

void TEventLoop::Close(TStream& stream) {
  // The Closed check keeps an fd from being closed twice when Close is called again.
  if (stream.Owned && !stream.Closed) close(stream.Fd);
  stream.Closed = true;
}

}  // namespace orlimbex
