/* kelvo-bench-floor: the least a server can do for the benchmark's floor rows.
 * It answers initialize and tools/list with the result texts it is given on
 * its command line, echoing each request's id, and every other request with
 * "method not found"; notifications (no id) get no answer. Reading and
 * writing are all it does: no JSON parsing, no allocation after start.
 *
 *   kelvo-bench-floor INITIALIZE_RESULT TOOLS_LIST_RESULT
 */
#define _GNU_SOURCE /* memmem */
#include <errno.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static int contains(const char *line, size_t n, const char *needle) {
  return memmem(line, n, needle, strlen(needle)) != NULL;
}

static void answer(const char *line, size_t n, const char *init, const char *list) {
  static const char id_key[] = "\"id\":";
  const char *id = memmem(line, n, id_key, sizeof id_key - 1);
  if (!id) return;
  id += sizeof id_key - 1;
  size_t id_len = 0;
  while (id + id_len < line + n && id[id_len] != ',' && id[id_len] != '}') ++id_len;
  const char *result = contains(line, n, "\"method\":\"initialize\"")   ? init
                       : contains(line, n, "\"method\":\"tools/list\"") ? list
                                                                        : NULL;
  const char *key = result ? ",\"result\":" : ",\"error\":";
  if (!result) result = "{\"code\":-32601,\"message\":\"Method not found\"}";
  struct iovec parts[5] = {{(void *)"{\"jsonrpc\":\"2.0\",\"id\":", 22},
                           {(void *)id, id_len},
                           {(void *)key, strlen(key)},
                           {(void *)result, strlen(result)},
                           {(void *)"}\n", 2}};
  while (writev(1, parts, 5) < 0 && errno == EINTR) {
  }
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  static char buffer[1 << 16];
  size_t used = 0;
  for (;;) {
    ssize_t got = read(0, buffer + used, sizeof buffer - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    used += (size_t)got;
    char *start = buffer, *end = buffer + used, *lf;
    while ((lf = memchr(start, '\n', (size_t)(end - start))) != NULL) {
      answer(start, (size_t)(lf - start), argv[1], argv[2]);
      start = lf + 1;
    }
    used = (size_t)(end - start);
    if (used == sizeof buffer) used = 0; /* a line longer than the buffer: dropped */
    memmove(buffer, start, used);
  }
}
