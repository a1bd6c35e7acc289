#include "standin/request.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kelvo::standin {

namespace {

constexpr std::size_t kReceiveChunk = std::size_t{64} << 10;  // also what each line has free of the allowance

std::size_t chargeFor(std::size_t room) { return room > kReceiveChunk ? room - kReceiveChunk : 0; }

}  // namespace

bool RequestMemory::take(std::size_t bytes) {
  std::size_t taken = taken_.load();
  do {
    if (bytes > most_ - taken) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + bytes));
  return true;
}

void RequestMemory::giveBack(std::size_t bytes) { taken_ -= bytes; }

void Request::release() {
  std::string().swap(line_);
  memory_.giveBack(share_);
  share_ = room_ = 0;
}

bool Request::makeRoom(std::size_t size, std::size_t cap) {
  if (size <= room_) return true;
  const std::size_t room = std::min(std::max({size, room_ + room_ / 2, kReceiveChunk}), cap);
  const std::size_t more = chargeFor(room) - share_;
  if (!memory_.take(more)) return false;
  // Counted before the reserve, which may throw: the destructor gives it back.
  share_ += more;
  room_ = room;
  line_.reserve(room);
  return true;
}

void Request::read(wire::Connection& client, std::size_t cap, const std::function<void(std::size_t)>& received) {
  // One receive buffer per thread, kept between calls: it is only ever read
  // up to what a receive filled in, so it need not be cleared. Each receive
  // waits at most as long as the connection's exchange may still take; a cut
  // off connection ends the wait at once.
  thread_local std::unique_ptr<char[]> buffer(new char[kReceiveChunk]);
  char* const chunk = buffer.get();
  error_ = 0;
  for (;;) {
    // Room for the rest of the line and its line feed, never more than the chunk.
    const std::size_t left = cap - line_.size();
    ssize_t n = recv(client.fd(), chunk, left < kReceiveChunk ? left + 1 : kReceiveChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    if (n <= 0) return;
    const std::size_t got = static_cast<std::size_t>(n);
    const char* lf = static_cast<const char*>(std::memchr(chunk, '\n', got));
    const std::size_t take = lf ? static_cast<std::size_t>(lf - chunk) : std::min(got, left);
    if (!makeRoom(line_.size() + take, cap)) {
      error_ = ENOBUFS;
      return;
    }
    line_.append(chunk, take);
    if (received && take > 0) received(line_.size());
    if (!lf && got > left) error_ = EMSGSIZE;
    if (lf || got > left) return;
  }
}

}  // namespace kelvo::standin
