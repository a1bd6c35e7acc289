#include "server/heap.h"

#include "json/decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#if defined(__APPLE__)
#include <mach/mach.h>
#include <malloc/malloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(KELVO_ALLOCATOR_MIMALLOC)
extern "C" void mi_collect(bool force) noexcept;
#endif

namespace kelvo {

namespace {

/// Texts shorter than this have a decoding allowance (kDecodeSlack and eight
/// times the text), and the buffer they were received in, within the 64 MiB
/// that an idle server may have grown by: what the heap keeps of them is
/// left to it.
constexpr std::size_t kLargeText = std::size_t(2) << 20;
static_assert(json::kDecodeSlack + 9 * kLargeText <= std::size_t(64) << 20);
/// The heap is given back once the process holds this much: a large
/// listing's buffers, reused by the next one, stay below it.
constexpr std::size_t kHeldAtMost = std::size_t(48) << 20;

/// The process's resident memory now; absent where it cannot be told.
std::optional<std::size_t> residentBytes() {
#if defined(__APPLE__)
  mach_task_basic_info_data_t info;
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) != KERN_SUCCESS)
    return std::nullopt;
  return static_cast<std::size_t>(info.resident_size);
#elif defined(__linux__)
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  unsigned long long size = 0, resident = 0;  // in pages
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return std::nullopt;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#else
  return std::nullopt;
#endif
}

void giveBackFreeMemory() {
#if defined(KELVO_ALLOCATOR_MIMALLOC)
  mi_collect(true);
#elif defined(__APPLE__)
  malloc_zone_pressure_relief(nullptr, 0);
#elif defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void keepHeapPages() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void settleHeap(std::size_t longestText) {
  if (longestText < kLargeText) return;
  const std::optional<std::size_t> resident = residentBytes();
  if (resident && *resident < kHeldAtMost) return;
  giveBackFreeMemory();
}

}  // namespace kelvo
