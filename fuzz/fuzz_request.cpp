// Whole requests through the real read loop and dispatch, with the bridge
// exchange answering the fuzzer's bytes. Checked: every message with an "id"
// gets exactly one response line and every other message none; each line is a
// JSON-RPC response whose id follows the echo rules; every tool result is an
// array of text items; and every bridge request is one line of JSON carrying
// "action" and the token.
//
// Every line of the input is also decoded by Boost.JSON's parser alone: both
// must accept the same texts and give the same values, except where Boost.JSON
// misreads a number: a double may be the neighbour of Boost.JSON's (whose
// rounding is not always the nearest, and which puts a literal just below -2^63
// on -2^63 itself), and a zero with a large exponent (0e400) is zero, where
// Boost.JSON reads not-a-number, or gives up on an exponent longer than its
// counter (0e2147483648; fuzz_large_text holds such texts to the decoder's
// other path instead). And every line, written as a JSON string by
// the escaper that puts tool texts into response lines, is the bytes that
// Boost.JSON's serializer writes for it.
//
// Input: the app's answer line (or \x01 and one errno byte: the connection
// fails with that errno), a line feed, then the client's bytes on stdin.
#include "bridge/client.h"
#include "same_value.h"
#include "protocol/dispatch.h"
#include "bridge/paths.h"
#include "server/loop.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/read.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

int output = -1;          // where the loop writes the checked responses: /dev/null
std::string tokenFile;    // a temporary file, removed at exit
std::string answerLine;   // what the app answers to this input
// Set when the app is not reached; the input's first bytes choose why.
std::optional<kelvo::Reach> unreached;

void check(bool ok) {
  if (!ok) std::abort();
}

bool withoutInfinity(const kelvo::json::Value& v) {
  if (const auto* d = v.if_double()) return !std::isinf(*d);
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a)
      if (!withoutInfinity(e)) return false;
  }
  if (const auto* o = v.if_object()) {
    for (const auto& m : *o)
      if (!withoutInfinity(m.value())) return false;
  }
  return true;
}

/// Equal, a double up to Boost.JSON's misreadings (see above).
bool same(const kelvo::json::Value& reference, const kelvo::json::Value& decoded) {
  return kelvo::fuzz::sameValue(reference, decoded, [](double r, double d) {
    return r == d || std::nextafter(r, d) == d || (std::isnan(r) && d == 0);
  });
}

void checkDecodesAsBoostJson(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kelvo::json::kMaxDepth;
  boost::json::error_code ec;
  kelvo::json::Value reference =
      boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
  if (ec == boost::json::error::exponent_overflow) return;
  bool accepted = !ec && (reference.is_object() || reference.is_array()) && withoutInfinity(reference);
  auto decoded = kelvo::json::decodeContainer(text);
  check(decoded.has_value() == accepted);
  if (accepted) check(same(reference, decoded.root()));
}

void checkWritesAsBoostJson(std::string_view text) {
  std::string quoted;
  kelvo::json::appendString(quoted, text);
  check(quoted == boost::json::serialize(boost::json::string_view(text.data(), text.size())));
}

kelvo::ExchangeResult fakeExchange(const kelvo::RequestLine& line) {
  const std::string request = line(kelvo::wire::readTokenFile(tokenFile));
  check(!request.empty() && request.back() == '\n' && request.find('\n') == request.size() - 1);
  auto decoded = kelvo::json::decodeObject(request.substr(0, request.size() - 1));
  check(decoded.has_value());
  check(kelvo::json::getString(*decoded, "action").has_value());
  check(kelvo::json::getString(*decoded, "token") == "fuzz-token");
  if (unreached) return kelvo::ExchangeResult{std::nullopt, 0, *unreached};
  return kelvo::ExchangeResult{answerLine, 0, {}};
}

