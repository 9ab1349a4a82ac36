// startup-phases [CACHE]: the steps of a bare run's engine start, as the
// runner takes them, each timed once in this process (the engine starts once
// a process); one line of "step milliseconds" pairs.  bench/startup-vs-sox
// runs it many times and reports the medians.  With CACHE the self-hosted
// code comes from that cache file, else it is compiled.
#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "embed.h"
#include "heap_limit.h"

namespace {

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    // The allocator as the runner sets it.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    double t = now_ms();
    auto step = [&t](const char *name) {
        double n = now_ms();
        std::printf("%s %.4f ", name, n - t);
        t = n;
    };
    vembed::Module module(PLENWICK_MODULE_PATH);
    if (!module.ok()) return 2;
    step("module");
    vembed::EngineOptions options;
    options.max_heap_bytes = vrun::machine_heap_bytes();
    if (argc > 1) options.self_hosted_cache = argv[1];
    step("machine_memory");
    {
        vembed::Engine engine(options);
        if (!engine.ok() || (argc > 1 && !engine.self_hosted_from_cache())) {
            std::fprintf(stderr, "startup-phases: %s\n", engine.self_hosted_cache_note().c_str());
            return 2;
        }
        step("engine");
        JSContext *cx = engine.cx();
        {
            JS::RootedObject global(cx, vembed::new_global(cx));
            JSAutoRealm realm(cx, global);
            if (!module.install(cx, global)) return 2;
            step("global");
            JS::RootedValue ignored(cx);
            engine.run("", "-e", &ignored);
            step("script");
        }
        engine.drop_pending();
        vembed::collect(cx);
        step("collection");
    }
    step("shutdown");
    std::printf("\n");
    return 0;
}
