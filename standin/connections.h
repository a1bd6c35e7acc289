// The connections the stand-in is serving, each on a thread of its own, so
// that a client that is slow to send (or sends nothing) delays nobody else.
// At most a fixed number are served at once; each is cut off at its deadline,
// and all of them are when the stand-in stops.
#ifndef KELVO_STANDIN_CONNECTIONS_H
#define KELVO_STANDIN_CONNECTIONS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "bridge/wire.h"

namespace kelvo::standin {

class Watch;

class Connections {
 public:
  using Clock = std::chrono::steady_clock;
  /// Serves one connection; runs on the connection's own thread. It must not throw.
  using Serve = std::function<void(wire::Connection& client, Watch& watch)>;

  /// At most `most` connections at once, each cut off `deadline` after it was
  /// accepted (every send and receive on it is bounded by as much, too).
  Connections(std::size_t most, wire::Bound deadline, Serve serve);
  /// Stops every connection and waits for their threads.
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  /// Whether `most` connections are being served: the next must wait.
  bool full() const;
  /// Serves the accepted socket `fd` on a thread of its own, which takes no
  /// SIGINT or SIGTERM (the caller's thread gets them). When no thread can be
  /// had, the socket is closed and the client sees the connection end.
  void start(int fd);
  /// Cuts off connections past their deadline and reaps the threads that are
  /// done. Called from the thread that calls start(), often.
  void tick();
  /// Cuts off every connection and waits until their threads are done.
  void stopAll();

 private:
  friend class Watch;
  struct Slot {
    int fd = -1;  // -1 once its thread closes it: from then on nobody may shut it down
    Clock::time_point deadline = Clock::time_point::max();
    bool cut = false;
    bool done = false;  // its thread has nothing left to do and can be joined
    std::thread thread;
  };

  void run(Slot& slot);
  /// Shuts the slot's socket down (once), which wakes a thread that waits on it.
  void cutOff(Slot& slot);

  const std::size_t most_;
  const wire::Bound deadline_;
  const Serve serve_;
  mutable std::mutex mutex_;  // guards every slot's fields but `thread`
  std::list<Slot> slots_;     // changed only by the caller's thread
};

/// What a connection's thread learns about its connection while serving it.
class Watch {
 public:
  /// Whether it was cut off (its deadline passed, or the stand-in is
  /// stopping): what it read may be incomplete, and nothing more is to be done.
  bool cut() const;
  /// Lifts the deadline, for a connection that is meant to stay open until the
  /// client closes it; stopping still cuts it off.
  void holdOpen();

 private:
  friend class Connections;
  Watch(Connections& owner, Connections::Slot& slot) : owner_(owner), slot_(slot) {}
  Connections& owner_;
  Connections::Slot& slot_;
};

}  // namespace kelvo::standin

#endif
