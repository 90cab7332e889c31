// Ctrl+C inside one long native call (see interrupt.h).
#include "runtime/interrupt.h"

namespace kov::interrupt {

uint32_t steps = 0;
uint32_t armed_depth = none_armed;

void stop_if_armed() {
    // Only the armed native's own frames are unwound: Kov code it called runs deeper.
    if (armed_depth != stack::depth()) return;
    if (stack::raise_interrupt()) throw Stopped{};
}

}  // namespace kov::interrupt
