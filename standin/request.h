// A request line read on a connection's thread, within the memory that all of
// them may take together. Each line is capped on its own, and the lines that
// are being read or answered at once also share one allowance: without it,
// every thread that serves could hold a line of the largest size. The first
// 64 KiB of each line (as much as a thread's receive buffer) take nothing
// from the allowance, so that a request of an ordinary size is never refused
// for what the others hold.
#ifndef KELVO_STANDIN_REQUEST_H
#define KELVO_STANDIN_REQUEST_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "bridge/wire.h"

namespace kelvo::standin {

/// The memory that the request lines may take together, in bytes.
class RequestMemory {
 public:
  explicit RequestMemory(std::size_t most) : most_(most) {}
  std::size_t most() const { return most_; }
  /// Takes `bytes` of it; false, with nothing taken, when that would be more than is left.
  bool take(std::size_t bytes);
  void giveBack(std::size_t bytes);

 private:
  const std::size_t most_;
  std::atomic<std::size_t> taken_{0};
};

/// One request line, and its share of the allowance, which goes back with it.
class Request {
 public:
  explicit Request(RequestMemory& memory) : memory_(memory) {}
  ~Request() { release(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  /// The bytes before the first line feed, or all that came when none did.
  const std::string& line() const { return line_; }
  /// 0 when a line feed or the end of the stream ended the read. Otherwise
  /// the errno of the receive that failed (EAGAIN when its time ran out),
  /// EMSGSIZE when more than the cap came without a line feed, or ENOBUFS
  /// when the line would have taken more of the allowance than is left.
  int error() const { return error_; }

  /// Reads up to the first line feed, or to the end of the stream, at most
  /// `cap` bytes of line. `received` is told the length of the line so far
  /// after every receive that added to it.
  void read(wire::Connection& client, std::size_t cap, const std::function<void(std::size_t)>& received);
  /// Frees the line and gives its share back.
  void release();

 private:
  /// Room for `size` bytes of line (growing by half again, never past `cap`),
  /// its share taken first; false when the allowance has not enough left.
  bool makeRoom(std::size_t size, std::size_t cap);

  RequestMemory& memory_;
  std::string line_;
  std::size_t room_ = 0;   // the line's capacity as charged
  std::size_t share_ = 0;  // what it has taken from the allowance
  int error_ = 0;
};

}  // namespace kelvo::standin

#endif
