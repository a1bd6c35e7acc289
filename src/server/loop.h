// The read loop on standard input: lines in, decoded objects out.
#ifndef KELVO_SERVER_LOOP_H
#define KELVO_SERVER_LOOP_H

#include "json/json.h"

namespace kelvo {

using RequestHandler = void (*)(const json::Object& request);

/// Reads `fd` until end of input or a read error, and hands every complete
/// line that decodes to a JSON object to `handle`, in order. Empty lines, lines
/// that are not JSON and JSON that is not an object are dropped silently; an
/// unterminated last line is never handled.
void runMainLoop(int fd, RequestHandler handle);

}  // namespace kelvo

#endif
