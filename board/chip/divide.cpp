// The C library's unsigned division entry points, which the compiler calls for
// every / and % of the firmware, on the division of divide.hpp: it is smaller
// than the library's (266 bytes) and takes three rounds where the library's
// takes a step per quotient bit. Only the chip links them.
#include "board/chip/divide.hpp"

// Quotient in r0, remainder in r1, as the run-time ABI returns them.
extern "C" __attribute__((used)) uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d) {
  divide::Result r = divide::divide(n, d);
  return uint64_t{r.remainder} << 32 | r.quotient;
}

extern "C" __attribute__((used)) uint32_t __aeabi_uidiv(uint32_t n, uint32_t d) {
  return static_cast<uint32_t>(__aeabi_uidivmod(n, d));
}
