// The interrupt entry that only the chip has (board/chip/interrupt_entry.cpp).
#pragma once

// PendSV's: the attention an interrupt asked for passed on to the fetch loop
// it interrupted.
extern "C" void PendSV_Handler();
