/*
 * Holds the action and type tables and fills them from registrations. register_type finds a type's
 * parent from the datatypes list, holds a registration back until that parent has been applied,
 * then applies it, copying the name, the hooks and every action slot, and releases the children
 * that waited for it. register_remaining gives each listed type that no module registered a name
 * and its marking, identity and hash hooks, and the hashing functions mix the payload words those
 * hooks pick.
 */
#include "runtime/datatypes/registry.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "runtime/collector.h"
#include "runtime/hashtable.h"

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/word.h"

namespace kov {

namespace actions {

const char* const words[slot_count] = {
#define ACTION(n, word, ident, entry, ret, params) word,
#include "runtime/defs/actions.def"
#undef ACTION
};

// Every slot starts null; row 0 is never registered, so the out-of-range ids that lookup maps to
// it find only empty slots.
Raw table[max_types][slot_count] = {};

}  // namespace actions

namespace datatype {

TypeEntry types[actions::max_types] = {};

namespace {
// The largest id applied so far, not a count: applying 5 and then 3 leaves 5, and init_names walks
// 1 to 5.
uint32_t highest = 0;

// hash! and map!: the block of w2 and the hash table series of w3.
void mark_keyed_block(const Cell& c) {
    collector::mark_block(c.w2);
    // The hash table series in w3 may be 0, and then only the block is marked.
    if (c.w3) hashtable::mark(c.w3);
}

void make_name_word(TypeEntry& t) {
    // Before the global context exists name_symbol stays 0, and init_names fills it in later.
    if (t.name) t.name_symbol = word::load(t.name).w2;
}

template <class F>
void store(uint32_t id, uint32_t parent, Rest rest, int slot, const Entry<F>& e) {
    using actions::table;
    auto kind = e.kind;
    // An unmentioned slot follows the record's rest: inherit copies the parent's entry and empty
    // leaves the slot null.
    if (kind == Entry<F>::unmentioned) kind = rest == Rest::inherit ? Entry<F>::from_parent : Entry<F>::none;
    switch (kind) {
    case Entry<F>::own:
        // The slot holds the pointer as a generic Raw; lookup casts it back to the Sig type of the
        // same slot, so the cast returns it to its own type.
        table[id][slot] = reinterpret_cast<actions::Raw>(e.fn);
        break;
    case Entry<F>::from_parent:
        // The parent's entry as it stands now, an empty one included.
        table[id][slot] = parent ? table[parent][slot] : nullptr;
        break;
    default:
        table[id][slot] = nullptr;
        break;
    }
}

constexpr uint32_t list_parents[] = {
    0,
#define DATATYPE(id, name, ident, parent, families) parent,
#include "runtime/defs/datatypes.def"
#undef DATATYPE
};

uint32_t parent_of(const Registration& r) {
    if (r.parent != listed_parent) return r.parent;
    // Ids beyond the list, such as test types, have no listed parent and get 0.
    return r.id < std::size(list_parents) ? list_parents[r.id] : 0;
}

// Registrations handed over before their parent's, in the order they came.
std::vector<Registration> waiting;

void apply(const Registration& r, uint32_t parent) {
    uint32_t id = r.id;
    if (id > highest) highest = id;
    TypeEntry& t = types[id];
    t.name = r.name;
    // The length leaves out the closing "!": "port!" gives 4.
    t.name_length = static_cast<int32_t>(std::strlen(r.name)) - 1;
    t.parent = parent;
    t.mark = r.mark ? r.mark : (parent ? types[parent].mark : nullptr);
    // The chain is own hook, then parent's, then same::payload, so same is never null once
    // applied.
    t.same = r.same ? r.same : (parent && types[parent].same ? types[parent].same : same::payload);
    // The hash follows the same chain and ends in constant<0>.
    t.hash = r.hash ? r.hash : (parent && types[parent].hash ? types[parent].hash : hashing::constant<0>);
#define ACTION(n, word, ident, entry, ret, params) store(id, parent, r.rest, n, r.actions.ident);
#include "runtime/defs/actions.def"
#undef ACTION
    if (context::global()) make_name_word(t);
}
}  // namespace

void register_type(const Registration& r) {
    // Id 0 and ids past the table are ignored without an error.
    if (r.id == 0 || r.id >= actions::max_types) return;
    uint32_t parent = parent_of(r);
    // A parent without a name has not been applied yet, so the child waits.
    if (parent && !types[parent].name) {
        waiting.push_back(r);
        return;
    }
    apply(r, parent);
    // The children that waited for this type, in the order they came.
    for (std::size_t i = 0; i < waiting.size();) {
        if (parent_of(waiting[i]) != r.id) {
            ++i;
            continue;
        }
        Registration child = waiting[i];
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        // The child goes back through register_type, so its own waiting children come out in turn;
        // the scan restarts at 0 because that call may erase entries.
        register_type(child);
        i = 0;
    }
}

void init_names() {
    // Ids that were never registered have a null name, and make_name_word skips them.
    for (uint32_t id = 1; id <= highest; ++id) make_name_word(types[id]);
}

void register_remaining() {
    static const char* const names[] = {
        nullptr,
#define DATATYPE(id, name, ident, parent, families) name,
#include "runtime/defs/datatypes.def"
#undef DATATYPE
    };
    for (uint32_t id = 1; id < sizeof names / sizeof names[0]; ++id) {
        if (types[id].name) continue;
        // Whatever the cell refers to is marked from the start, as the collector's table says;
        // the series among them are the same value by buffer and position.
        MarkFn mark = nullptr;
        SameFn same_fn = nullptr;
        HashFn hash_fn = nullptr;
        switch (id) {
        case T_bitset: mark = collector::mark_series_value; same_fn = same::second; break;
        case T_vector: mark = collector::mark_series_value; same_fn = same::first_two; break;
        case T_image:
            mark = collector::mark_series_value;
            same_fn = same::first_two;
            hash_fn = hashing::first_two;
            break;
        case T_hash: mark = mark_keyed_block; same_fn = same::first_two; hash_fn = hashing::first_two; break;
        // map! names no identity hook, so apply gives it same::payload.
        case T_map: mark = mark_keyed_block; hash_fn = hashing::second; break;
        // A port! hashes by w1, the context it shares with every copy.
        case T_port: hash_fn = hashing::first; break;
        case T_handle: case T_event: hash_fn = hashing::second; break;
        default: break;
        }
        register_type({.id = id, .parent = 0, .name = names[id], .rest = Rest::empty, .mark = mark, .same = same_fn,
                       .hash = hash_fn, .actions = {}});
    }
}

namespace hashing {
uint32_t first(const Cell& v, bool) { return hashtable::mix32(v.w1); }
uint32_t second(const Cell& v, bool) { return hashtable::mix32(v.w2); }
uint32_t third(const Cell& v, bool) { return hashtable::mix32(v.w3); }
uint32_t first_two(const Cell& v, bool) {
    uint32_t w[2] = {v.w1, v.w2};
    return hashtable::murmur3(w, sizeof w);
}
uint32_t real(const Cell& v, bool) {
    uint32_t w[2] = {v.w2, v.w3};
    // -0.0 equals 0.0, so both hash as two zero words.
    if (cell::get_double(v) == 0.0) w[0] = w[1] = 0;
    return hashtable::murmur3(w, sizeof w);
}
uint32_t payload(const Cell& v, bool) {
    uint32_t w[3] = {v.w1, v.w2, v.w3};
    return hashtable::murmur3(w, sizeof w);
}
}  // namespace hashing

uint32_t highest_id() { return highest; }

// An id past the table gives null instead of reading past the array.
const char* name_of(uint32_t id) { return id < actions::max_types ? types[id].name : nullptr; }

}  // namespace datatype
}  // namespace kov
