// Whether two decoded values are the same tree: the same kinds, keys in the
// same order and equal leaves, with doubles compared by `sameDouble`.
#ifndef KELVO_FUZZ_SAME_VALUE_H
#define KELVO_FUZZ_SAME_VALUE_H

#include "json/value.h"

#include <cstddef>

namespace kelvo::fuzz {

template <typename SameDouble>
bool sameValue(const json::Value& a, const json::Value& b, SameDouble sameDouble) {
  if (a.is_double() && b.is_double()) return sameDouble(a.get_double(), b.get_double());
  if (a.kind() != b.kind()) return false;
  if (const auto* x = a.if_array()) {
    const auto& y = b.get_array();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!sameValue((*x)[i], y[i], sameDouble)) return false;
    return true;
  }
  if (const auto* x = a.if_object()) {
    const auto& y = b.get_object();
    if (x->size() != y.size()) return false;
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j)
      if (i->key() != j->key() || !sameValue(i->value(), j->value(), sameDouble)) return false;
    return true;
  }
  return a == b;
}

}  // namespace kelvo::fuzz

#endif
