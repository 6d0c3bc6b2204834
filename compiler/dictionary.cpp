// Appending T-code to the code area.
#include "compiler/dictionary.hpp"

#include "core/config.hpp"
#include "core/state.hpp"

// The bytes behind the limit are never written (see cfg::kCodeLimit): a byte
// that would land there fails the definition anyway.
void compileTCode(uint8_t byte) {
  if (gfCodeIndex < cfg::kCodeLimit) gfTCode[gfCodeIndex] = byte;
  if (gfCodeIndex <= cfg::kCodeSize) ++gfCodeIndex;
  if (gfCodeIndex > cfg::kCodeLimit) raise(err::CODE_ACCESS);
}
