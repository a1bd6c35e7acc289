// What kelvo-standin tells the person who runs it: a complaint on stderr,
// always in the same form, and the usage text of its command line. Every part
// of the stand-in says its failures through here.
#ifndef KELVO_STANDIN_MESSAGES_H
#define KELVO_STANDIN_MESSAGES_H

#include <cstdio>
#include <string>

namespace kelvo::standin {

/// The exit status of a command line that the stand-in does not take.
inline constexpr int kUsageError = 2;

/// Writes "kelvo-standin: MESSAGE" and a line feed to stderr.
void complain(const std::string& message);

/// "WHAT: " and the text of `error`.
std::string describeErrno(const std::string& what, int error);

/// The usage text, with the socket path that this user's kelvo-mcp would use.
void printUsage(std::FILE* to);

}  // namespace kelvo::standin

#endif
