// Small pieces shared by the tool handlers: reading an answer's "success" and
// its data lists, and the quoted-name texts.
#ifndef KELVO_TOOLS_PARAMS_H
#define KELVO_TOOLS_PARAMS_H

#include "json/json.h"

#include <string>
#include <string_view>

namespace kelvo::params {

/// The array of objects `key` inside the answer's "data" object; nullptr when
/// either is missing or of another type.
inline const json::Array* dataObjects(const json::Object& answer, std::string_view key) {
  const json::Object* data = json::getObject(answer, "data");
  return data ? json::getObjectArray(*data, key) : nullptr;
}

/// The answer's "success" reads as true (true, or the number 1).
inline bool succeeded(const json::Object& answer) { return json::getBool(answer, "success") == true; }

/// `prefix` followed by `name` in double quotes, the name inserted as it is.
inline std::string quoted(std::string_view prefix, std::string_view name) {
  std::string text(prefix);
  text += '"';
  text += name;
  text += '"';
  return text;
}

}  // namespace kelvo::params

#endif
