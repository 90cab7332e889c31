// Environment variables and the current directory.
//
// A variable that `set_env` sets is installed with putenv from a NAME=value copy of this
// module's own, one per name: setenv's copies are never freed by the C library when they are
// replaced or removed (it cannot know whether someone still holds one), so a program setting
// a fresh value again and again grew without bound. A copy is freed as soon as the
// environment stops holding it: when `set_env` replaces or removes that variable. Only the
// copies made here are freed, never an entry the process started with. Every reader of the
// environment in the runtime (getenv, the environment list, a child's environment at its
// launch) uses what it reads at once, on the one evaluating thread, so no reader holds a
// copy that is freed under it.
#include "runtime/platform/os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <climits>
#include <string>
#include <unordered_map>

namespace kov::os {

static long copy_out(const char* text, char* buffer, std::size_t size) {
    std::size_t n = std::strlen(text);
    if (size > 0) {
        std::size_t k = n < size - 1 ? n : size - 1;
        std::memcpy(buffer, text, k);
        buffer[k] = '\0';
    }
    return static_cast<long>(n);
}

long get_env(const char* name, char* buffer, std::size_t size) {
    const char* value = getenv(name);
    if (!value) return -1;
    return copy_out(value, buffer, size);
}

namespace {
// The entries installed by set_env, by name: each is the string environ points to. Never
// destroyed, so that nothing run at exit finds it gone.
std::unordered_map<std::string, char*>& installed() {
    static auto* entries = new std::unordered_map<std::string, char*>;
    return *entries;
}

// The C library reads TZ once, at the first local time it gives, and not again when the
// variable changes: a zone the program sets would reach its children but never its own `now`.
// It is read anew when asked.
void zone_may_have_changed(const char* name) {
    if (std::strcmp(name, "TZ") == 0) tzset();
}
}  // namespace

bool set_env(const char* name, const char* value) {
    if (!name || !*name || std::strchr(name, '=')) return false;
    auto& entries = installed();
    auto it = entries.find(name);
    if (!value) {
        if (unsetenv(name) != 0) return false;
        if (it != entries.end()) {
            std::free(it->second);
            entries.erase(it);
        }
        zone_may_have_changed(name);
        return true;
    }
    std::size_t n = std::strlen(name), m = std::strlen(value);
    auto entry = static_cast<char*>(std::malloc(n + m + 2));
    if (!entry) return false;
    std::memcpy(entry, name, n);
    entry[n] = '=';
    std::memcpy(entry + n + 1, value, m + 1);
    if (it == entries.end()) it = entries.emplace(name, nullptr).first;
    if (putenv(entry) != 0) {
        std::free(entry);
        if (!it->second) entries.erase(it);
        return false;
    }
    // The environment now holds the new entry; the one it replaced is nobody's.
    std::free(it->second);
    it->second = entry;
    zone_may_have_changed(name);
    return true;
}

long get_current_dir(char* buffer, std::size_t size) {
    std::string dir(PATH_MAX, '\0');
    while (!getcwd(dir.data(), dir.size())) {
        if (errno != ERANGE || dir.size() > (1u << 20)) return -1;
        dir.resize(dir.size() * 2);
    }
    return copy_out(dir.c_str(), buffer, size);
}

bool set_current_dir(const char* path) {
    return chdir(path) == 0;
}

}  // namespace kov::os
