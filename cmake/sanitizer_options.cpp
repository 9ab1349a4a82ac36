// The sanitizer runtimes' default options, linked into every executable of a
// sanitized build.  Any report ends the process with a status that nothing
// else uses, so that no report passes for an expected failure.
extern "C" {

// With clang, the executables load the shared ASan runtime after libstdc++
// (which does not interpose on the allocator); the runtime would refuse that
// order.  Under every sanitizer an allocation too large to make returns null,
// as it does without one: how the host and the runner meet that is under test.
const char *__asan_default_options() {
    return "halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:allocator_may_return_null=1:"
           "verify_asan_link_order=0:detect_stack_use_after_return=1:strict_string_checks=1:"
           "check_initialization_order=1:strict_init_order=1";
}

const char *__ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:exitcode=86";
}

const char *__tsan_default_options() {
    return "halt_on_error=1:exitcode=86:allocator_may_return_null=1";
}

// Leaks inside libraries we do not build, each with its reason (the same as
// tests/suppressions/valgrind.supp gives memcheck).  fontconfig, which
// velmor-run's --plot reaches through cairo's text calls, drops its
// configuration and pattern caches once per process without freeing them.
// libsndfile 1.2.0 (Debian 12) leaves the codec setup that vorbis_info_init
// allocates (5,784 bytes) whenever sf_open refuses an Ogg Vorbis file with
// malformed or missing headers, by any way of opening; the host reads each
// such file once at most (minihost/audiofile/read.cpp), which bounds it.
// A run that used one says nothing of it, so that its standard error stays
// the program's own.
const char *__lsan_default_options() { return "print_suppressions=0"; }

const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:vorbis_info_init\n";
}

}
