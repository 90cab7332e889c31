// The brackets around console output and the terminal's other users, empty until the terminal
// back end holds the terminal (runtime/tui/back_end.cpp sets them).
#include "runtime/tui_hooks.h"

namespace kov::tui_hooks {

void (*suspend)(Use) = nullptr;
void (*resume)(Use) = nullptr;

}  // namespace kov::tui_hooks
