// Appending T-code and opening dictionary entries.
#include "compiler/dictionary.hpp"

#include "core/config.hpp"
#include "core/console.hpp"
#include "core/format.hpp"
#include "core/outer.hpp"
#include "core/state.hpp"

// The bytes behind the limit are never written (see cfg::kCodeLimit): a byte
// that would land there fails the definition anyway.
void compileTCode(uint8_t byte) {
  if (gfCodeIndex < cfg::kCodeLimit) gfTCode[gfCodeIndex] = byte;
  if (gfCodeIndex <= cfg::kCodeSize) ++gfCodeIndex;
  if (gfCodeIndex > cfg::kCodeLimit) raise(err::CODE_ACCESS);
}

NewEntry compileUserSymbol(uint32_t kindBits) {
  if (gfNextNameCompi >= cfg::kUserEntries) {
    raise(err::RANGE);
    return NewEntry::REFUSED;
  }
  takeNextName();
  if (gfTokenstr[0] == 0 || interpretNumber()) {
    raise(err::CONTEXT);
    return NewEntry::REFUSED;
  }
  if (findKernelToken()) {
    sendString(" Warn: will override Kernel OP w.same name ");
    if (!conFirm()) return NewEntry::DECLINED;
  }
  uint32_t len = 0;
  for (; gfTokenstr[len]; ++len)
    if (gfTokenstr[len] >= 'a' && gfTokenstr[len] <= 'z') gfTokenstr[len] -= 'a' - 'A';
  if (len >= 8) {
    raise(err::SYNTAX);
    return NewEntry::REFUSED;
  }
  dropAutoFrom(gfNextNameCompi);  // a : typed inside a definition reuses its record
  UserHeader& e = gfUserHeader[gfNextNameCompi];
  e = UserHeader{};
  for (uint32_t i = 0; i < len; ++i) e.name[i] = gfTokenstr[i];
  uint32_t start = gfCodeIndex < cfg::kCodeSize ? gfCodeIndex : cfg::kCodeSize;
  e.codeAddr = static_cast<int32_t>(codeAddrOf(start));
  e.attribute = kindBits | start;
  return NewEntry::OPENED;
}
