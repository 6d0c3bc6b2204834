/* The algorithms of the benchmarks (bench/run.py) in plain C, for the same
 * emulated core: the first console byte picks one, which runs between two
 * marks that vantix-emu counts (the cycles between them are its native
 * figure) and then prints its answer the way the T-code program does. The
 * inputs are volatile, so that the compiler cannot work the answers out. */
#include <stdint.h>

#define REG(addr) (*(volatile uint32_t*)(addr))
/* The registers of board/regs.hpp this program needs. */
#define RCC_APB1ENR 0x4002101Cu
#define RCC_APB1ENR_USART2EN (1u << 17)
#define USART2_CR1 0x40004400u
#define USART2_BRR 0x4000440Cu
#define USART2_ISR 0x4000441Cu
#define USART2_RDR 0x40004424u
#define USART2_TDR 0x40004428u
#define USART_CR1_UE_RE_TE 0x0Du
#define USART_ISR_RXNE (1u << 5)
#define USART_ISR_TXE (1u << 7)

/* A point vantix-emu counts (sim/emu/elf_image.hpp). The nop keeps it apart
 * from whatever code follows on other paths. */
#define MARK() \
  __asm__ volatile("1: nop\n\t.pushsection .emu_marks,\"\",%%progbits\n\t.4byte 1b\n\t.popsection" ::: "memory")

extern uint32_t __stack_top, __data_start, __data_end, __bss_start, __bss_end;
extern const uint32_t __data_load;

static void sendByte(char c) {
  while (!(REG(USART2_ISR) & USART_ISR_TXE)) {
  }
  REG(USART2_TDR) = (uint8_t)c;
}

static void sendText(const char* s) {
  while (*s) sendByte(*s++);
}

/* As `.` prints a number: signed decimal and a blank. */
static void sendNumber(int32_t v) {
  char digits[12];
  int n = 0;
  uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  do {
    digits[n++] = (char)('0' + u % 10u);
    u /= 10u;
  } while (u);
  if (v < 0) sendByte('-');
  while (n) sendByte(digits[--n]);
  sendByte(' ');
}

static char receiveByte(void) {
  while (!(REG(USART2_ISR) & USART_ISR_RXNE)) {
  }
  return (char)REG(USART2_RDR);
}

volatile int32_t gCount = 20000;
volatile int32_t gSmall = 300;
volatile int32_t gFib = 18;  /* the data stack's 20 cells allow 19 levels of FIB */
volatile int32_t gSieves = 20;
volatile int32_t gCalls = 10000;

static int32_t forArith(int32_t n) {
  int32_t s = 0;
  for (int32_t i = 1; i <= n; ++i) s += (i * i) % 7;
  return s;
}

static int32_t collatzSteps(int32_t n) {
  int32_t steps = 0;
  do {
    if (n % 2)
      n = 3 * n + 1;
    else
      n = n / 2;
    ++steps;
  } while (n != 1);
  return steps;
}

static int32_t untilIf(int32_t top) {
  int32_t s = 0;
  for (int32_t i = 2; i <= top; ++i) s += collatzSteps(i);
  return s;
}

static int32_t untilCase(int32_t n) {
  uint32_t acc = 0;
  do {
    switch (n % 4) {
      case 0: acc += 1; break;
      case 1: acc += 3; break;
      case 2: acc *= 2; break;
      default: acc -= 1; break;
    }
    --n;
  } while (n != 0);
  return (int32_t)acc;
}

/* The calls are the algorithm here: kept as calls. */
__attribute__((noinline)) static int32_t c3(int32_t x) { return x + 1; }
__attribute__((noinline)) static int32_t c2(int32_t x) { return c3(c3(x)); }
__attribute__((noinline)) static int32_t c1(int32_t x) { return c2(c2(x)); }

static int32_t nestedCalls(int32_t n) {
  int32_t s = 0;
  for (int32_t i = 1; i <= n; ++i) s = c1(s);
  return s;
}

