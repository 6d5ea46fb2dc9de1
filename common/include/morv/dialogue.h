// The dialogue that both programs open with: banner, prompt, answer line, echo.
#pragma once

#include "morv/text.h"

namespace morv {

void clear_screen(call_site at = call_site::current());
void show_banner(call_site at = call_site::current());
void prompt_input(const text& prompt, text& answer, call_site at = call_site::current());
text ask_source_name(call_site at = call_site::current());

}  // namespace morv
