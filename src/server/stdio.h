// The server's ends of standard input and output: reads and writes that
// retry what a signal interrupts and wait out a descriptor that the client
// made non-blocking (a flag of the open pipe end, shared with the client and
// not ours to change).
#ifndef KELVO_SERVER_STDIO_H
#define KELVO_SERVER_STDIO_H

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace kelvo {

/// Reads up to `size` bytes from `fd` into `buffer`, retrying EINTR and
/// waiting while a non-blocking descriptor has nothing: the bytes read, 0 at
/// the end of input, or -1 when the read fails.
ssize_t readSome(int fd, char* buffer, std::size_t size);

/// Writes all of `bytes` to `fd`, completing short writes, retrying EINTR and
/// waiting out EAGAIN, so a line is never cut. False when the descriptor fails.
bool writeAll(int fd, std::string_view bytes);

}  // namespace kelvo

#endif
