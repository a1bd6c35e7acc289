#include "standin/connections.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

bool Watch::cut() const {
  std::lock_guard lock(owner_.mutex_);
  return slot_.cut;
}

void Watch::holdOpen() {
  std::lock_guard lock(owner_.mutex_);
  slot_.deadline = Connections::Clock::time_point::max();
}

Connections::Connections(std::size_t most, wire::Bound deadline, Serve serve)
    : most_(most), deadline_(deadline), serve_(std::move(serve)) {}

Connections::~Connections() { stopAll(); }

bool Connections::full() const {
  std::lock_guard lock(mutex_);
  return slots_.size() >= most_;
}

void Connections::start(int fd) {
  std::lock_guard lock(mutex_);
  Slot* slot = nullptr;
  try {
    slot = &slots_.emplace_back();
    slot->fd = fd;
    slot->deadline = Clock::now() + deadline_;
    StopSignalsBlocked blocked;
    slot->thread = std::thread([this, slot] { run(*slot); });
  } catch (const std::exception&) {
    // No memory or no thread to be had: this client is not served.
    if (slot) slots_.pop_back();
    close(fd);
  }
}

void Connections::run(Slot& slot) {
  Watch watch(*this, slot);
  {
    wire::Connection client(slot.fd, deadline_);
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
