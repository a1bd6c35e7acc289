// The typed reads, the one way values are read outside src/json/: a member
// that is missing and a member of another type are alike absent, so every
// caller reads a field with one `if (auto x = ...)`. The reads never throw.
#ifndef KELVO_JSON_READ_H
#define KELVO_JSON_READ_H

#include "json/value.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::json {

/// A number whose value is integral and fits a signed 64-bit integer (2.0 is 2).
std::optional<std::int64_t> asInteger(const Value& value);
/// true and false, and the numbers 1 and 0.
std::optional<bool> asBool(const Value& value);
/// The string of a value, or absent.
std::optional<std::string_view> asString(const Value& value);
/// The object of a value, or null.
const Object* asObject(const Value& value);

/// Typed member reads: absent when the member is missing or of another type.
std::optional<std::string_view> getString(const Object& object, std::string_view key);
const Object* getObject(const Object& object, std::string_view key);
Object* getObject(Object& object, std::string_view key);
const Array* getArray(const Object& object, std::string_view key);
/// An array all of whose elements are objects (the empty array included).
const Array* getObjectArray(const Object& object, std::string_view key);
/// An array all of whose elements are strings (the empty array included).
const Array* getStringArray(const Object& object, std::string_view key);
std::optional<std::int64_t> getInteger(const Object& object, std::string_view key);
std::optional<bool> getBool(const Object& object, std::string_view key);
/// The member of any type, or null when it is missing.
const Value* getValue(const Object& object, std::string_view key);
Value* getValue(Object& object, std::string_view key);

/// Calls `visit(key, value)` for each member of `object`, in order: one walk
/// for a reader of several members where a lookup of each would cost more.
template <class Visit>
void forEachMember(const Object& object, Visit&& visit) {
  for (const auto& member : object) visit(std::string_view(member.key().data(), member.key().size()), member.value());
}

/// Copies `key` from `from` into `to` when it is a string there (this builds,
/// and may throw std::bad_alloc as building does).
void copyString(const Object& from, Object& to, std::string_view key);

}  // namespace kelvo::json

#endif
