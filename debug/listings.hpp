// Introspection (debug/listings.cpp): what the listings share with the tracer
// and the store, and the pure calculations behind the status report.
#pragma once
#include <cstdint>

#include "compiler/tcode.hpp"

// The status report ?, which LOAD and SAVE show too.
void op_QUEST();

// The name of the op or user entry that code byte t names (SEE, the tracer);
// the name of user entry i in quotes.
void token2String(uint32_t t);
void index2String(uint32_t i);

// How SEE and the tracer show an instruction's parts, so that the two agree.
// A reference to user entry k with its value: 'NAME'(=value).
void sendReference(uint32_t k);
// The operand of a decoded instruction in parentheses: a literal's value, a
// VARCON as 'NAME'@0xADDR, a branch's target behind `arrow`. Nothing for an
// instruction without one or with text (false).
bool sendOperand(const tcode::Instr& in, const char* arrow);

namespace report {

// The PWM frequency 48 MHz / (2000 x freq) in Hz, rounded half up to hundredths:
// `whole` and `hundredths` (0..99). freq 0 (output off) gives 0.00; the report prints it as 0.
struct FreqText {
  uint32_t whole;
  uint32_t hundredths;
};
FreqText freqText(uint32_t freq);

}  // namespace report
