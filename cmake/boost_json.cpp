// Boost.JSON's own sources, compiled where no library of it is linked: into
// the programs of a build that uses Boost.JSON header-only
// (KELVO_BOOST_INCLUDE_DIR, cmake/Libraries.cmake), and into the fuzz
// targets, with the fuzzer's coverage instrumentation (fuzz/CMakeLists.txt).
#include <boost/json/src.hpp>
