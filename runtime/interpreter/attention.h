// The switches that send compiled code the general way, kept side by side in one word so that
// a hot path tests them with one load: tracing on (trace::active), forms checked against their
// blocks at every run (interp::check_forms), and tracing asked for (trace::requested, which a
// function flagged for tracing turns on again). Each is still read and written by its own name,
// a reference to its byte here. The interrupt flag stays apart: a signal handler sets it.
#pragma once
#include <cstdint>
#include <cstring>

namespace kov {

struct Attention {
    bool trace_active = false;
    bool check_forms = false;
    bool trace_requested = false;
    bool unused = false;
};
extern Attention attention;

// Whether tracing is on or forms are checked.
[[gnu::always_inline]] inline bool traced_or_checked() {
    uint16_t w;
    std::memcpy(&w, &attention, sizeof w);
    return w != 0;
}
// Whether any of the three is on.
[[gnu::always_inline]] inline bool any_attention() {
    uint32_t w;
    std::memcpy(&w, &attention, sizeof w);
    return w != 0;
}

}  // namespace kov
