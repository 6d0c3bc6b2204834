// Frequency, PWM and stepper outputs: FREQ PWM1 PWM2 on TIM3 (PA6, PA7) and
// MOT on PA0/PA1, as a DC motor or a stepper advanced by the stepper poll.
#include "board/hal.hpp"
#include "board/regs.hpp"
#include "board/tick.hpp"
#include "compiler/dictionary.hpp"
#include "core/config.hpp"
#include "core/stack.hpp"
#include "core/state.hpp"
#include "debug/backctrl.hpp"
#include "words/io/io_calc.hpp"
#include "words/io/io_words.hpp"

int32_t gfFreq;
int32_t gfPWM1;  // set at start-up by emptyForth (see gfSpiMode)
int32_t gfPWM2;
int32_t gfStepSpeed;
uint32_t gfStepPhase;

namespace {
constexpr uint32_t kPwm1Pin = 6, kPwm2Pin = 7;
constexpr uint32_t kMotorA = 0, kMotorB = 1;

int32_t& stepsLeft() { return gfUserHeader[cfg::kNstpEntry].codeAddr; }

bool timerRunning() { return mmio::read32(reg::TIM3_CR1) & reg::TIM_CR1_CEN; }

uint32_t ccerBit(uint32_t channel) { return channel ? reg::TIM_CCER_CC2E : reg::TIM_CCER_CC1E; }

// A PWM pin let go: input with pull-down, its channel disabled.
void releasePwmPin(uint32_t channel) {
  uint32_t m = kPwm1Pin + channel;
  mmio::clear32(reg::GPIOA + reg::GPIO_MODER, reg::gpioFieldMask(m));
  mmio::modify32(reg::GPIOA + reg::GPIO_PUPDR, reg::gpioFieldMask(m), reg::gpioField(m, reg::GPIO_PULL_DOWN));
  mmio::clear32(reg::TIM3_CCER, ccerBit(channel));
}

// subPWM1 and subPWM2: channel 0 on PA6, channel 1 on PA7.
void applyPwm(int32_t& value, uint32_t channel) {
  uint32_t m = kPwm1Pin + channel;
  uint32_t field = reg::gpioFieldMask(m);
  io::PwmOut out = io::pwmOut(value);
  value = io::pwmClamp(value);
  if (out == io::PwmOut::OFF) return releasePwmPin(channel);
  mmio::clear32(reg::GPIOA + reg::GPIO_PUPDR, field);
  if (out == io::PwmOut::DUTY) {
    mmio::modify32(reg::GPIOA + reg::GPIO_MODER, field, reg::gpioField(m, reg::GPIO_MODE_ALTERNATE));
    mmio::modify32(reg::GPIOA + reg::GPIO_AFRL, reg::gpioAfMask(m), reg::gpioAf(m, reg::TIM_AF_CH));
    mmio::set32(reg::TIM3_CCER, ccerBit(channel));
    mmio::write32(channel ? reg::TIM3_CCR2 : reg::TIM3_CCR1, static_cast<uint32_t>(value));
    return;
  }
  mmio::modify32(reg::GPIOA + reg::GPIO_MODER, field, reg::gpioField(m, reg::GPIO_MODE_OUTPUT));
  mmio::write32(reg::GPIOA + reg::GPIO_BSRR, out == io::PwmOut::HIGH ? reg::gpioSet(m) : reg::gpioReset(m));
  mmio::clear32(reg::TIM3_CCER, ccerBit(channel));
}

void motorPinsToOutputs() {
  mmio::modify32(
      reg::GPIOA + reg::GPIO_MODER, reg::gpioFieldMask(kMotorA) | reg::gpioFieldMask(kMotorB),
      reg::gpioField(kMotorA, reg::GPIO_MODE_OUTPUT) | reg::gpioField(kMotorB, reg::GPIO_MODE_OUTPUT));
}

// Two single writes, in this order: PA0 first.
void driveMotorPins(uint32_t a, uint32_t b) {
  mmio::write32(reg::GPIOA + reg::GPIO_BSRR, a);
  mmio::write32(reg::GPIOA + reg::GPIO_BSRR, b);
}

// PWM1 and PWM2: a stopped timer is started first, even for an output set off.
// Every off value is kept as -1 (v | v >> 31): a project stores the low 16 bits
// of the setting, and -65535 would come back as 1, a running output.
void setPwm(int32_t& setting, uint32_t channel, int32_t v) {
  static_assert(hw::kPwmOff == -1, "a negative value ORed with its sign is -1");
  setting = v | (v >> 31);
  if (!timerRunning()) {
    gfFreq = io::kFreqStart;
    subFREQ();
  }
  applyPwm(setting, channel);
}

// A number typed on the Back-Ctrl line becomes the argument of a running program's word.
void takeBackNumber() {
  if (gfExecUser) checkBackNum();
}

}  // namespace

