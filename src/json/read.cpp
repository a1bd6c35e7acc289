// The typed reads: a member that is missing and a member of another type are alike absent.
#include "json/read.h"

#include <cmath>
#include <cstdint>

namespace kelvo::json {

namespace {

bool allOf(const Array& array, bool (Value::*test)() const noexcept) {
  for (const Value& element : array)
    if (!(element.*test)()) return false;
  return true;
}

}  // namespace

std::optional<std::int64_t> asInteger(const Value& value) {
  if (const auto* i = value.if_int64()) return *i;
  if (const auto* u = value.if_uint64()) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (const auto* d = value.if_double()) {
    // [-2^63, 2^63) is exactly the range of doubles that convert without overflow.
    if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<bool> asBool(const Value& value) {
  if (const auto* b = value.if_bool()) return *b;
  if (value.is_number()) {
    auto n = asInteger(value);
    if (n == 1) return true;
    if (n == 0) return false;
  }
  return std::nullopt;
}

std::optional<std::string_view> asString(const Value& value) {
  if (const auto* s = value.if_string()) return std::string_view(s->data(), s->size());
  return std::nullopt;
}

const Object* asObject(const Value& value) { return value.if_object(); }

const Value* getValue(const Object& object, std::string_view key) {
  return object.if_contains(boost::json::string_view(key.data(), key.size()));
}

Value* getValue(Object& object, std::string_view key) {
  return object.if_contains(boost::json::string_view(key.data(), key.size()));
}

std::optional<std::string_view> getString(const Object& object, std::string_view key) {
  const Value* v = getValue(object, key);
  return v ? asString(*v) : std::nullopt;
}

const Object* getObject(const Object& object, std::string_view key) {
  const Value* v = getValue(object, key);
  return v ? v->if_object() : nullptr;
}

Object* getObject(Object& object, std::string_view key) {
  Value* v = getValue(object, key);
  return v ? v->if_object() : nullptr;
}

const Array* getArray(const Object& object, std::string_view key) {
  const Value* v = getValue(object, key);
  return v ? v->if_array() : nullptr;
}

const Array* getObjectArray(const Object& object, std::string_view key) {
  const Array* array = getArray(object, key);
  return array && allOf(*array, &Value::is_object) ? array : nullptr;
}

const Array* getStringArray(const Object& object, std::string_view key) {
  const Array* array = getArray(object, key);
  return array && allOf(*array, &Value::is_string) ? array : nullptr;
}

std::optional<std::int64_t> getInteger(const Object& object, std::string_view key) {
  const Value* v = getValue(object, key);
  return v ? asInteger(*v) : std::nullopt;
}

std::optional<bool> getBool(const Object& object, std::string_view key) {
  const Value* v = getValue(object, key);
  return v ? asBool(*v) : std::nullopt;
}

void copyString(const Object& from, Object& to, std::string_view key) {
  if (auto s = getString(from, key)) to[key] = *s;
}

}  // namespace kelvo::json
