// What the fuzz targets that run Kov code share: the program brought up as `kov` brings
// itself up (the runtime, then the boot image with the whole library), with its output
// thrown away.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "boot/boot_image.h"
#include "boot/loader.h"
#include "boot/start.h"
#include "runtime/interpreter/function_entries.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/memory.h"
#include "runtime/platform/os.h"
#include "runtime/series_buffer.h"

namespace kov::fuzz {

// Runs print a lot; nobody reads it.
inline void quiet_output() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

// The runtime and the boot definitions, on the calling thread (the fuzzer's), with a small
// reserve kept back for the stack-overflow error.
inline void boot_program() {
    os::note_stack_bounds(2 << 20);
    boot::init_runtime();
    boot::run_image(boot::image, boot::image_size);
    interp::entries::mark();
}

// The global words' values as the set-up left them, put back before every run: a run that
// redefines `catch` or `print` must not blind all the ones after it, and runs to compare
// must start alike.
inline Cell saved_globals{T_none, 0, 0, 0};
inline uint32_t saved_count = 0;
inline void mark_saved_globals() { collector::mark_cell(saved_globals); }

inline void save_globals() {
    saved_count = uint32_t(memory::buffer(context::global_values)->used() / sizeof(Cell));
    saved_globals = Cell{T_block, 0, series::copy_part(context::global_values, 0, saved_count), 0};
    collector::push_root(mark_saved_globals);
}

// The words made since the save keep their values.
inline void restore_globals() {
    auto* from = reinterpret_cast<const Cell*>(memory::buffer(saved_globals.w2)->head_ptr());
    auto* to = reinterpret_cast<Cell*>(memory::buffer(context::global_values)->head_ptr());
    std::memcpy(static_cast<void*>(to), from, saved_count * sizeof(Cell));
}

// A watchdog raises the interrupt once a run has gone past its deadline (a second, unless the
// target asks for less), as Ctrl+C would; the interpreter takes it at the innermost catch named
// console, which each target puts around its run. A run still going long after that has
// ignored the interrupt, which no input may do: the watchdog prints the run's text and aborts,
// so that libFuzzer keeps the input as a crash rather than a worker stalling for ever (its own
// -timeout does not fire while the interpreter's thread runs).
class Watchdog {
public:
    // what: how the message names a run ("run", "session"); run_ms: the deadline.
    explicit Watchdog(const char* what, int64_t run_ms = 1000) : what_(what), run_ms_(run_ms) {
        std::thread([this] { watch(); }).detach();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A run of text starts; the text stays until stop.
    void start(const std::string& text) {
        fired_ = false;
        running_ = &text;
        deadline_ms_ = now_ms() + run_ms_;
    }
    // The run ended: whether the interrupt was raised during it.
    bool stop() {
        deadline_ms_ = 0;
        return fired_;
    }

private:
    static constexpr int64_t ignored_ms = 30000;

    static int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    [[noreturn]] void watch() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int64_t d = deadline_ms_.load();
            if (!d || now_ms() <= d) continue;
            fired_ = true;
            os::interrupt_flag = 1;
            if (now_ms() > d + ignored_ms && deadline_ms_.load() == d) {
                const std::string* text = running_.load();
                std::fprintf(stderr, "a %s went on %lld s after its interrupt:\n%s\n", what_,
                             static_cast<long long>(ignored_ms / 1000), text ? text->c_str() : "?");
                std::abort();
            }
        }
    }

    const char* what_;
    const int64_t run_ms_;
    std::atomic<int64_t> deadline_ms_{0};
    std::atomic<bool> fired_{false};
    std::atomic<const std::string*> running_{nullptr};
};

}  // namespace kov::fuzz