static int32_t gcd(int32_t a, int32_t b) {
  int32_t r;
  do {
    r = a % b;
    a = b;
    b = r;
  } while (r != 0);
  return a;
}

static int32_t gcdSum(int32_t n) {
  int32_t s = 0;
  for (int32_t i = 1; i <= n; ++i) s += gcd(100000, i);
  return s;
}

static int32_t fibRecursive(int32_t n) { return n < 2 ? n : fibRecursive(n - 1) + fibRecursive(n - 2); }

static int32_t fibIterative(int32_t n) {
  uint32_t a = 0, b = 1;
  for (int32_t i = 1; i <= n; ++i) {
    uint32_t t = a + b;
    a = b;
    b = t;
  }
  return (int32_t)a;
}

static int32_t sieve(void) {
  static int32_t cell[201];
  for (int32_t i = 1; i <= 200; ++i) cell[i] = 1;
  for (int32_t i = 2; i <= 14; ++i) {
    if (!cell[i]) continue;
    for (int32_t j = i * i;; j += i) {
      cell[j] = 0;
      if (j >= 201 - i) break;
    }
  }
  int32_t count = 0;
  for (int32_t i = 2; i <= 200; ++i) count += cell[i];
  return count;
}

static int32_t sieveRepeated(int32_t n) {
  int32_t s = 0;
  for (int32_t i = 1; i <= n; ++i) s += sieve();
  return s;
}

static void numberOutput(int32_t n) {
  for (int32_t i = 1; i <= n; ++i) sendNumber(i * 37);
}

static void stringOutput(int32_t n) {
  for (int32_t i = 1; i <= n; ++i) sendText("abc");
}

__attribute__((noipa)) static void empty(void) {}

static void calls(int32_t n) {
  for (int32_t i = 1; i <= n; ++i) empty();
}

static void plainLoop(int32_t n) {
  for (int32_t i = 1; i <= n; ++i) __asm__ volatile("");
}

/* Runs one benchmark between the two marks; returns whether it printed its
 * own output, else leaves its answer in *r. */
__attribute__((noinline)) static int run(char which, int32_t* r) {
  int printed = 0;
  MARK();
  switch (which) {
    case 'a': *r = forArith(gCount); break;
    case 'b': *r = untilIf(gSmall); break;
    case 'c': *r = untilCase(gCount / 4); break;
    case 'd': *r = nestedCalls(gCount / 4); break;
    case 'e': *r = gcdSum(gCount / 10); break;
    case 'f': *r = fibRecursive(gFib); break;
    case 'g': *r = fibIterative(gCount - 10); break;
    case 'h': *r = sieveRepeated(gSieves); break;
    case 'i': numberOutput(gSmall - 100); printed = 1; break;
    case 'j': stringOutput(gSmall - 200); printed = 1; break;
    case 'k': calls(gCalls); printed = 1; break;
    case 'l': plainLoop(gCalls); printed = 1; break;
    default: sendText("unknown benchmark"); printed = 1; break;
  }
  MARK();
  return printed;
}

void Reset_Handler(void);
void Default_Handler(void);

void Default_Handler(void) {
  for (;;) {
  }
}

__attribute__((section(".isr_vector"), used)) static const void* const gVectors[48] = {
    &__stack_top, (const void*)Reset_Handler, (const void*)Default_Handler,
    (const void*)Default_Handler,
};

void Reset_Handler(void) {
  const uint32_t* src = &__data_load;
  for (uint32_t* dst = &__data_start; dst < &__data_end;) *dst++ = *src++;
  for (uint32_t* p = &__bss_start; p < &__bss_end;) *p++ = 0;
  REG(RCC_APB1ENR) |= RCC_APB1ENR_USART2EN;
  REG(USART2_BRR) = 416;
  REG(USART2_CR1) = USART_CR1_UE_RE_TE;
  int32_t r = 0;
  if (!run(receiveByte(), &r)) sendNumber(r);
  for (;;) __asm__ volatile("wfi");
}
