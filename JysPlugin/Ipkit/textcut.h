// Ipkit's text cutters: they cut GBK text at character boundaries only, so a
// two-byte character is never split.
#pragma once

#include <string>

// The longest prefix within a budget of n bytes, whole characters only: a
// two-byte character costs 2, any other 1. When one byte of budget is left
// and the next character has two, it is still taken (the result is then one
// byte over n). n <= 0 gives "", a budget beyond the text the whole text.
std::string CutLeft(const char* text, int n);
// The last n characters, each character counting 1 whatever its width.
// n <= 0 gives "", more than the text holds the whole text.
std::string CutRight(const char* text, int n);
