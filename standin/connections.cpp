#include "standin/connections.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace kelvo::standin {

namespace {

/// Blocks the stop signals in this thread while it lives, so that a thread
/// started meanwhile inherits a mask without them.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &before_);
  }
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

/// Whether the client of `fd` has sent a byte that nobody has read yet.
bool hasSent(int fd) {
  char byte;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

bool Watch::cut() const {
  std::lock_guard lock(owner_.mutex_);
  return slot_.cut;
}

void Watch::received(std::size_t bytes) {
  const Connections::Deadlines& bounds = owner_.deadlines_;
  // The time that `bytes` buy at the rate, counted from the start, and never
  // past the exchange's deadline (which also keeps the sum from overflowing).
  const double seconds = static_cast<double>(bytes) / static_cast<double>(bounds.bytesPerSecond);
  const auto earned = seconds >= std::chrono::duration<double>(bounds.exchange).count()
                          ? bounds.exchange
                          : std::chrono::ceil<wire::Bound>(std::chrono::duration<double>(seconds));
  std::lock_guard lock(owner_.mutex_);
  if (slot_.deadline != Connections::Clock::time_point::max() && !slot_.requestRead)
    slot_.deadline = slot_.started + std::max(bounds.requestLine, earned);
}

void Watch::requestRead() {
  std::lock_guard lock(owner_.mutex_);
  slot_.requestRead = true;
  if (slot_.deadline != Connections::Clock::time_point::max())
    slot_.deadline = slot_.started + owner_.deadlines_.exchange;
}

void Watch::holdOpen() {
  std::lock_guard lock(owner_.mutex_);
  slot_.deadline = Connections::Clock::time_point::max();
}

Connections::Connections(std::size_t most, std::size_t mostWaiting, Deadlines deadlines, Serve serve)
    : most_(most), mostWaiting_(mostWaiting), deadlines_(deadlines), serve_(std::move(serve)) {}

Connections::~Connections() { stopAll(); }

bool Connections::full() const {
  std::lock_guard lock(mutex_);
  return slots_.size() >= most_;
}

void Connections::admit(int fd) {
  if (waiting_.size() >= mostWaiting_) shedWaiting();
  try {
    waiting_.push_back(Waiting{fd, Clock::now()});
  } catch (const std::exception&) {
    close(fd);  // no memory to keep it: this client is not served
  }
}

bool Connections::shedWaiting() {
  if (waiting_.empty()) return false;
  close(waiting_.front().fd);
  waiting_.pop_front();
  return true;
}

bool Connections::poll(int listener, int timeoutMs) {
  // The waiting connections are watched only while one can be started: one
  // that has sent something would otherwise end every wait at once until a
  // thread is free.
  const std::size_t watched = full() ? 0 : waiting_.size();
  pollList_.resize(1 + watched);
  pollList_[0] = pollfd{listener, POLLIN, 0};
  for (std::size_t i = 0; i < watched; ++i) pollList_[1 + i] = pollfd{waiting_[i].fd, POLLIN, 0};
  if (::poll(pollList_.data(), static_cast<nfds_t>(pollList_.size()), timeoutMs) <= 0)
    return false;  // timeout, or a signal
  // Those that are ready leave the queue in the order they came; the rest keep theirs.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    if (i < watched && pollList_[1 + i].revents != 0 && !full())
      start(waiting_[i]);
    else
      waiting_[kept++] = waiting_[i];
  }
  waiting_.resize(kept);
  return pollList_[0].revents != 0;
}

void Connections::start(const Waiting& waiting) {
  std::lock_guard lock(mutex_);
  Slot* slot = nullptr;
  try {
    slot = &slots_.emplace_back();
    slot->fd = waiting.fd;
    slot->started = Clock::now();
    slot->deadline = slot->started + deadlines_.requestLine;
    StopSignalsBlocked blocked;
    slot->thread = std::thread([this, slot] { run(*slot); });
  } catch (const std::exception&) {
    // No memory or no thread to be had: this client is not served.
    if (slot) slots_.pop_back();
    close(waiting.fd);
  }
}

void Connections::run(Slot& slot) {
  Watch watch(*this, slot);
  {
    // Every send and receive ends by the deadline of the whole exchange;
    // `started` was set before this thread began and never changes.
    const auto left = std::chrono::ceil<wire::Bound>(slot.started + deadlines_.exchange - Clock::now());
    wire::Connection client(slot.fd, std::max(left, wire::Bound(1)));
    try {
      serve_(client, watch);
    } catch (...) {
      // Serve does not throw; should it, this connection alone ends.
    }
    std::lock_guard lock(mutex_);
    slot.fd = -1;
  }  // the socket is closed here, when nobody can shut it down any more
  std::lock_guard lock(mutex_);
  slot.done = true;
}

void Connections::cutOff(Slot& slot) {
  if (slot.fd < 0 || slot.cut) return;
  slot.cut = true;
  shutdown(slot.fd, SHUT_RDWR);
}

void Connections::tick() {
  const Clock::time_point now = Clock::now();
  // Oldest first, so those past the idle bound are at the front. Of those,
  // one whose client has sent something (its bytes wait in the socket) waits
  // on for its turn until its client has surely given up; one that has sent
  // nothing, or has closed its end, goes.
  std::size_t kept = 0, looked = 0;
  for (; looked < waiting_.size() && now >= waiting_[looked].accepted + deadlines_.requestLine; ++looked) {
    Waiting& waiting = waiting_[looked];
    if (!waiting.sent) waiting.sent = hasSent(waiting.fd);
    if (waiting.sent && now < waiting.accepted + deadlines_.exchange)
      waiting_[kept++] = waiting;
    else
      close(waiting.fd);
  }
  waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(kept),
                 waiting_.begin() + static_cast<std::ptrdiff_t>(looked));
  std::lock_guard lock(mutex_);
  for (auto slot = slots_.begin(); slot != slots_.end();) {
    if (slot->done) {
      slot->thread.join();  // at once: the thread has nothing left to do
      slot = slots_.erase(slot);
      continue;
    }
    if (now >= slot->deadline) cutOff(*slot);
    ++slot;
  }
}

void Connections::stopAll() {
  while (shedWaiting()) {
  }
  {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) cutOff(slot);
  }
  // Without the lock: the threads take it on their way out.
  for (Slot& slot : slots_)
    if (slot.thread.joinable()) slot.thread.join();
  slots_.clear();
}

}  // namespace kelvo::standin
