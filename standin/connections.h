// The connections the stand-in is serving. One that has been accepted but has
// sent nothing yet waits in a set that the accepting thread polls, so that
// idle clients cost a descriptor each and hold up neither the accept of new
// connections nor the threads that serve. Once a connection has sent
// something it is served on a thread of its own, so that a client that is
// slow to send delays nobody else. At most a fixed number are served at once;
// the others that have sent something wait their turn in the set, in the
// order they came. A served one is cut off when it has not sent its whole
// request line soon after its service began, unless it keeps sending at a
// rate, or at the deadline of its whole exchange; all of them are when the
// stand-in stops.
#ifndef KELVO_STANDIN_CONNECTIONS_H
#define KELVO_STANDIN_CONNECTIONS_H

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/wire.h"

namespace kelvo::standin {

class Watch;

class Connections {
 public:
  using Clock = std::chrono::steady_clock;
  /// Serves one connection; runs on the connection's own thread. It must not throw.
  using Serve = std::function<void(wire::Connection& client, Watch& watch)>;

  /// How long a connection may take. A waiting one that has sent nothing
  /// is closed at `requestLine` after its accept, and one that has sent
  /// something at `exchange` after it, when its client has given up; a
  /// served one has these from the start of its service.
  struct Deadlines {
    wire::Bound requestLine;  // to send its whole request line...
    // ...or longer while it has sent this many bytes a second on average,
    // as a large request does;
    std::size_t bytesPerSecond;
    wire::Bound exchange;  // for all of it (every send and receive on it is bounded by as much, too)
  };

  /// At most `most` connections served at once, and at most `mostWaiting`
  /// waiting to send their first byte.
  Connections(std::size_t most, std::size_t mostWaiting, Deadlines deadlines, Serve serve);
  /// Stops every connection and waits for their threads.
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  /// Takes the accepted socket `fd`, which waits without a thread until its
  /// client sends something. With `mostWaiting` waiting already, the one that
  /// has waited longest is closed to make room: it is the least likely to be
  /// a real client, which sends its request as soon as it is connected.
  void admit(int fd);
  /// Closes the connection that has waited longest, to free its descriptor
  /// (when accept runs out of them). False when none is waiting.
  bool shedWaiting();
  /// Waits up to `timeoutMs` for `listener` or a waiting connection. A waiting
  /// connection whose client has sent something (or closed its end) starts to
  /// be served, in the order they were accepted, while there is room. True
  /// when `listener` has a connection to accept.
  bool poll(int listener, int timeoutMs);
  /// Closes the waiting connections and cuts off the served ones that are
  /// past their deadlines, and reaps the threads that are done. Called from
  /// the thread that calls admit() and poll(), often.
  void tick();
  /// Closes or cuts off every connection and waits until their threads are done.
  void stopAll();

 private:
  friend class Watch;
  struct Waiting {
    int fd;
    Clock::time_point accepted;
    bool sent = false;  // its client has sent something, and so waits for its turn
  };
  struct Slot {
    int fd = -1;  // -1 once its thread closes it: from then on nobody may shut it down
    Clock::time_point started;  // when its service began
    Clock::time_point deadline = Clock::time_point::max();
    bool requestRead = false;  // the whole request line has come
    bool cut = false;
    bool done = false;  // its thread has nothing left to do and can be joined
    std::thread thread;
  };

  bool full() const;
  /// Serves `waiting` on a thread of its own, which takes no SIGINT or
  /// SIGTERM (the caller's thread gets them). When no thread can be had, the
  /// socket is closed and the client sees the connection end.
  void start(const Waiting& waiting);
  void run(Slot& slot);
  /// Shuts the slot's socket down (once), which wakes a thread that waits on it.
  void cutOff(Slot& slot);

  const std::size_t most_;
  const std::size_t mostWaiting_;
  const Deadlines deadlines_;
  const Serve serve_;
  std::deque<Waiting> waiting_;   // oldest first; only the caller's thread touches it
  std::vector<pollfd> pollList_;  // poll()'s list, kept between calls
  mutable std::mutex mutex_;      // guards every slot's fields but `thread`
  std::list<Slot> slots_;         // changed only by the caller's thread
};

/// What a connection's thread learns about its connection while serving it.
class Watch {
 public:
  /// Whether it was cut off (a deadline passed, or the stand-in is stopping):
  /// what it read may be incomplete, and nothing more is to be done.
  bool cut() const;
  /// Says how much of its request line the client has sent by now: while
  /// that keeps up with the rate, its deadline moves with it.
  void received(std::size_t bytes);
  /// Says that the whole request line has come: from now on the deadline of
  /// the whole exchange holds.
  void requestRead();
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
