#include "server/framer.h"

#include <cstring>
#include <new>

namespace kelvo {

void LineFramer::append(std::string_view bytes) {
  if (discarding_) {
    auto lf = bytes.find('\n');
    if (lf == std::string_view::npos) return;
    bytes.remove_prefix(lf + 1);
    discarding_ = false;
  }
  // Drop consumed lines once they make up half the buffer: amortised linear.
  if (start_ > 0 && start_ * 2 >= inputBuf_.size()) dropConsumed();
  try {
    inputBuf_.append(bytes);
  } catch (const std::bad_alloc&) {
    // A line too long to hold in memory: it is dropped up to its line feed,
    // and the lines after it are still served.
    inputBuf_.clear();
    inputBuf_.shrink_to_fit();
    start_ = scanned_ = 0;
    discarding_ = true;
    append(bytes);
  }
}

void LineFramer::releaseConsumed() {
  // Only when the consumed bytes are at least half the buffer: copying the
  // rest then costs no more than what was consumed, so this stays linear.
  constexpr std::size_t kKeptCapacity = 1 << 20;
  if (inputBuf_.capacity() <= kKeptCapacity || start_ * 2 < inputBuf_.size()) return;
  dropConsumed();
  inputBuf_.shrink_to_fit();
}

void LineFramer::dropConsumed() {
  inputBuf_.erase(0, start_);
  scanned_ -= start_;  // never before start_: nextLine moves both past each line
  start_ = 0;
}

std::optional<std::string_view> LineFramer::nextLine() {
  const char* base = inputBuf_.data();
  const void* lf = std::memchr(base + scanned_, '\n', inputBuf_.size() - scanned_);
  if (!lf) {
    scanned_ = inputBuf_.size();
    return std::nullopt;
  }
  std::size_t end = static_cast<const char*>(lf) - base;
  std::string_view line(base + start_, end - start_);
  start_ = scanned_ = end + 1;
  return line;
}

}  // namespace kelvo
