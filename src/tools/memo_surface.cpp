// kelvo_create_memo, kelvo_surface and kelvo_surface_responses. A card is
// shown and its surfaceId returned at once; the user's decisions are collected
// later, and the app empties its queue of them on every collection.
#include "json/encode.h"
#include "json/read.h"
#include "tools/answer.h"
#include "tools/handlers.h"

namespace kelvo::handlers {

namespace {

constexpr std::string_view kTitleAndContentRequired = "title and content required";
constexpr std::string_view kMemoWritten = "✓ 메모 작성: ";
constexpr std::string_view kMessageRequired = "message required";
constexpr std::string_view kCardShown = "✓ 카드 표시됨 (surfaceId: ";
constexpr std::string_view kCardShownEnd = ")";
constexpr std::string_view kNoResponses = "대기 중 응답 없음";

/// Compact JSON text of the decisions, with every slash written as \/.
/// Outside strings compact JSON has no slash, so a plain replacement is exact.
std::string responsesText(const json::Array& responses) {
  std::string compact = json::encode(responses);
  std::string text;
  text.reserve(compact.size());
  for (char c : compact) {
    if (c == '/') text += '\\';
    text += c;
  }
  return text;
}

}  // namespace

Outcome createMemo(const json::Object& params, const Bridge& bridge) {
  auto title = json::getString(params, "title");
  if (!title || !json::getString(params, "content")) return ArgumentError{kTitleAndContentRequired};
  AppAnswer answer = bridge.callKelvo("create_memo", params);
  if (!answer || !answer::succeeded(*answer)) return ConnectionFailure{answer.reach};
  return quotedText(kMemoWritten, *title);
}

Outcome surface(const json::Object& params, const Bridge& bridge) {
  auto message = json::getString(params, "message");
  if (!message || message->empty()) return ArgumentError{kMessageRequired};
  // Optional arguments of another type are not in `params`: left out without a word.
  AppAnswer answer = bridge.callKelvo("surface", params);
  if (!answer || !answer::succeeded(*answer)) return ConnectionFailure{answer.reach};
  // The id shown is always the app's, even when the client proposed one.
  const json::Object* data = json::getObject(*answer, "data");
  auto surfaceId = data ? json::getString(*data, "surfaceId") : std::nullopt;
  if (!surfaceId) return ConnectionFailure{answer.reach};
  return TextResult{std::string(kCardShown) + std::string(*surfaceId) + std::string(kCardShownEnd)};
}

Outcome surfaceResponses(const json::Object& params, const Bridge& bridge) {
  AppAnswer answer = bridge.callKelvo("surface_responses", params);
  // "success" is not read; an answer is usable when it carries the queue.
  const json::Array* responses = answer ? answer::dataObjects(*answer, "responses") : nullptr;
  if (!responses) return ConnectionFailure{answer.reach};
  if (responses->empty()) return TextResult{std::string(kNoResponses)};
  return TextResult{responsesText(*responses)};
}

}  // namespace kelvo::handlers
