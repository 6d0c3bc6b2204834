// Flash project store (temporary stand-ins until written).
#include "core/forth.hpp"
#include "board/board.hpp"
void op_SAVEFLASH() { pop(); }
void op_LOADFLASH() { pop(); }
void op_AUTO() { takeNextName(); gfTokenStart = gfTibPos; }
void popFlashPage25() { emptyForth(); }
void popFlashProject() { emptyForth(); sendCR(); op_QUEST(); }
