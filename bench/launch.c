/* kelvo-bench-launch: runs a program and reports its resource usage.
 *
 *   kelvo-bench-launch PROGRAM [ARGS...]
 *
 * The program inherits stdin, stdout and stderr. When it has ended, one line
 * "USER_US SYSTEM_US PEAK_RSS_KIB WAIT_STATUS" goes to stderr, after all that
 * the program wrote there: the benchmark reads the last line.
 * The benchmark starts servers through it where it needs their peak RSS: on
 * Linux a child's ru_maxrss starts from the resident size of the process that
 * executed it, so a server started straight from the (larger) benchmark would
 * report the benchmark's size. This launcher is small (linked statically
 * where possible), so the figure it passes on is the server's own.
 */
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  pid_t pid;
  if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 127;
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return 1;
  long peak = usage.ru_maxrss;
#ifdef __APPLE__
  peak /= 1024; /* bytes there, KiB on Linux */
#endif
  dprintf(2, "\n%ld %ld %ld %d\n", (long)usage.ru_utime.tv_sec * 1000000L + (long)usage.ru_utime.tv_usec,
          (long)usage.ru_stime.tv_sec * 1000000L + (long)usage.ru_stime.tv_usec, peak, status);
  return 0;
}
