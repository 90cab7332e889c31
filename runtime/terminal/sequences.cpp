// The terminal's control sequences. See sequences.h for what each one is.
#include "runtime/terminal/sequences.h"

#include <cstring>

namespace kov::terminal {

namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\a';

}  // namespace

// Builds a Control; every sequence here fits its capacity by far, so nothing is checked.
struct ControlWriter {
    Control c;
    ControlWriter& text(std::string_view s) {
        std::memcpy(c.bytes_ + c.size_, s.data(), s.size());
        c.size_ = static_cast<uint8_t>(c.size_ + s.size());
        return *this;
    }
    ControlWriter& byte(char b) {
        c.bytes_[c.size_++] = b;
        return *this;
    }
    ControlWriter& csi() { return byte(esc).byte('['); }
    // Digits are gathered least significant first and then written in reverse, so 1049 is gathered
    // as 9,4,0,1. Ten places hold any uint32_t, and the do-while writes "0" for zero.
    ControlWriter& number(uint32_t n) {
        char digits[10];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n);
        while (k) byte(digits[--k]);
        return *this;
    }
    // ESC [ ? n h, or l
    ControlWriter& mode(uint32_t n, bool on) { return csi().byte('?').number(n).byte(on ? 'h' : 'l'); }
};

namespace {

// These build a final byte alone, literal parameters before it, or one decimal number before it;
// csi(3, 'A') gives ESC [ 3 A.
Control csi(char final) { return ControlWriter{}.csi().byte(final).c; }
Control csi(std::string_view parameters, char final) { return ControlWriter{}.csi().text(parameters).byte(final).c; }
Control csi(uint32_t n, char final) { return ControlWriter{}.csi().number(n).byte(final).c; }

}  // namespace

Control cursor_up() { return csi('A'); }
Control cursor_up(uint32_t n) { return csi(n, 'A'); }
Control cursor_down() { return csi('B'); }
Control cursor_down(uint32_t n) { return csi(n, 'B'); }
Control cursor_forward(uint32_t n) { return csi(n, 'C'); }
Control cursor_back() { return csi('D'); }
Control cursor_back(uint32_t n) { return csi(n, 'D'); }
Control cursor_to(uint32_t row, uint32_t column) { return ControlWriter{}.csi().number(row).byte(';').number(column).byte('H').c; }
Control cursor_home() { return csi('H'); }
Control save_cursor() { return ControlWriter{}.byte(esc).byte('7').c; }
Control restore_cursor() { return ControlWriter{}.byte(esc).byte('8').c; }
Control ask_cursor_position() { return csi("6", 'n'); }

Control erase_line() { return csi("2", 'K'); }
Control erase_line_end() { return csi('K'); }
Control erase_line_start() { return csi("1", 'K'); }
Control erase_screen() { return csi("2", 'J'); }
Control erase_screen_end() { return csi('J'); }
Control erase_screen_end_0() { return csi("0", 'J'); }
Control erase_screen_start() { return csi("1", 'J'); }

Control alternate_screen(bool on) { return ControlWriter{}.mode(1049, on).c; }
Control cursor_visible(bool on) { return ControlWriter{}.mode(25, on).c; }
// The four mode sequences are 8 bytes each, so they use 32 of one Control's 40 bytes.
Control mouse_reports(bool on) { return ControlWriter{}.mode(1000, on).mode(1003, on).mode(1015, on).mode(1006, on).c; }
Control bracketed_paste(bool on) { return ControlWriter{}.mode(2004, on).c; }

Control style_reset() { return csi("0", 'm'); }
Control default_background() { return csi("49", 'm'); }
void append_csi(std::string& out) {
    out += esc;
    out += '[';
}

std::string window_title(const char* utf8, std::size_t length) {
    // The limit includes the closing BEL, so the text stops at 511 bytes.
    constexpr std::size_t most = 512;
    std::string out;
    out += esc;
    out += "]0;";
    auto p = reinterpret_cast<const unsigned char*>(utf8);
    // Whole characters only; C1 controls (C2 80-9F) end the sequence on some terminals too.
    for (std::size_t i = 0; i < length;) {
        unsigned char c = p[i];
        // The sequence length comes from the lead byte; a stray continuation byte (80-BF) counts
        // as one.
        std::size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A character cut short by length, or one that would pass the limit, ends the text before
        // any of its bytes is written.
        if (i + len > length || out.size() + len > most - 1) break;
        // p[i + 1] is in range because a C2 lead has len 2 and the check above kept i + 2 within
        // length. A dropped control still advances i.
        bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F);
        if (!control) out.append(utf8 + i, len);
        i += len;
    }
    out += bel;
    return out;
}

}  // namespace kov::terminal
