// Background control: the Back-Ctrl line evaluated between the instructions
// of a running program, its Ctrl-B notice and the hand-over of a typed number
// (debug/backctrl.cpp).
#pragma once

// switchBackOn is Ctrl-B in the receive interrupt; sendBackNotice sends its
// " ->BackOP " at the main thread's poll points (line input, between
// instructions, the waits and busy pauses), and sendTB between two bytes (the
// serial driver's hook beforeByteSent) once the first poll point has passed.
void switchBackOn();
void sendBackNotice();
bool backNoticeDue();
void backControlOff();
void backProcEval();
// While a program runs under background control (between instructions, in the
// MS wait): the Ctrl-B notice, then at most one console byte into the Back-Ctrl
// line, which is evaluated when it ends. False when ESC cancelled the run.
bool serveBackLine();
// Nothing for serveBackLine before the next instruction: the fetch loop may run.
bool backLineIdle();
void checkBackNum();
