// block!: the series of 16-byte value cells at the heart of the language (code and data).
// This module holds the routines the whole runtime uses to build, walk, search, copy, compare
// and mold blocks without the action table, and the block! actions, which paren!, the path
// types and hash! inherit.
//
// A block value is a series value (series.h) of type block! with w3 0; hash! keeps its table
// in w3, and the routines that change cells keep that table in step through the `index_*`
// hooks below. A cell inside a block may carry the new-line flag (cell::new_line): mold then
// starts it on a line of its own.
//
// Moving memory: appending, inserting, copying, molding and the actions may allocate and so
// move every buffer; the actions that report changes may run Kov code. Nothing here keeps a
// cell address across either: positions are node + index, fetched again after each step. The
// routines that give a Cell* into a buffer give an address valid only until the next
// allocation.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/operation.h"
#include "runtime/datatypes/registry.h"
#include "runtime/families.h"
#include "runtime/memory.h"
#include "runtime/sort.h"

namespace kov::block {

using memory::Node;

inline Cell cell_of(Node node, int32_t index = 0, uint32_t type = T_block) {
    return Cell{type, static_cast<uint32_t>(index), node, 0};
}

// ---- cursor routines (none raises) --------------------------------------------------------------
int32_t rs_length_q(const Cell& b);          // cells from the index to the tail; negative past it
Cell* rs_head(Cell& b);                      // the cell at the index (clipped to the tail, written back)
Cell* rs_tail(const Cell& b);
bool rs_tail_q(const Cell& b);               // the index is exactly at the tail
Cell* rs_abs_at(const Cell& b, uint32_t n);  // the cell at absolute index n
void rs_clear(const Cell& b);                // cuts the buffer at the index
void set_tail(const Cell& b, uint32_t n);    // cuts the buffer at absolute index n

// ---- constructors -------------------------------------------------------------------------------
// An empty block with room for n cells (n < 0 counts as 1); the cell is unset! while its buffer
// is allocated.
Cell& make_at(Cell& c, int32_t n);
// A new cell appended to the parent block (or a process-wide scratch cell when parent is null)
// made an empty block of n cells with a fixed buffer.
Cell* make_in(Cell* parent, int32_t n);
Cell* push(const Cell& b);
Cell* push_new(int32_t n);

// ---- appending and inserting (the value is always copied) ---------------------------------------
// The value may live anywhere, the block's own buffer included.
Cell* rs_append(const Cell& b, const Cell& value);           // gives the new cell
Cell& insert_value(Cell& b, const Cell& value, bool advance, bool at_head);

// ---- searching ----------------------------------------------------------------------------------
// The cell after the first word (any word type) whose symbol matches; null when there is no
// match or the match is the last cell. Case-insensitive unless `case_`.
const Cell* find_word(const Cell& b, const Cell& word, bool case_);

// ---- copying, molding, comparing ----------------------------------------------------------------
// A new value-stack block of the source's type holding copies of its cells from the index;
// `deep`: nested blocks (with `any_block` parens and paths too) are cloned as well.
// Raises internal/no-cycle for a block that contains itself.
Cell* clone(const Cell& b, bool deep, bool any_block);
// Replaces, in place, the series among cells [first, end) of the block (stepping by `step`)
// whose type `types` names (a typeset! or datatype!) by their copies.
void copy_nested(Node node, uint32_t first, uint32_t end, uint32_t step, bool deep, const Cell& types);
// Replaces, in place, every series among cells [first, end) of the block by its deep copy: what
// copy/deep does without /types (maps, objects and bitsets stay shared).
void copy_series_deep(Node node, uint32_t first, uint32_t end);
int32_t mold_each(const Cell& b, Cell& out, const MoldArgs& how, int32_t part);
int32_t compare_each(const Cell& a, const Cell& b, int32_t op);

// ---- hash! index upkeep -------------------------------------------------------------------------
// Each does nothing unless the value is a hash! with a table (indexed).
inline bool indexed(const Cell& b) { return cell::is(b, T_hash) && b.w3 != 0; }
void index_enter(const Cell& b, uint32_t cell_index);
void index_remove(const Cell& b, uint32_t cell_index);
void index_remove_range(const Cell& b, uint32_t index, uint32_t count);
// The count cells that were at first .. first + count - 1 moved by `shift` places: -shift
// cells before them were removed (shift < 0) or cells were inserted before them.
void index_shift(const Cell& b, int32_t shift, uint32_t first, uint32_t count);
// `added` new cells now stand at `at`, and the `moved` cells after them moved up to make room.
void index_insert(const Cell& b, uint32_t at, uint32_t added, uint32_t moved);
// `added` new cells now stand at `at` where `replaced` cells stood (taken out of the index
// before they were overwritten), and the `moved` cells after them moved by the difference.
void index_replace(const Cell& b, uint32_t at, uint32_t added, uint32_t replaced, uint32_t moved);
void index_move(const Cell& b, uint32_t from, uint32_t to, uint32_t count);
void index_rebuild(const Cell& b);
// Gives a new hash! value a table of its own.
void index_make(Cell& b);

// ---- actions shared with paren!, the path types and hash! ---------------------------------------
Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* to(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* b, Cell* out, Cell* arg, int32_t part);
int32_t mold(Cell* b, Cell* out, const MoldArgs& how, int32_t part);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* eval_path(Cell* parent, const PathStep& step);
Cell* find(Cell* series, Cell* value, const FindArgs& args);
Cell* select(Cell* series, Cell* value, const FindArgs& args);
Cell* put(Cell* series, Cell* key, Cell* value, bool case_);
Cell* append(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool append);
// append's commonest call: one value (a block value only with /only) stored at the tail of a
// block nobody owns, without a compiled form or a hash index, whose buffer has room for it.
// Then nothing is allocated, reported or raised: series becomes the block at its head (append's
// result) and the answer is true. Else false, nothing done.
inline bool append_in_place(Cell& series, const Cell& value, bool only) {
    if ((!only && in(cell::type(value), ANY_BLOCK)) || indexed(series)) return false;
    memory::Buffer* b = memory::buffer(series.w2);
    if ((b->flags & (memory::owned | memory::has_form)) || uint64_t(b->tail) + sizeof(Cell) > b->size) return false;
    *reinterpret_cast<Cell*>(b->tail_ptr()) = value;
    b->tail += sizeof(Cell);
    cell::store(series, series.header, 0, series.w2, series.w3);  // whole: the caller copies it next
    return true;
}
Cell* change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
Cell* take(Cell* series, Cell* part, bool deep, bool last);
Cell* swap(Cell* series1, Cell* series2);
Cell* trim(Cell* series, const TrimArgs& args);
Cell* copy(Cell* series, Cell* result, Cell* part, bool deep, Cell* types);
Cell* sort(Cell* series, const SortArgs& args);

// ---- sorting ------------------------------------------------------------------------------------
// Flags word of the record comparators: bit 0 reverse, bit 1 whole records, bits 2 and up the
// record size (whole records) or the 0-based offset of the compared cell.
constexpr uintptr_t sort_reverse = 1;
constexpr uintptr_t sort_whole = 2;
// Sorts `records` records of `size` cells from the block's index with the given comparator
// (records are passed as Cell addresses). The records are sorted in a rooted copy that is
// written back however the sort ends, so a comparator that allocates, raises or changes the
// block leaves it a permutation of its cells; an error is raised on afterwards.
void sort_records(const Cell& b, uint32_t records, uint32_t size, bool stable, uintptr_t flags, uintptr_t option,
                  sort::Compare compare);
// The comparator of sorts without a function: option is the comparison code (7, or 8 with /case).
int32_t compare_records(const void* a, const void* b, uintptr_t flags, uintptr_t op);

// ---- set operations -----------------------------------------------------------------------------
// The set operation `op` (operation.h: unique, union_, intersect, exclude, difference) of the
// two sets (set2 unused by unique); only the first cell of each record of /skip size is
// compared. Gives a new value-stack block (a hash! when either set is one).
Cell* do_set_op(Cell* set1, Cell* set2, bool case_, Cell* skip, int32_t op);

void init();

}  // namespace kov::block
