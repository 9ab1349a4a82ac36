// The engine's self-hosted code (its builtins written in JavaScript) as a
// file: compiled once, at build time, and decoded at every engine start,
// which costs a tenth of compiling it.  A file is used only when it was made
// by this very engine build and holds exactly what was written, and only from
// a place that no other user can write: the engine takes what it decodes
// as its own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vembed {

// The identity of the engine library this process runs: its version and the
// build id the linker gave it, e.g. "JavaScript-C102.15.1 2b126df0...";
// empty when the library has no build id (then no cache is made or used).
const std::string &engine_build_id();

// A cache file, mapped and checked; the memory stays until it is destroyed,
// which must be after the engine has shut down.
class SelfHostedCache {
  public:
    // The cache at path, or null with the reason in *why: missing, not a
    // regular file, owned by another user than root or this one, writable by
    // its group or others, in a folder that is (or below one that is, a
    // sticky folder aside), made by another engine build, or not whole.
    static std::unique_ptr<SelfHostedCache> open(const std::string &path, std::string *why);
    // As open, but whoever may have written the file: for checking what was
    // just made, and for tests.
    static std::unique_ptr<SelfHostedCache> read(const std::string &path, std::string *why);
    ~SelfHostedCache();
    SelfHostedCache(const SelfHostedCache &) = delete;
    SelfHostedCache &operator=(const SelfHostedCache &) = delete;

    // What the engine decodes.
    const uint8_t *code() const { return code_; }
    size_t code_size() const { return code_size_; }

  private:
    SelfHostedCache() = default;
    static std::unique_ptr<SelfHostedCache> load(const std::string &path, bool check_place,
                                                 std::string *why);
    void *map_ = nullptr;
    size_t map_size_ = 0;
    const uint8_t *code_ = nullptr;
    size_t code_size_ = 0;
};

// Writes the engine's encoded self-hosted code to path as a cache file: made
// beside it and renamed over it, so a reader sees the old file or the new
// one whole.  False with the reason in *error.
bool write_self_hosted_cache(const std::string &path, const uint8_t *code, size_t size,
                             std::string *error);

}  // namespace vembed
