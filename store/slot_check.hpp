// The check the RAM tables must pass once a project slot has been copied in:
// a slot written by SAVE always passes whole, damage (a torn SAVE, flipped bits,
// foreign data) is cut off where it begins.
#pragma once
#include <cstdint>

namespace store {

// Keeps the leading run of records that the running system can have saved and
// clears every record from the first other one on, as FORGET would. A record
// needs a name NUL-terminated within 8 bytes, no stray attribute bits and a
// start code index no earlier than the end of the colon words before it; a
// VARCON may start anywhere up to the end of the code area (behind the used
// code too). A colon word's code, walked with the shared decoder, must be
// instructions the compiler lays down, ending at a ';' inside the used code,
// with branch targets on instructions inside the word (never its first one),
// references only to entries up to its own and W only on an earlier VARCON.
// The last record may be a colon word still open at SAVE: it goes with its code
// alone, as the error report drops an open definition. Other dropped records
// take the code behind the kept words with them. A replacement that names no
// kept word's code is undone. Returns the number of records kept; `words`, when
// given, gets the number of words the records named: every named record but
// the definition open at SAVE, so more words than records kept means the
// project was cut back.
uint32_t trimDictionary(uint32_t* words = nullptr);
// True when records 0..4 are the predefined VARCONs V1..V4 and NSTP.
bool predefinedIntact();

}  // namespace store
