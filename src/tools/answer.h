// Reading the app's answer: whether it says it succeeded, and the lists in its data.
#ifndef KELVO_TOOLS_ANSWER_H
#define KELVO_TOOLS_ANSWER_H

#include "json/read.h"

#include <string_view>

namespace kelvo::answer {

/// The array of objects `key` inside the answer's "data" object; nullptr when
/// either is missing or of another type.
inline const json::Array* dataObjects(const json::Object& answer, std::string_view key) {
  const json::Object* data = json::getObject(answer, "data");
  return data ? json::getObjectArray(*data, key) : nullptr;
}

/// The answer's "success" reads as true (true, or the number 1).
inline bool succeeded(const json::Object& answer) { return json::getBool(answer, "success") == true; }

}  // namespace kelvo::answer

#endif
