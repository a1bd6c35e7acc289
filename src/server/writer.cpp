#include "server/writer.h"

#include <unistd.h>

#include <cerrno>

namespace kelvo {

std::optional<json::Value> echoedId(const json::Value* id) {
  if (!id) return std::nullopt;
  if (auto n = json::asInteger(*id)) return json::Value(*n);
  if (id->is_string()) return *id;
  return std::nullopt;
}

namespace {

std::string encodeMessage(const json::Value* id, std::string_view member, json::Value payload) {
  json::Object message;
  message["jsonrpc"] = "2.0";
  if (auto echoed = echoedId(id)) message["id"] = std::move(*echoed);
  message[member] = std::move(payload);
  std::string line = json::encode(message);
  line.push_back('\n');
  return line;
}

}  // namespace

std::string encodeResult(const json::Value* id, json::Value result) {
  return encodeMessage(id, "result", std::move(result));
}

std::string encodeError(const json::Value* id, std::int64_t code, std::string_view message) {
  json::Object error;
  error["code"] = code;
  error["message"] = message;
  return encodeMessage(id, "error", std::move(error));
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The outcome of the write is not acted on: a client that has gone away gets nothing more.
void respond(const json::Value* id, json::Value result) { writeAll(STDOUT_FILENO, encodeResult(id, std::move(result))); }

void respondError(const json::Value* id, std::int64_t code, std::string_view message) {
  writeAll(STDOUT_FILENO, encodeError(id, code, message));
}

}  // namespace kelvo
