// Frequency, PWM and stepper outputs on TIM3 and PA0/PA1.
// Placeholders until the output words are built: the settings exist with their
// defaults; the words take their operand and do nothing else.
#include "board/board.hpp"
#include "core/forth.hpp"

int32_t gfFreq;
int32_t gfPWM1 = hw::kPwmOff;
int32_t gfPWM2 = hw::kPwmOff;
int32_t gfStepSpeed;
uint32_t gfStepPhase;

void subFREQ() {}
void subPWM1() {}
void subPWM2() {}
void subMOT() {}

void op_FREQ() { pop(); }
void op_PWM1() { pop(); }
void op_PWM2() { pop(); }
void op_MOT() { pop(); }
