// What the terminal words share with the tracer (words/terminal_words.cpp).
#pragma once

// The data stack as .S shows it, leaving it as it is; true when it has
// underflowed, which the word .S then repairs (the tracer only shows it).
bool sendStack();
