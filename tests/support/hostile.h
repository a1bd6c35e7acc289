// What the hostile-input suites (tests/hostile_*_test.cpp) share: the request
// lines they send, the answers they expect, the byte sequences that are not
// UTF-8, and the fixture of the real server beside an in-test app, after each
// hostile input of which the next ordinary request must get exactly its own
// answer, stdout must hold nothing but JSON-RPC responses, and stderr nothing.
#ifndef KELVO_TESTS_SUPPORT_HOSTILE_H
#define KELVO_TESTS_SUPPORT_HOSTILE_H

#include "json/value.h"
#include "support/harness.h"
#include "support/peer.h"

#include <string>
#include <string_view>

namespace kelvo::test {

inline const std::string kNul(1, '\0');
inline const std::string kMemoWritten = "\u2713 메모 작성: ";

/// An initialize request with `id` that asks for protocol `version`.
std::string initializeLine(long id, std::string_view version);
/// The answer to initializeLine(id, version).
json::Value initializeResponse(long id, std::string_view version);
/// A tools/call of `tool` with `arguments` (JSON text).
std::string toolLine(long id, std::string_view tool, std::string_view arguments);
/// A kelvo_create_memo call with `title` and the content "c".
std::string memoLine(long id, std::string_view title = "t");

/// One stdout line, which must be a JSON-RPC message: an object with
/// "jsonrpc":"2.0", on one line with no raw NUL or CR in it.
json::Value asResponse(const std::string& line);

/// A byte sequence with a name that says what it is.
struct Bytes {
  const char* name;
  std::string bytes;
};

/// Byte sequences that are not UTF-8, each one of the ways a decoder can be lax.
inline const Bytes kIllFormedUtf8[] = {
    {"overlong '/' in two bytes", "\xC0\xAF"},
    {"overlong '/' in three bytes", "\xE0\x80\xAF"},
    {"overlong '/' in four bytes", "\xF0\x80\x80\xAF"},
    {"overlong NUL", "\xC0\x80"},
    {"lone high surrogate", "\xED\xA0\x80"},
    {"lone low surrogate", "\xED\xBF\xBF"},
    {"surrogate pair encoded as two", "\xED\xA0\xBD\xED\xB8\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"F5 lead byte", "\xF5\x80\x80\x80"},
    {"F8 lead byte", "\xF8\x88\x80\x80\x80"},
    {"FE", "\xFE"},
    {"FF", "\xFF"},
    {"lone continuation byte", "\x80"},
    {"three-byte sequence cut short", "\xE2\x82"},
    {"four-byte sequence cut short", "\xF0\x9F\x98"},
    {"lead byte before a quote", "\xC3"},
};

/// The real server and an in-test app; every test ends with end of input, after
/// which there must be no further output, an exit status of 0 and no stderr.
class Hostile : public WithApp {
 protected:
  long nextId_ = 1;

  void TearDown() override;

  /// The next stdout line, which must be a response; null, with a test
  /// failure, when none comes within `timeoutMs`.
  json::Value nextResponse(int timeoutMs = 20000);
  /// An ordinary request whose own answer must be the next line out.
  void expectServed();
  /// `line` must get no answer: the ordinary request after it is answered next.
  void expectDropped(std::string_view line);
  /// A tools/call; the text of its result, which must carry the request's id.
  std::string toolText(std::string_view tool, std::string_view arguments, int timeoutMs = 20000);
  /// The text of a kelvo_create_memo call titled "t".
  std::string memoText();
};

}  // namespace kelvo::test

#endif
