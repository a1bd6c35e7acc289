// The value model of the whole program: Boost.JSON's values under three
// names. Every header of src/json/ includes this one, so Value, Object and
// Array come with any of them. In the programs' code outside src/json/,
// values are built with their own members (an initializer list, operator[],
// emplace_back) and read only through the typed reads of json/read.h.
#ifndef KELVO_JSON_VALUE_H
#define KELVO_JSON_VALUE_H

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

namespace kelvo::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

}  // namespace kelvo::json

#endif
