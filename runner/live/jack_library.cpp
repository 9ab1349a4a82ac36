// Loading the live host's JACK functions (jack_library.h).
#include "jack_library.h"

#include <dlfcn.h>

namespace vrun {

namespace {

JackLibrary functions;
bool loaded = false;

// The name the library's package gives it, as the linker would record it.
constexpr const char kLibrary[] = "libjack.so.0";

// Looked up as a call of the runner's own would be bound: the first
// definition in the process, so that a library preloaded to stand between
// the runner and JACK is found before JACK's (bench/live).
template <typename Fn>
bool find(const char *name, Fn *fn, std::string *why) {
    *fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
    if (*fn) return true;
    *why = std::string("cannot load the JACK library: ") + kLibrary + " has no " + name;
    return false;
}

}  // namespace

// With its symbols global, as a linked library's are: a preloaded library
// that stands between finds JACK's functions after its own.
const JackLibrary *load_jack(std::string *why) {
    if (loaded) return &functions;
    void *handle = dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char *error = dlerror();
        *why = std::string("cannot load the JACK library: ") + (error ? error : kLibrary);
        return nullptr;
    }
    JackLibrary &f = functions;
    if (!find("jack_activate", &f.activate, why) ||
        !find("jack_client_close", &f.client_close, why) ||
        !find("jack_client_name_size", &f.client_name_size, why) ||
        !find("jack_client_open", &f.client_open, why) ||
        !find("jack_connect", &f.connect, why) ||
        !find("jack_deactivate", &f.deactivate, why) ||
        !find("jack_free", &f.free, why) ||
        !find("jack_get_buffer_size", &f.get_buffer_size, why) ||
        !find("jack_get_client_name", &f.get_client_name, why) ||
        !find("jack_get_ports", &f.get_ports, why) ||
        !find("jack_get_sample_rate", &f.get_sample_rate, why) ||
        !find("jack_on_shutdown", &f.on_shutdown, why) ||
        !find("jack_port_by_name", &f.port_by_name, why) ||
        !find("jack_port_connected_to", &f.port_connected_to, why) ||
        !find("jack_port_get_buffer", &f.port_get_buffer, why) ||
        !find("jack_port_name", &f.port_name, why) ||
        !find("jack_port_register", &f.port_register, why) ||
        !find("jack_set_error_function", &f.set_error_function, why) ||
        !find("jack_set_info_function", &f.set_info_function, why) ||
        !find("jack_set_process_callback", &f.set_process_callback, why) ||
        !find("jack_set_xrun_callback", &f.set_xrun_callback, why))
        return nullptr;
    loaded = true;
    return &functions;
}

const JackLibrary &jack() { return functions; }

}  // namespace vrun
