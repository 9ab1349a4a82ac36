// velmor-self-hosted-cache PATH: compiles the engine's self-hosted code and
// writes it to PATH as a cache file (self_hosted_cache.h), then reads it
// back.  The build runs it; the install puts the file beside the module.
// Status 1 when no usable file could be made; a file made in a place the
// engine would not take it from is said on standard error, with status 0.
#include <cstdio>
#include <string>

#include "embed.h"
#include "self_hosted_cache.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmor-self-hosted-cache PATH\n");
        return 2;
    }
    const std::string path = argv[1];
    {
        vembed::EngineOptions options;
        options.make_self_hosted_cache = path;
        vembed::Engine engine(options);
        if (!engine.ok()) {
            const std::string &why = engine.self_hosted_cache_note();
            std::fprintf(stderr, "velmor-self-hosted-cache: %s\n",
                         why.empty() ? "cannot start the script engine" : why.c_str());
            return 1;
        }
    }
    std::string why;
    if (!vembed::SelfHostedCache::read(path, &why)) {
        std::fprintf(stderr, "velmor-self-hosted-cache: the file made is unusable: %s\n",
                     why.c_str());
        return 1;
    }
    if (!vembed::SelfHostedCache::open(path, &why))
        std::fprintf(stderr,
                     "velmor-self-hosted-cache: note: not used where it lies, the engine "
                     "compiles its self-hosted code there: %s\n",
                     why.c_str());
    return 0;
}
