// Pure calculations behind the status report, apart from the words that print them.
#pragma once
#include <cstdint>

namespace report {

// The PWM frequency 48 MHz / (2000 x freq) in Hz, rounded half up to hundredths:
// `whole` and `hundredths` (0..99). freq 0 (output off) gives 0.00; the report prints it as 0.
struct FreqText {
  uint32_t whole;
  uint32_t hundredths;
};
FreqText freqText(uint32_t freq);

}  // namespace report