void checkResponse(const kelvo::json::Object& request, std::string_view line) {
  using namespace kelvo;
  check(line.size() >= 2 && line.back() == '\n' && line.find('\n') == line.size() - 1);
  auto response = json::decodeObject(line.substr(0, line.size() - 1));
  check(response.has_value());
  check(json::getString(*response, "jsonrpc") == "2.0");

  const json::Value* id = request.if_contains("id");
  const json::Value* echoed = response->if_contains("id");
  if (auto n = json::asInteger(*id))
    check(echoed && json::asInteger(*echoed) == n && !echoed->is_double());
  else if (id->is_string())
    check(echoed && *echoed == *id);
  else
    check(!echoed);

  const json::Object* error = json::getObject(*response, "error");
  const json::Object* result = json::getObject(*response, "result");
  check((error != nullptr) != (result != nullptr));
  check(response->size() == 2u + (echoed ? 1u : 0u));
  if (error) {
    check(error->size() == 2 && json::getInteger(*error, "code") && json::getString(*error, "message"));
    return;
  }
  if (json::getString(request, "method") != "tools/call") return;
  const json::Array* content = json::getObjectArray(*result, "content");
  check(result->size() == 1 && content && !content->empty());
  for (const json::Value& item : *content) {
    const json::Object& text = item.get_object();
    check(text.size() == 2 && json::getString(text, "type") == "text" && json::getString(text, "text"));
  }
}

std::optional<std::string> handle(kelvo::json::Object& request, const kelvo::Bridge& bridge) {
  std::optional<std::string> response = kelvo::handleRequest(request, bridge);
  if (request.contains("id")) {
    check(response.has_value());
    checkResponse(request, *response);
  } else {
    check(!response);
  }
  return response;
}

void removeTokenFile() { std::remove(tokenFile.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Asia/Seoul", 1);
  output = open("/dev/null", O_WRONLY | O_CLOEXEC);
  check(output >= 0);
  char pattern[] = "/tmp/kelvo-fuzz-token-XXXXXX";
  int token = mkstemp(pattern);
  check(token >= 0 && write(token, " fuzz-token\n", 12) == 12 && close(token) == 0);
  tokenFile = pattern;
  std::atexit(removeTokenFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60000) return 0;  // the client's bytes must fit the pipe before the loop reads them
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t lf = input.find('\n');
  std::string_view answer = input.substr(0, lf);
  std::string_view stdinBytes = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  // \x01 and an errno byte: no connection; \x02 and a fault byte, or \x03:
  // a refusal, which names the rest of the line as its path (any bytes).
  unreached.reset();
  const int chosen = answer.size() > 1 ? static_cast<unsigned char>(answer[1]) : 0;
  const std::string where(answer.substr(std::min<std::size_t>(answer.size(), 2)));
  if (!answer.empty() && answer[0] == '\x01') unreached = kelvo::Reach::connectFailure(chosen);
  if (!answer.empty() && answer[0] == '\x02')
    unreached =
        kelvo::Reach{kelvo::Reach::Cause::unsafeFolder, 0, static_cast<kelvo::PathFault>(1 + chosen % 4), where};
  if (!answer.empty() && answer[0] == '\x03')
    unreached = kelvo::Reach{kelvo::Reach::Cause::otherUsersListener, 0, kelvo::PathFault::none, where};
  answerLine.assign(answer);
  for (std::string_view rest = input; !rest.empty();) {
    std::size_t end = std::min(rest.find('\n'), rest.size());
    checkDecodesAsBoostJson(rest.substr(0, end));
    checkWritesAsBoostJson(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }

  int pipeFds[2];
  check(pipe(pipeFds) == 0);
  check(write(pipeFds[1], stdinBytes.data(), stdinBytes.size()) == static_cast<ssize_t>(stdinBytes.size()));
  close(pipeFds[1]);
  // The app's paths name no socket: the exchange is the fuzzer's, which reads the token file.
  const kelvo::Bridge bridge(kelvo::AppPaths{"/nonexistent/kelvo-fuzz.sock", tokenFile}, fakeExchange);
  kelvo::runMainLoop(pipeFds[0], output, [&bridge](kelvo::json::Object& request) { return handle(request, bridge); });
  close(pipeFds[0]);
  return 0;
}
