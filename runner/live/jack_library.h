// The JACK library's functions that the live host calls, looked up in the
// library when a run plays or records: linked into the runner, the library
// and what it brings would take every run's start about a millisecond
// longer (bench/README.md, the start-up figures).
#pragma once

#include <jack/jack.h>

#include <string>

namespace vrun {

struct JackLibrary {
    decltype(&::jack_activate) activate;
    decltype(&::jack_client_close) client_close;
    decltype(&::jack_client_name_size) client_name_size;
    decltype(&::jack_client_open) client_open;
    decltype(&::jack_connect) connect;
    decltype(&::jack_deactivate) deactivate;
    decltype(&::jack_free) free;
    decltype(&::jack_get_buffer_size) get_buffer_size;
    decltype(&::jack_get_client_name) get_client_name;
    decltype(&::jack_get_ports) get_ports;
    decltype(&::jack_get_sample_rate) get_sample_rate;
    decltype(&::jack_on_shutdown) on_shutdown;
    decltype(&::jack_port_by_name) port_by_name;
    decltype(&::jack_port_connected_to) port_connected_to;
    decltype(&::jack_port_get_buffer) port_get_buffer;
    decltype(&::jack_port_name) port_name;
    decltype(&::jack_port_register) port_register;
    decltype(&::jack_set_error_function) set_error_function;
    decltype(&::jack_set_info_function) set_info_function;
    decltype(&::jack_set_process_callback) set_process_callback;
    decltype(&::jack_set_xrun_callback) set_xrun_callback;
};

// Loads the library (JACK's libjack.so.0) once, on first use; null with the
// reason in *why when it or one of its functions cannot be had.
const JackLibrary *load_jack(std::string *why);
// The functions, once load_jack has given them.
const JackLibrary &jack();

}  // namespace vrun
