// Dictionary maintenance: the empty project and the repair of replacements
// that FORGET and the project restore need (debug/maintain.cpp).
#pragma once
#include <cstdint>

// The empty project: the five predefined VARCONs, an empty code area and the
// default settings.
void emptyForth();
// Every colon word among the first `entries` whose code address names neither
// its own code nor the code of a later colon word among them (REPLACE only ever
// points a word at newer code) runs its own code again, as RESTORE would make it.
void restoreLostReplacements(uint32_t entries);
