// The bracket that console output puts around every print, so that the terminal GUI back end
// can put its own drawing aside first and draw it again after. The back end sets the two
// functions while a window holds the terminal and clears them when it lets the terminal go;
// meanwhile the bracket costs one test. The runtime below the back end knows it only through
// these.
#pragma once

namespace kov::tui_hooks {

extern void (*suspend_output)();
extern void (*resume_output)();

inline void suspend_for_output() {
    if (suspend_output) suspend_output();
}
inline void resume_after_output() {
    if (resume_output) resume_output();
}

}  // namespace kov::tui_hooks
