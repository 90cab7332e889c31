// The bracket that console output puts around every print, so that the terminal GUI back end
// can put its own drawing aside first and draw it again after. The back end sets the two
// functions while a window holds the terminal and clears them when it lets the terminal go;
// meanwhile the bracket costs one test. The runtime below the back end knows it only through
// these.
//
// Whatever else uses the terminal while a window holds it takes the same bracket, named by
// what it does there: a write through a path that names the terminal is output; the line
// editor's read (its prompt, echo and final line feed) and a read through a path that names
// the terminal are readers, which must not be answered the back end's pending question about
// the cursor as keys, and get the cursor shown; a child process left on the terminal is a
// reader that also gets no mouse reports. Brackets nest: only the outermost one puts the area
// aside and draws it again, so the prints inside a line editor's read do not take the
// terminal back in the middle of it.
#pragma once

namespace kov::tui_hooks {

enum class Use { output, reader, child };

extern void (*suspend)(Use);
extern void (*resume)(Use);

inline void suspend_for_output() {
    if (suspend) suspend(Use::output);
}
inline void resume_after_output() {
    if (resume) resume(Use::output);
}

// A window holds the terminal.
inline bool held() { return suspend != nullptr; }

// The bracket for a scope, when `when` holds and a window holds the terminal.
class Bracket {
public:
    explicit Bracket(Use use, bool when = true) : use_(use), on_(when && held()) {
        if (on_) suspend(use_);
    }
    ~Bracket() {
        if (on_ && resume) resume(use_);
    }
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;

private:
    Use use_;
    bool on_;
};

}  // namespace kov::tui_hooks
