// The read loop: request lines in, response lines out. Handlers only return
// the line to write, so everything behind the loop can be driven in-process.
#ifndef KELVO_SERVER_LOOP_H
#define KELVO_SERVER_LOOP_H

#include "json/value.h"

#include <functional>
#include <optional>
#include <string>

namespace kelvo {

/// The response line to a decoded request (with its line feed), or nothing.
/// The request is the handler's to take parts of: the loop drops it afterwards.
using RequestHandler = std::function<std::optional<std::string>(json::Object& request)>;

/// Told, once a line is done with (answered, or dropped), how long it was.
using LineDone = std::function<void(std::size_t lineSize)>;

/// Reads `in` until end of input or a read error, hands every complete line
/// that decodes to a JSON object to `handle`, in order, and writes what it
/// returns to `out`. Empty lines, lines that are not JSON and JSON that is not
/// an object are dropped silently; an unterminated last line is never handled.
/// `done`, when given, is called after every line that is not empty.
void runMainLoop(int in, int out, const RequestHandler& handle, const LineDone& done = nullptr);

}  // namespace kelvo

#endif
