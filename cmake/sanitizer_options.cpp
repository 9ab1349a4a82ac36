// The sanitizer runtimes' default options, linked into every executable of a
// sanitized build.  Any report ends the process with a status that nothing
// else uses, so that no report passes for an expected failure.
extern "C" {

// With clang, the executables load the shared ASan runtime after libstdc++
// (which does not interpose on the allocator); the runtime would refuse that
// order.
const char *__asan_default_options() {
    return "halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:"
           "verify_asan_link_order=0:detect_stack_use_after_return=1:strict_string_checks=1:"
           "check_initialization_order=1:strict_init_order=1";
}

const char *__ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:exitcode=86";
}

}
