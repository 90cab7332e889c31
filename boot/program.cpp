// The program behind the entry point of `kov` (and of `kov-test`): the systems-level start,
// then, on the evaluating thread, the runtime, the boot definitions and the console.
#include <exception>
#include <new>

#include "boot/boot_image.h"
#include "boot/loader.h"
#include "boot/start.h"
#include "console/engine_words.h"
#include "runtime/collector.h"
#include "runtime/interpreter/function_entries.h"
#include "runtime/memory.h"
#include "runtime/platform/os.h"
#include "runtime/runtime.h"

namespace kov::boot {

namespace {

void (*after_definitions)() = nullptr;
// The evaluating thread's native stack and the part of it kept back for raising
// stack-overflow: the sizes of start.h, less under an address-space limit (main).
std::size_t evaluating_stack = stack_size;
std::size_t evaluating_stack_reserve = stack_reserve;

// Memory that runs out while the program starts is the fatal runtime error "out of memory",
// as everywhere below the language: there is no console yet to report a language error, and
// a boot that failed on memory is no fault of its definitions.
[[noreturn]] void out_of_memory() { runtime::quit(94, KOV_CALLER_ADDRESS()); }

// Reports what reached the outermost handler and ends the process with status 1. When the
// report itself cannot be formed (memory is exhausted, say), a fixed line stands for it.
[[noreturn]] void fail(const char* heading, const Error* e) {
    try {
        if (heading) runtime::print_line({heading});
        if (!e) error::fire(err::internal_no_memory);
        print_error(*e);
    } catch (const Error& again) {
        if (!e) fail(nullptr, &again);
        runtime::print_line({"*** Error: not enough memory to report the error"});
    } catch (...) {
        runtime::print_line({"*** Error: not enough memory to report the error"});
    }
    runtime::exit_with(1);
}

int run_program(void*) {
    os::note_stack_bounds(evaluating_stack_reserve);
    // The outermost catch frame: whatever reaches it ends the process.
    try {
        init_runtime();
        // The boot definitions fill the rest of the frame that init_runtime sized for them:
        // its pages are made resident in one call, which costs a fraction of a fault per page.
        // (Past the buffers that init_runtime made, whose reserved room mostly stays untouched
        // and so not resident.) What they leave unused goes back after the collection below.
        memory::prefault(3u << 20);
        run_image(image, image_size);
        // The image is read once, uncompressed for speed: its pages need not stay resident.
        os::drop_file_pages(image, image_size);
        // The scripts, and what their definitions made and dropped, are garbage now, spread
        // among the live data: one collection packs the live data at the frames' start, and
        // the pages after it go back to the system until they are needed again.
        collector::collect();
        memory::release_free_pages();
        collector::started();
        if (after_definitions) after_definitions();
        // From here on the console's own code reaches the values its words have now.
        engine_words::seal();
        // The boot functions with a C++ entry, as the definitions and the seal left them.
        interp::entries::mark();
    } catch (const runtime::Throw& t) {
        runtime::quit_handler(t.code);
    } catch (const Error& e) {
        if (e.id == err::internal_no_memory) out_of_memory();
        fail("*** Boot Error: the boot definitions failed", &e);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    // The console catches what its commands raise; what escapes it (an error in the command
    // line's handling, say) is reported and ends the process.
    try {
        evaluate("cli-console-ctx/launch");
    } catch (const runtime::Throw& t) {
        runtime::quit_handler(t.code);
    } catch (const Error& e) {
        fail(nullptr, &e);
    } catch (const std::bad_alloc&) {
        fail(nullptr, nullptr);
    }
    runtime::quit(0, 0);
}

// Under an address-space limit, start-up's reservations are sized within what the limit
// leaves: without that, a limit of 300 MB let the 256 MB stack be had and left too little
// for the rest, while 200 MB refused the stack (so the program ran on the main one) and
// started. Each takes at most a share of the room left: the stack a quarter (and a quarter
// of it kept back for raising stack-overflow), the node table and the no-memory reserve
// theirs (memory::fit_reservations); the C library's heap is the one main area, which grows
// as it needs, rather than a reserved area for the evaluating thread.
void fit_to_address_space() {
    std::size_t limit = os::address_space_limit();
    if (limit == 0) return;
    std::size_t used = os::address_space_in_use();
    std::size_t budget = limit > used ? limit - used : 0;
    // Below this the evaluation runs on the main thread's stack, which takes address space
    // only as it grows (as far as the stack limit, 8 MiB as a rule).
    constexpr std::size_t least_stack = std::size_t(8) << 20;
    std::size_t stack = budget / 4;
    evaluating_stack = stack < least_stack ? 0 : stack < stack_size ? stack : stack_size;
    std::size_t kept = (evaluating_stack ? evaluating_stack : least_stack) / 4;
    evaluating_stack_reserve = kept < stack_reserve ? kept : stack_reserve;
    os::use_one_heap_area();
    memory::fit_reservations(budget);
}

}  // namespace

int main(int argc, char** argv, void (*after_boot)()) {
    after_definitions = after_boot;
    runtime::init_process(argc, argv);
    fit_to_address_space();
    if (evaluating_stack == 0) return run_program(nullptr);
    return os::run_on_large_stack(evaluating_stack, run_program, nullptr);
}

}  // namespace kov::boot
