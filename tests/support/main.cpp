// The main of every test program: googletest's, after the limit of open files
// is raised as far as this process may raise it. The crowds of clients in
// peer.h hold hundreds of sockets at once, and macOS starts a process with a
// soft limit of 256.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>

namespace {

void raiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
#ifdef OPEN_MAX
  // macOS takes no soft limit above OPEN_MAX, whatever the hard limit says.
  if (files.rlim_cur > OPEN_MAX) files.rlim_cur = OPEN_MAX;
#endif
  setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
  raiseOpenFileLimit();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
