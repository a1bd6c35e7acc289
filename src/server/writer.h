// The response lines: the server's only output, one JSON-RPC message a line.
// They are built here and written by the read loop.
#ifndef KELVO_SERVER_WRITER_H
#define KELVO_SERVER_WRITER_H

#include "json/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

/// The id a response carries: an integer (2.0 counts as 2) or a string; every
/// other id, and a missing one (nullptr), gives no "id" member at all.
std::optional<json::Value> echoedId(const json::Value* id);

/// The response line, with its single trailing line feed.
std::string encodeResult(const json::Value* id, const json::Value& result);
/// The same for a result that is already compact JSON text.
std::string encodeResultJson(const json::Value* id, std::string_view resultJson);
/// The same for a tool result of one text item: {"content":[{"type":"text","text":...}]}.
std::string encodeTextResult(const json::Value* id, std::string_view text);
/// An error line whose "message" is `message` followed by `detail`, escaped
/// straight into the line.
std::string encodeError(const json::Value* id, std::int64_t code, std::string_view message,
                        std::string_view detail = {});

/// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or reports a
/// hang-up or an error, retrying EINTR; the next read or write tells which.
/// For a descriptor that is non-blocking (a flag the client may have set on
/// the pipe it shares with us, and which is not ours to change).
void awaitReady(int fd, short events);

/// Writes all of `bytes` to `fd`, completing short writes, retrying EINTR and
/// waiting out EAGAIN, so a line is never cut. False when the descriptor fails.
bool writeAll(int fd, std::string_view bytes);

}  // namespace kelvo

#endif
