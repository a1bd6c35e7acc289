// Cuts a byte stream into lines at each line feed.
#ifndef KELVO_SERVER_FRAMER_H
#define KELVO_SERVER_FRAMER_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// Bytes received and not yet consumed as lines. Each byte is searched for a
/// line feed once, and consumed lines are dropped in bulk rather than erased
/// from the front one by one, so a huge line or many small ones cost linear time.
class LineFramer {
 public:
  void append(std::string_view bytes);
  /// The next complete line without its line feed (a CR before it stays), or
  /// absent when no line feed is pending. The view lives until the next append.
  std::optional<std::string_view> nextLine();
  /// Gives back the memory of consumed lines once it is large (a buffer grown
  /// for one huge line), so that it is not held while that line is handled.
  /// Views returned before are invalid afterwards.
  void releaseConsumed();

 private:
  /// Erases the consumed bytes from the front of the buffer.
  void dropConsumed();

  std::string inputBuf_;
  std::size_t start_ = 0;    // first unconsumed byte
  std::size_t scanned_ = 0;  // bytes before this offset hold no line feed
  bool discarding_ = false;  // skipping the rest of a line too long to hold
};

}  // namespace kelvo

#endif
