// Fixed sizes and addresses of the system. They are part of the stored project
// format and of what the tools show, so they live here once, tied together by
// static_asserts.
#pragma once
#include <cstdint>

namespace cfg {

// RAM of the STM32F042.
constexpr uint32_t kSramBase = 0x20000000u;
constexpr uint32_t kSramSize = 6u * 1024u;

// Code area (T-code), user dictionary and ARRAY store, back to back.
constexpr uint32_t kCodeAddr = 0x200001F4u;
constexpr uint32_t kCodeSize = 1536u;
constexpr uint32_t kUserEntries = 95u;
constexpr uint32_t kUserRecordSize = 16u;
constexpr uint32_t kUserAddr = kCodeAddr + kCodeSize;
constexpr uint32_t kArrayCells = 200u;
constexpr uint32_t kArrayAddr = kUserAddr + kUserEntries * kUserRecordSize;
constexpr uint32_t kArrayEnd = kArrayAddr + kArrayCells * 4u;

static_assert(kUserAddr == 0x200007F4u, "dictionary address is part of the format");
static_assert(kArrayAddr == 0x20000DE4u, "ARRAY store address is fixed");
static_assert(kArrayEnd == 0x20001104u, "ARRAY store ends at 0x20001103");
static_assert(kArrayEnd <= kSramBase + kSramSize, "tables fit in SRAM");

// The empty project's predefined VARCONs V1..V4 and NSTP, entries 0..4; FORGET
// refuses them. NSTP holds the stepper motor's step count.
constexpr uint32_t kPredefinedEntries = 5u;
constexpr uint32_t kNstpEntry = 4u;

// The last code byte that may be filled without an error (1534 bytes usable).
// The two bytes from here to the end are never written: they stay 0 (ERROR),
// so that no instruction before them has its operand byte or the first byte of
// its branch operand outside the area, and a program never steps past its end.
constexpr uint32_t kCodeLimit = 1534u;

// Kernel ops and the T-code bytes that refer to user entries.
constexpr uint32_t kKernelOps = 123u;
constexpr uint32_t kUserRefBase = 0x80u;

// Data stack: 3 guard cells, the empty position, 20 usable cells, 4 headroom cells.
constexpr uint32_t kStackCells = 28u;
constexpr uint32_t kStackEmpty = 3u;
constexpr uint32_t kStackUsable = 20u;
constexpr uint32_t kStackOverflow = kStackEmpty + kStackUsable + 1u;  // cell 24
static_assert(kStackOverflow == 24u, "overflow begins at cell 24");
constexpr uint32_t kReturnCells = 28u;

// Terminal input buffer: prompt line 0..81, Back-Ctrl line 82..99.
constexpr uint32_t kTibSize = 100u;
constexpr uint32_t kTibLineMax = 80u;
constexpr uint32_t kTibBack = 82u;
constexpr uint32_t kTibBackMax = 16u;
constexpr uint32_t kTokenBuf = 80u;
constexpr uint32_t kTokenMax = 15u;
constexpr uint32_t kLineBreakCol = 64u;

// The 500 bytes of RAM below the code area hold the two stacks and the two
// text buffers at fixed addresses (the chip's linker script places them there;
// the status report shows the stack addresses).
constexpr uint32_t kDataStackAddr = kSramBase;
constexpr uint32_t kReturnStackAddr = kDataStackAddr + kStackCells * 4u;
constexpr uint32_t kTibAddr = kReturnStackAddr + kReturnCells * 4u;
constexpr uint32_t kTokenBufAddr = kTibAddr + kTibSize;
static_assert(kTokenBufAddr + kTokenBuf <= kCodeAddr, "low RAM buffers fit below the code area");

// Receive ring of the serial console.
constexpr uint32_t kRxRingSize = 512u;

// Flash: program below page 25, the store in pages 25..31.
constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kFlashSize = 32u * 1024u;
constexpr uint32_t kFlashPage = 1024u;
constexpr uint32_t kStoreFirstPage = 25u;
constexpr uint32_t kStoreAddr = kFlashBase + kStoreFirstPage * kFlashPage;
constexpr uint32_t kStoreSize = 7u * kFlashPage;
constexpr uint32_t kSettingsAddr = kStoreAddr;
constexpr uint32_t kSlot1Addr = kStoreAddr + kFlashPage;
constexpr uint32_t kSlot2Addr = kSlot1Addr + 3u * kFlashPage;
static_assert(kStoreAddr == 0x08006400u, "the store begins at page 25");
static_assert(kSlot2Addr + 3u * kFlashPage == kFlashBase + kFlashSize, "two slots fill the store");

constexpr uint32_t kCoreClock = 48000000u;

}  // namespace cfg
