// The terminal's control sequences: the one place that spells them. Console output, the line
// editor, the GUI back end's frames and modes and the window title all send what these
// functions give; no other file writes an ESC. The style sequences (SGR) are composed by the
// SGR writer of sgr.h, which starts each of them with `append_csi`.
//
// Each function gives the bytes of its sequence and does nothing else: writing them, and
// knowing whether standard output is a terminal, is the caller's business. Below, ESC is the
// byte 0x1B, BEL 0x07, and n, row and column stand for their numbers in decimal. A function
// whose parameter the terminal takes as 1 (moves) or 0 (erases) when it is left out comes
// with and without it, for the writers that have always sent one or the other.
//
// Moving memory: nothing here allocates series memory or runs Kov code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kov::terminal {

// The bytes of a short run of sequences, held by value, so that every kind of writer (a
// std::string, a fixed byte buffer, a buffer of code points) takes them as they are.
class Control {
public:
    const char* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    operator std::string_view() const { return {bytes_, size_}; }

private:
    friend struct ControlWriter;
    static constexpr std::size_t capacity = 40;
    char bytes_[capacity];
    uint8_t size_ = 0;
};

// ---- the cursor --------------------------------------------------------------------------------
Control cursor_up();                        // ESC [ A
Control cursor_up(uint32_t n);              // ESC [ n A
Control cursor_down();                      // ESC [ B
Control cursor_down(uint32_t n);            // ESC [ n B
Control cursor_forward(uint32_t n);         // ESC [ n C
Control cursor_back();                      // ESC [ D
Control cursor_back(uint32_t n);            // ESC [ n D
Control cursor_to(uint32_t row, uint32_t column);  // ESC [ row ; column H, both counted from 1
Control cursor_home();                      // ESC [ H
Control save_cursor();                      // ESC 7: position and style
Control restore_cursor();                   // ESC 8
Control ask_cursor_position();              // ESC [ 6 n, answered with ESC [ row ; column R

// ---- erasing, from the cursor's cell ----------------------------------------------------------
Control erase_line();                       // ESC [ 2 K: the whole row
Control erase_line_end();                   // ESC [ K: to the end of the row
Control erase_line_start();                 // ESC [ 1 K: from the start of the row
Control erase_screen();                     // ESC [ 2 J: the whole screen
Control erase_screen_end();                 // ESC [ J: to the end of the screen
Control erase_screen_end_0();               // ESC [ 0 J: the same, its parameter written
Control erase_screen_start();               // ESC [ 1 J: from the start of the screen

// ---- modes: h sets them, l resets them ------------------------------------------------------
Control alternate_screen(bool on);          // ESC [ ? 1049 h, or l: back to the normal screen
Control cursor_visible(bool on);            // ESC [ ? 25 h, or l: the cursor hidden
// ESC [ ? 1000 h, ESC [ ? 1003 h, ESC [ ? 1015 h, ESC [ ? 1006 h (or each with l): button
// presses, every motion, and both the decimal and the SGR form of the reports.
Control mouse_reports(bool on);
// ESC [ ? 2004 h, or l: a paste comes between ESC [ 200 ~ and ESC [ 201 ~ (input.h reads
// those marks as key_paste_begin and key_paste_end).
Control bracketed_paste(bool on);

// ---- styles -----------------------------------------------------------------------------------
Control style_reset();                      // ESC [ 0 m
Control default_background();              // ESC [ 49 m
// ESC [, the start of a control sequence whose parameters and final character the caller
// writes: for the SGR writer of sgr.h.
void append_csi(std::string& out);

// ---- the window title -------------------------------------------------------------------------
// ESC ] 0 ; text BEL, the text being the UTF-8 given less its control characters (C0, DEL and
// C1), so that it cannot end the sequence early, cut after the last whole character that
// keeps the sequence within 512 bytes.
std::string window_title(const char* utf8, std::size_t length);

}  // namespace kov::terminal
