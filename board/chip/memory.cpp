// The C library's memory and string helpers that the compiler calls, as plain
// byte loops: the firmware moves at most a few kilobytes at a time (tables
// cleared at reset and by FORGET, stack cells in ROLL), and the library's
// unrolled word-copying versions take 576 bytes of flash where these take
// about 60. Only the chip links them; the host keeps its own C library.
#include <cstddef>

// The compiler would turn these very loops back into calls of themselves;
// `used` keeps them through link-time optimisation, where their callers appear
// only after the symbols have been resolved.
#define VX_LIBC_HELPER extern "C" __attribute__((used, optimize("no-tree-loop-distribute-patterns")))

VX_LIBC_HELPER void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    while (n--) d[n] = s[n];
  }
  return dst;
}

// A forward or backward copy is as good as any for regions that do not overlap.
extern "C" __attribute__((used, alias("memmove"))) void* memcpy(void* dst, const void* src, size_t n);

VX_LIBC_HELPER void* memset(void* dst, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(c);
  return dst;
}

VX_LIBC_HELPER size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
