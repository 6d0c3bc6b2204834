// Single-step tracer: ST and RUN switch it; the step displays are still to come.
#include "core/forth.hpp"

void op_STEP() { gfBackProcess = back::SINGLE_STEP; }
void op_RUN() { gfBackProcess = back::ON; }

// Placeholders: the pre- and post-step displays of the tracer.
void showPreStep(uint32_t) {}
void showPostStep() {}
