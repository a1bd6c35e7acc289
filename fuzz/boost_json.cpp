// Boost.JSON's parser and serializer, compiled here with coverage instrumentation.
#include <boost/json/src.hpp>
