#include "server/framer.h"

#include <cstring>

namespace kelvo {

void LineFramer::append(std::string_view bytes) {
  // Drop consumed lines once they make up half the buffer: amortised linear.
  if (start_ > 0 && start_ * 2 >= inputBuf_.size()) {
    inputBuf_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  inputBuf_.append(bytes);
}

std::optional<std::string_view> LineFramer::nextLine() {
  if (scanned_ < start_) scanned_ = start_;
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
