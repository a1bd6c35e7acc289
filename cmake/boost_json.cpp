// Boost.JSON's own sources, compiled once into the program where the library
// is used header-only (KELVO_BOOST_INCLUDE_DIR, cmake/Libraries.cmake).
#include <boost/json/src.hpp>
