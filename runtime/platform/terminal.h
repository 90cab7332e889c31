// The terminal as the line editor needs it: raw key input on standard input, the window
// size, the terminal to write to when standard output is redirected, the modes taken while a
// line is edited, and the guarantee that the terminal gets its settings back however the
// process ends. What is written to it is bytes given by the caller (runtime/terminal/
// sequences.h spells the control sequences).
//
// Raw mode clears canonical input, echo, signal keys, extended input processing, CR-to-LF
// translation and flow control; output processing stays on, so a line feed written still
// returns the carriage. The settings found at the first `enter_raw` are the ones restored:
// by `leave_raw`, at exit, and before a terminating signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGABRT and the processor faults) takes its course; the process's own handlers of
// SIGINT, SIGTERM and SIGHUP put them back themselves, and only when the process ends (an
// interrupt that stops an evaluation leaves raw mode in force). A stop signal restores them
// (and undoes the GUI's screen modes) for the shell; raw mode and the modes come back when the
// process continues.
//
// Nothing here allocates series memory or runs Kov code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kov::os::tty {

// Standard input and standard output are both terminals: keys can be read raw and the
// editor's cursor movements reach the screen the keys are typed on. The GUI's test.
bool interactive();

// Whether a path names a terminal (/dev/tty, /dev/stdout on one); false when it cannot be
// opened. It is opened without waiting and without becoming the controlling terminal.
bool names_terminal(const char* path);

// The terminal the line editor writes to: standard output when it is a terminal; otherwise,
// when standard input is a terminal, the controlling terminal, opened (for writing) the first
// time it is asked for and kept open, and taken only when it is the device standard input is,
// so that the prompt shows where the keys are typed. -1 when there is none.
int editor_output();
// Standard input is a terminal and the line editor has a terminal to write to: the line is
// edited, whether standard output is redirected or not.
bool line_editing();
// When standard output is a pipe, waits until its reader has taken what was written to it, at
// most `most_ms` milliseconds, and then a moment (10 ms) for the reader to pass it on: a reader
// that shows it on the terminal (`kov | tee log`) has then put it on the screen before the line
// editor writes its prompt after it there.
void await_output_read(int most_ms);

// Gives false (and changes nothing) when standard input is not a terminal or refuses.
bool enter_raw();
void leave_raw();
// Whether raw mode is in force (a GUI window keeps it for its whole life).
bool raw_active();
// While on, Ctrl+C under raw mode raises SIGINT (os::interrupt_flag) instead of arriving as a
// byte, except while read_byte or read_some waits, when it is a key again: for the GUI, whose
// actions run Kov code with the window's raw mode in force. Raw mode entered again keeps it.
void set_interrupt_key(bool on);
// Puts the terminal's settings back when raw mode is on; async-signal-safe, for the handlers
// that end the process.
void put_back();

// What `read_byte` answers besides a byte 0-255.
enum : int {
    no_byte = -1,       // nothing arrived within the timeout
    end_of_input = -2,  // end of input, or a read error: nothing more will come
    interrupted = -3,   // the window changed size or the process was continued: redraw
    interrupt_key = -4, // an interrupt (os::interrupt_flag) arrived while waiting: as Ctrl+C
};
// One byte of standard input, waiting at most timeout_ms milliseconds (negative: no limit).
// Reads one byte per call, so that nothing is taken from standard input beyond what the
// caller consumed.
int read_byte(int timeout_ms);

// Whatever standard input holds, up to capacity bytes, waiting at most timeout_ms for the
// first (negative: no limit): the count read, 0 when nothing came, or one of the codes above.
int read_some(unsigned char* buffer, int capacity, int timeout_ms);

// Bytes written to standard output when the process ends (exit or a terminating signal)
// while they are set: what undoes the GUI back end's screen modes. Empty to forget them. A
// stop signal writes them too, and the resume bytes (what takes the modes again) follow when
// the process continues; the caller redraws on the `interrupted` that the continuation gives.
void set_exit_sequence(const char* bytes, std::size_t length, const char* resume = "", std::size_t resume_length = 0);
// Bytes written before the exit sequence when the process ends, but not at a stop: what takes
// the cursor out of the GUI's inline area to the start of a fresh line, as closing the window
// does. Empty to forget them; at most 32 bytes.
void set_end_position(const char* bytes, std::size_t length);

// One write of all the bytes to standard output; false when it failed.
bool write_out(const char* bytes, std::size_t length);

// Modes of the line editor's terminal that hold while a line is edited (bracketed paste),
// given as the bytes that take them and the bytes that undo them; both are written to
// `editor_output`. `begin_edit_modes` writes `on` now; `end_edit_modes` writes `off`, and so
// does every way raw mode ends before it: exit, a terminating signal and a stop, after which
// continuing writes `on` again. At most 32 bytes each.
void begin_edit_modes(const char* on, std::size_t on_length, const char* off, std::size_t off_length);
void end_edit_modes();

// The window size in character cells, from the terminal on standard output, else standard
// input; false when neither answers.
bool size(int& columns, int& rows);

}  // namespace kov::os::tty
