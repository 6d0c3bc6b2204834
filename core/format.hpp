// Output formatters: every number and text the system prints goes through
// these (core/format.cpp), byte by byte through the serial driver's sendTB.
#pragma once
#include <cstdint>

void sendString(const char* text);
void sendNibble(uint32_t n);
void sendNS32(int32_t v);
void sendS32(int32_t v);
void sendX8(uint32_t v);
void sendX32(uint32_t v);
void sendNX32(uint32_t v);
void send0X32(uint32_t v);
void sendValue(int32_t v);  // 0x... in base 16, signed decimal otherwise
// Sends `form`, whose bytes 1 to 9 each send the next argument: one text of
// fixed parts and numbers in one call. The codes, for string concatenation:
#define F_NS32 "\1"      // sendNS32
#define F_VALUE "\2"     // sendValue
#define F_0X32 "\3"      // send0X32
#define F_NX32 "\4"      // sendNX32
#define F_X32 "\5"       // sendX32
#define F_NIBBLE "\6"    // sendNibble
#define F_TEXT "\7"      // sendString
#define F_SETTING "\10"  // "OFF" for a value below 0 (an output off), else sendValue
#define F_NAME "\11"     // the name of user entry k, nothing for a k beyond the table
void sendForm(const char* form, ...);
void sendName8(const char* name);  // at most 8 bytes, ending early at a NUL
void sendCR();
// The data stack as .S shows it, leaving it as it is; true when it has
// underflowed, which the word .S then repairs (the tracer only shows it).
bool sendStack();