void checkPWM(uint32_t m) {
  if (m == kPwm1Pin && gfPWM1 != hw::kPwmOff) {
    mmio::clear32(reg::TIM3_CCER, reg::TIM_CCER_CC1E);
    gfPWM1 = hw::kPwmOff;
  }
  if (m == kPwm2Pin && gfPWM2 != hw::kPwmOff) {
    mmio::clear32(reg::TIM3_CCER, reg::TIM_CCER_CC2E);
    gfPWM2 = hw::kPwmOff;
  }
}

void subFREQ() {
  gfFreq = io::freqClamp(gfFreq);
  if (gfFreq == 0) {
    mmio::clear32(reg::TIM3_CR1, reg::TIM_CR1_CEN);
    gfPWM1 = hw::kPwmOff;
    releasePwmPin(0);
    gfPWM2 = hw::kPwmOff;
    releasePwmPin(1);
    return;
  }
  if (!timerRunning()) {
    mmio::write32(reg::TIM3_SR, 0);
    mmio::write32(reg::TIM3_CR1, 0);
    mmio::set32(reg::RCC_APB1ENR, reg::RCC_APB1ENR_TIM3EN);
    mmio::write32(reg::TIM3_CCMR1, reg::TIM_CCMR1_PWM1_BOTH);
    mmio::write32(reg::TIM3_ARR, static_cast<uint32_t>(hw::kPwmMax));
    mmio::set32(reg::TIM3_CR1, reg::TIM_CR1_CEN);
  }
  mmio::write32(reg::TIM3_PSC, static_cast<uint32_t>(gfFreq) - 1);
  mmio::modify32(reg::TIM3_CCER, reg::TIM_CCER_CC1E | reg::TIM_CCER_CC2E,
                 (gfPWM1 >= 0 ? reg::TIM_CCER_CC1E : 0) | (gfPWM2 >= 0 ? reg::TIM_CCER_CC2E : 0));
}

void subPWM1() { applyPwm(gfPWM1, 0); }
void subPWM2() { applyPwm(gfPWM2, 1); }

void subMOT() {
  int32_t& steps = stepsLeft();
  if (steps == 0 || steps == nstp::DC_MOTOR) return;
  gfSTEPCOUNT = io::stepInterval(gfStepSpeed);
  mmio::write32(reg::GPIOA + reg::GPIO_BSRR, io::stepBsrr(gfStepPhase, gfStepSpeed < 0));
  gfStepPhase = (gfStepPhase + 1) & 3u;
  if (steps != nstp::ENDLESS) --steps;
}

void stepperPoll() {
  if (gfStepSpeed != 0 && gfUserHeader[cfg::kNstpEntry].codeAddr != 0 && gfSTEPCOUNT == 0) subMOT();
}

// The tick's hook: the stepper's countdown has run out, and the fetch loop's
// stepper poll is due.
void stepCountdownEnded() { needAttentionFromInterrupt(); }

void op_FREQ() {
  takeBackNumber();
  gfFreq = pop();
  subFREQ();
  subPWM1();
  subPWM2();
}

void op_PWM1() {
  takeBackNumber();
  setPwm(gfPWM1, 0, pop());
}

void op_PWM2() {
  takeBackNumber();
  setPwm(gfPWM2, 1, pop());
}

void op_MOT() {
  takeBackNumber();
  int32_t& steps = stepsLeft();
  if (steps == nstp::DC_MOTOR) {
    gfStepSpeed = 0;
    motorPinsToOutputs();
    int32_t s = pop();
    if (s > 0) {
      driveMotorPins(reg::gpioReset(kMotorA), reg::gpioSet(kMotorB));
    } else if (s == 0) {
      driveMotorPins(reg::gpioReset(kMotorA), reg::gpioReset(kMotorB));
    } else {
      s = static_cast<int32_t>(0u - static_cast<uint32_t>(s));
      driveMotorPins(reg::gpioSet(kMotorA), reg::gpioReset(kMotorB));
    }
    return setPwm(gfPWM1, 0, s);
  }
  if (gfStepSpeed == 0) {
    gfStepPhase = 0;
    gfSTEPCOUNT = 0;
    motorPinsToOutputs();
  }
  gfStepSpeed = pop();
  if (gfStepSpeed == 0) {
    driveMotorPins(reg::gpioReset(kMotorA), reg::gpioReset(kMotorB));
    steps = 0;
  }
  gfSTEPCOUNT = 0;
  subMOT();
  needAttention();  // the fetch loop's stepper poll follows the new setting
}
