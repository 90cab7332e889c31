#include "runtime/datatypes/file.h"

#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/url.h"
#include "runtime/error.h"
#include "runtime/io/file_io.h"
#include "runtime/stack.h"

namespace kov::file {

// ---- actions ------------------------------------------------------------------------------------

// Quoted names are read by the string loader, which decodes caret escapes, ends the name at
// the first double quote and refuses a line feed or a NUL inside it; and a surrogate is text
// the loader refuses (as UTF-8 it is no valid sequence). So a name that holds a surrogate (a
// folder's entry standing for a byte that is no UTF-8, U+DC80 to U+DCFF), a caret, a double
// quote, a line feed or a NUL would not load back as written: it is written in quotes with
// its characters escaped as a string's are, so that `save` and `load` of a folder listing
// keep every name. A double quote, which ends the quoted name whatever stands before it, is
// written as its code. Every other name is written as it is: in quotes when it holds a
// character that a bare file literal cannot hold, bare otherwise, nothing escaped. The url
// characters "(", ")", ":" and "@" are among those: the loader ends a bare file at each of
// them (a paren, a get-word, a ref follow), so a name such as photo(1).jpg or 12:30.txt would
// load back as several values, or not at all, unless it is quoted.
int32_t mold(Cell* value, Cell* out, const MoldArgs& how, int32_t part) {
    int32_t count = string::rs_length_q(*value);
    string::rs_head(*value);  // an index past the tail is clipped, in the cell too
    if (how.arg && count > part) count = part < 0 ? 0 : part;
    bool quoted = count == 0, escaped = false;
    memory::Node node = value->w2;
    uint32_t unit = memory::buffer(node)->unit() ? memory::buffer(node)->unit() : 1;
    uint64_t from = value->w1;
    auto char_at = [&](int32_t i) {
        return string::get_char(memory::buffer(node)->head_ptr() + ((from + uint64_t(i)) << string::shift_of(unit)), unit);
    };
    for (int32_t i = 0; i < count && !escaped; ++i) {
        int32_t c = char_at(i);
        if (c < 127 && !url::kept_q(url::url_table, static_cast<uint32_t>(c))) quoted = true;
        if (c == '(' || c == ')' || c == ':' || c == '@') quoted = true;
        if ((c >= 0xD800 && c <= 0xDFFF) || c == '^' || c == '"' || c == '\n' || c == 0) quoted = escaped = true;
    }
    if (escaped) {
        int32_t start = string::rs_full_length_q(*out);
        string::concatenate_literal(*out, "%\"");
        for (int32_t i = 0; i < count; ++i) {
            int32_t c = char_at(i);  // fetched again: every append may move the buffer
            if (c == '"') string::concatenate_literal(*out, "^(22)");
            else string::mold_char(*out, c, false);
        }
        string::concatenate_literal(*out, "\"");
        return part - (string::rs_full_length_q(*out) - start);
    }
    part = string::emit(*out, quoted ? "%\"" : "%", part);
    if (count > 0) string::concatenate_part(*out, *value, count, 0, true, string::append_mode);
    part -= count;
    if (quoted) part = string::emit(*out, "\"", part);
    return part;
}

namespace {

// Files are read, written, renamed, deleted and queried through the I/O layer.
Cell* delete_(Cell* file) { return io::delete_(file); }
Cell* query(Cell* file) { return io::query(file); }
Cell* read(Cell* source, const ReadArgs& args) { return io::read(source, args); }
Cell* rename(Cell* from, Cell* to) { return io::rename(from, to); }
Cell* write(Cell* destination, Cell* data, const WriteArgs& args) { return io::write(destination, data, args); }

}  // namespace

// ---- registration -------------------------------------------------------------------------------

void init() {
    using datatype::inherit;
    any_string::register_text(T_file, "file!", {.mold = mold, .eval_path = inherit, .append = inherit,
                                                .delete_ = delete_, .query = query, .read = read,
                                                .rename = rename, .write = write});
}

}  // namespace kov::file
