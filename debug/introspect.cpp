// Introspection words (temporary stand-ins until written).
#include "core/forth.hpp"
void op_OPS() {}
void op_USER() {}
void op_SEE() { takeNextName(); gfTokenStart = gfTibPos; }
void op_MEM() { pop(); }
void op_QUEST() {}
void token2String(uint32_t) {}
void index2String(uint32_t) {}
