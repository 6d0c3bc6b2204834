// From reset to the main loop (start/startup.cpp).
#pragma once

// The start-up sequence, then the main loop; never returns.
void firmwareMain();
