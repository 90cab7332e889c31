// The bracket around console output, empty until the terminal back end holds the terminal
// (runtime/tui/back_end.cpp sets it).
#include "runtime/tui_hooks.h"

namespace kov::tui_hooks {

void (*suspend_output)() = nullptr;
void (*resume_output)() = nullptr;

}  // namespace kov::tui_hooks
