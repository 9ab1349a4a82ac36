// libVelmorAPI of the minimal host: symbols, classes, objects, messages,
// memory, atoms and the console, kept small and strict.  Every misuse that the
// real host would let pass silently ends the process here with a clear line,
// so that a fault in a module shows up in its tests.
//
// The checks are made with what an object or block carries, never with a
// global table: an object's header holds its class and a live mark, a block
// has a small header of its own before the caller's memory.  Released objects
// and blocks are marked and held back a while before reuse (the quarantine
// and the reuse rings below), so that a second release or a use soon after
// finds the mark, not memory that someone else has been given.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "host_internal.h"

struct vel_class {
    std::string name;
    vel_method newfn = nullptr;
    vel_method freefn = nullptr;
    int64_t size = 0;
    struct Method {
        vel_method fn;
        vel_argtype type;
    };
    std::map<std::string, Method> methods;
    bool host_owned = false;
    std::atomic<int64_t> live{0};  // instances adopted and not yet disowned
};

namespace {

constexpr size_t kCommonSymbolCount = 1024;
constexpr uint64_t kBlockMagic = 0x76656c6d6f72626bULL;       // "velmorbk"
constexpr uint64_t kFreedBlockMagic = 0x6672656564626b21ULL;  // "freedbk!"

// What comes before the caller's memory in every block; its size keeps the
// caller's memory aligned for any type.
struct alignas(alignof(std::max_align_t)) BlockHeader {
    uint64_t magic;
    int64_t size;
};

// All state lives in one object that is never destroyed: engine finalizers may
// call into the host while the process winds down.
struct State {
    // Guards symbols, the list of classes and the namespaces' tables, which
    // a module may fill while another thread looks a class up.  A class's
    // own methods are not guarded: they are added while the class is made
    // (by the host, or by a module's ext_main before it registers the class)
    // and only read after.  The rest is used from the script thread.
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<vel_symbol>> symbols;
    std::vector<vel_symbol *> common;
    std::map<vel_symbol *, std::map<std::string, vel_class *>> namespaces;
    std::vector<vel_class *> classes;  // every class made, for the live counts by name
    // Blocks given out and not yet released: what the threads that ended
    // counted, and the threads still counting (see ThreadBlocks).
    std::atomic<int64_t> blocks_of_ended_threads{0};
    std::vector<const std::atomic<int64_t> *> block_counts;  // guarded by mutex
    std::vector<std::string> console;
    bool echo = false;
    vhost::console_listener listener = nullptr;
    void *listener_data = nullptr;
    vhost::message_listener message_listener = nullptr;
    void *message_listener_data = nullptr;
    std::mutex trace_mutex;  // guards trace, which any thread may add to
    std::vector<std::string> trace;
};

State &state() {
    static State *s = new State;
    return *s;
}

// What it guarantees: a released object, or a released block that the rings
// below do not keep, stays marked freed and goes to nobody while the later
// releases of its thread number fewer than 256 and fit in 4 MiB with it, so
// that a second release or a use in that while is reported rather than
// served by memory someone else has been given (a block larger than 4 MiB
// goes back to the allocator at once).  One per thread: releasing takes no lock.
class Quarantine {
  public:
    // At the end of the thread: what it holds goes back, and so does every
    // later release.
    void close() {
        while (count_) evict();
        closed_ = true;
    }
    void put(void *memory, size_t bytes) {
        if (closed_ || bytes > kBytes) {
            std::free(memory);
            return;
        }
        while (count_ == kSlots || total_ + bytes > kBytes) evict();
        size_t i = (first_ + count_) % kSlots;
        memory_[i] = memory;
        bytes_[i] = bytes;
        total_ += bytes;
        ++count_;
    }

  private:
    static constexpr size_t kSlots = 256;
    static constexpr size_t kBytes = size_t(4) << 20;
    void evict() {
        std::free(memory_[first_]);
        total_ -= bytes_[first_];
        first_ = (first_ + 1) % kSlots;
        --count_;
    }
    void *memory_[kSlots] = {};
    size_t bytes_[kSlots] = {};
    size_t first_ = 0, count_ = 0, total_ = 0;
    bool closed_ = false;
};

// Whether a block may be handed out again by the host itself.  Under a
// sanitizer or valgrind every block goes back to the allocator (after the
// quarantine), so that the tool sees each release and reports a use after
// it; handing blocks out again would hide those uses from it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VHOST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VHOST_UNDER_SANITIZER 1
#endif
#endif
#if !defined(VHOST_UNDER_SANITIZER) && defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define VHOST_CAN_ASK_VALGRIND 1
#endif
#endif

bool ask_blocks_reused() {
#if defined(VHOST_UNDER_SANITIZER)
    return false;
#elif defined(VHOST_CAN_ASK_VALGRIND)
    return !RUNNING_ON_VALGRIND;
#else
    return true;
#endif
}
// Asked once, when the library is loaded.
const bool blocks_reused = ask_blocks_reused();

// What it guarantees: a released block of up to 64 KiB (header included)
// stays marked freed and goes to nobody until at least kDelay later releases
// of its size class on its thread; only then does the host hand it out
// again.  So a second release or a use soon after is reported as with the
// quarantine, while a program that makes and releases a block per call is
// served from its own recent blocks, not the allocator.  A class holds the
// blocks whose header and memory fit in 2^k bytes, each made with the
// class's whole size so that any of them serves any request of the class.
// One set per thread, so that neither end takes a lock; a block released on
// another thread than the one that made it joins the releasing thread's ring.
class ReuseRings {
  public:
    static constexpr int kFirstClass = 5;    // 32 bytes: the header and 16 of memory
    static constexpr int kLastClass = 16;    // 64 KiB
    static constexpr size_t kDelay = 16;     // later releases before a block serves again
    static constexpr size_t kSlots = 32;     // kept per class; the oldest goes back beyond it

    // The class of a block of `bytes`, header included, or -1 for one too
    // large to be kept.
    static int class_of(size_t bytes) {
        if (bytes > (size_t(1) << kLastClass)) return -1;
        if (bytes <= (size_t(1) << kFirstClass)) return kFirstClass;
        return 64 - __builtin_clzll(static_cast<unsigned long long>(bytes - 1));
    }
    static size_t class_bytes(int k) { return size_t(1) << k; }

    // At the end of the thread: what the rings hold goes back, and so does
    // every later release.
    void close() {
        closed_ = true;
        for (Ring &r : rings_)
            while (r.count) std::free(r.take());
    }
    // A block of class k released kDelay releases ago or earlier, or null.
    void *take(int k) {
        Ring &r = rings_[k - kFirstClass];
        return r.count > kDelay ? r.take() : nullptr;
    }
    // Whether the ring of class k took the released block.
    bool put(int k, void *block) {
        if (closed_) return false;
        Ring &r = rings_[k - kFirstClass];
        if (r.count == kSlots) std::free(r.take());
        r.slot[(r.first + r.count) % kSlots] = block;
        ++r.count;
        return true;
    }

  private:
    struct Ring {
        void *slot[kSlots];
        size_t first, count;
        void *take() {
            void *block = slot[first];
            first = (first + 1) % kSlots;
            --count;
            return block;
        }
    };
    Ring rings_[kLastClass - kFirstClass + 1] = {};
    bool closed_ = false;
};

// What each thread keeps for itself, so that making and releasing a block
// takes no lock and no atomic read-modify-write: its rings, its quarantine,
// and its count of live blocks (those it made less those it released, which
// may go below 0), which only this thread writes and live_blocks() sums.
// Trivially destructible and initialised as a constant, so that it is one
// load away (initial-exec: the host's libraries are linked by the program
// that drives them, never loaded later) with no guard on each use; the
// thread's end is seen by a ThreadEnd made on its first use.
struct ThreadBlocks {
    enum Phase : unsigned char { kUnused, kOpen, kEnded };
    ReuseRings rings;
    Quarantine quarantine;
    std::atomic<int64_t> live{0};
    Phase phase = kUnused;
};
static_assert(std::is_trivially_destructible_v<ThreadBlocks>, "no guard on each use");
thread_local ThreadBlocks thread_blocks __attribute__((tls_model("initial-exec")));

struct ThreadEnd {
    ~ThreadEnd() {
        ThreadBlocks &t = thread_blocks;
        t.rings.close();
        t.quarantine.close();
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.blocks_of_ended_threads.fetch_add(t.live.load(std::memory_order_relaxed),
                                            std::memory_order_relaxed);
        t.live.store(0, std::memory_order_relaxed);
        auto &counts = s.block_counts;
        counts.erase(std::find(counts.begin(), counts.end(), &t.live));
        t.phase = ThreadBlocks::kEnded;
    }
};

[[gnu::cold, gnu::noinline]] void open_thread_blocks(ThreadBlocks &t) {
    if (t.phase != ThreadBlocks::kUnused) return;
    static thread_local ThreadEnd end;  // made here, destroyed when the thread ends
    (void)end;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.block_counts.push_back(&t.live);
    t.phase = ThreadBlocks::kOpen;
}

// This thread's blocks, ready to use.
inline ThreadBlocks &blocks_here() {
    ThreadBlocks &t = thread_blocks;
    if (t.phase != ThreadBlocks::kOpen) [[unlikely]]
        open_thread_blocks(t);
    return t;
}

// Counts a block made (+1) or released (-1) on this thread.
inline void count_block(ThreadBlocks &t, int64_t delta) {
    if (t.phase == ThreadBlocks::kOpen) [[likely]]
        t.live.store(t.live.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    else
        state().blocks_of_ended_threads.fetch_add(delta, std::memory_order_relaxed);
}

vel_symbol *intern_text(const char *text) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &slot = s.symbols[text];
    if (!slot) {
        slot = std::make_unique<vel_symbol>();
        char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
        if (!copy) vhost::protocol_error("out of memory while interning a symbol");
        std::strcpy(copy, text);
        slot->s_name = copy;
    }
    return slot.get();
}

[[noreturn, gnu::cold, gnu::noinline]] void out_of_memory(const char *op, int64_t size) {
    std::fflush(stdout);  // what the script wrote before is not lost
    std::fprintf(stderr, "velmor host: out of memory (%s of %lld bytes)\n", op,
                 static_cast<long long>(size));
    std::fflush(stderr);
    std::_Exit(vhost::kProtocolErrorStatus);
}

[[noreturn, gnu::cold, gnu::noinline]] void bad_size(int64_t size, const char *op) {
    vhost::protocol_error(std::string(op) + (size < 0 ? " of a negative size"
                                                      : " of a size this machine cannot address"));
}

// Fills the caller's part of a block of class k from the rings with zeros or,
// when it is not to be cleared, with a pattern: what a caller never set is
// not 0.  The smallest class holds 16 bytes, filled with two stores.
inline void fill_kept(void *memory, size_t bytes, int k, bool clear) {
    const int value = clear ? 0 : 0xA5;
    if (k == ReuseRings::kFirstClass) {
        const uint64_t word = clear ? 0 : 0xA5A5A5A5A5A5A5A5ULL;
        std::memcpy(memory, &word, 8);
        std::memcpy(static_cast<char *>(memory) + 8, &word, 8);
    } else {
        std::memset(memory, value, bytes);
    }
}

[[gnu::always_inline]] inline void *allocate(int64_t size, bool clear, const char *op) {
    // A block of size 0 is still a distinct block that can be released.
    size_t bytes = static_cast<size_t>(size);
    if (size < 0 || bytes > SIZE_MAX - sizeof(BlockHeader)) [[unlikely]]
        bad_size(size, op);
    ThreadBlocks &t = blocks_here();
    void *p;
    int k = blocks_reused ? ReuseRings::class_of(bytes + sizeof(BlockHeader)) : -1;
    if (k >= 0 && (p = t.rings.take(k))) {
        fill_kept(static_cast<BlockHeader *>(p) + 1, bytes, k, clear);
    } else {
        // Memory the allocator gets from the system is zeros already, and
        // calloc clears only what it reuses: the one clear there is.
        size_t whole = k >= 0 ? ReuseRings::class_bytes(k) : bytes + sizeof(BlockHeader);
        p = clear ? std::calloc(1, whole) : std::malloc(whole);
        if (!p) out_of_memory(op, size);
        if (!clear) std::memset(static_cast<BlockHeader *>(p) + 1, 0xA5, bytes);
    }
    auto *header = static_cast<BlockHeader *>(p);
    header->magic = kBlockMagic;
    header->size = size;
    count_block(t, +1);
    return header + 1;
}

[[noreturn, gnu::cold, gnu::noinline]] void not_a_block() {
    vhost::protocol_error("sysmem_freeptr of a block the host did not allocate, or twice");
}

[[gnu::always_inline]] inline void release(void *block) {
    // Every pointer the host gave out lies one header past the allocator's,
    // so for one of them this reads the host's own memory.
    if (!block || reinterpret_cast<uintptr_t>(block) % alignof(BlockHeader) != 0 ||
        (static_cast<BlockHeader *>(block) - 1)->magic != kBlockMagic)
        not_a_block();
    auto *header = static_cast<BlockHeader *>(block) - 1;
    header->magic = kFreedBlockMagic;
    ThreadBlocks &t = blocks_here();
    count_block(t, -1);
    size_t bytes = sizeof(BlockHeader) + static_cast<size_t>(header->size);
    int k = blocks_reused ? ReuseRings::class_of(bytes) : -1;
    if (k >= 0 && t.rings.put(k, header)) return;
    t.quarantine.put(header, k >= 0 ? ReuseRings::class_bytes(k) : bytes);
}

std::vector<vel_argtype> read_types(vel_argtype first, va_list ap) {
    std::vector<vel_argtype> types;
    for (int t = first; t != VEL_ARG_END; t = va_arg(ap, int)) {
        types.push_back(static_cast<vel_argtype>(t));
        if (types.size() > 16) vhost::protocol_error("argument-type list not ended by 0");
    }
    return types;
}

vel_class *live_class_of(const void *object, const char *op) {
    vel_class *c = vhost::live_class(object);
    if (!c) vhost::protocol_error(std::string(op) + " on something that is not a live host object");
    return c;
}

}  // namespace

namespace vhost {

vel_symbol *intern(const char *text) { return intern_text(text); }

vel_class *make_class(const char *name, vel_free_fn freefn, int64_t size) {
    auto *c = new vel_class;
    c->name = name;
    c->freefn = reinterpret_cast<vel_method>(freefn);
    c->size = size;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.classes.push_back(c);
    return c;
}

void add_method(vel_class *c, const char *name, vel_method fn, vel_argtype type) {
    c->methods[name] = {fn, type};
}

void set_host_owned(vel_class *c) { c->host_owned = true; }

void protocol_error(const std::string &what) {
    std::fflush(stdout);  // what the script wrote before is not lost
    std::fprintf(stderr, "velmor host: protocol error: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(kProtocolErrorStatus);
}

// The record and the listener get the line as it was posted; the terminal
// gets one line, whatever the line holds.
void post(const std::string &line) {
    State &s = state();
    s.console.push_back(line);
    if (s.listener) s.listener(line, s.listener_data);
    if (s.echo) {
        std::string shown = console_escape(line) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stderr);
        std::fflush(stderr);
    }
}

std::string console_escape(const std::string &text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            out += "\\u00";
            out += kHex[next >> 4];
            out += kHex[next & 15];
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
std::vector<std::string> console_lines() { return state().console; }
void console_clear() { state().console.clear(); }
void console_set_echo(bool to_stderr) { state().echo = to_stderr; }
void console_set_listener(console_listener fn, void *data) {
    state().listener = fn;
    state().listener_data = data;
}

void set_message_listener(message_listener fn, void *data) {
    state().message_listener = fn;
    state().message_listener_data = data;
}

std::atomic<bool> tracing{false};

void trace_enable(bool on) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.trace_mutex);
    tracing.store(on, std::memory_order_relaxed);
    s.trace.clear();
}
std::vector<std::string> trace_take() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.trace_mutex);
    std::vector<std::string> t;
    t.swap(s.trace);
    return t;
}
namespace {
void add_trace(std::string entry) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.trace_mutex);
    if (tracing.load(std::memory_order_relaxed)) s.trace.push_back(std::move(entry));
}
}  // namespace
void trace_record(const char *name) { add_trace(name); }
void trace_record(const char *name, const char *arg) {
    add_trace(std::string(name) + " " + (arg ? arg : "(null)"));
}
void trace_record(const char *name, int64_t arg) {
    add_trace(std::string(name) + " " + std::to_string(arg));
}

int64_t live_blocks() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int64_t n = s.blocks_of_ended_threads.load(std::memory_order_relaxed);
    for (const std::atomic<int64_t> *count : s.block_counts)
        n += count->load(std::memory_order_relaxed);
    return n;
}

int64_t live_objects(const char *name) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int64_t n = 0;
    for (vel_class *c : s.classes)
        if (c->name == name) n += c->live.load(std::memory_order_relaxed);
    return n;
}

int64_t class_live_count(const vel_class *c) { return c->live.load(std::memory_order_relaxed); }

bool object_is_live(const void *object) { return live_class(object) != nullptr; }

vel_class *object_class(const void *object) { return live_class(object); }

void object_adopt(void *object, vel_class *c) {
    auto *header = static_cast<vel_object *>(object);
    header->o_class = c;
    c->live.fetch_add(1, std::memory_order_relaxed);
    __atomic_store_n(&header->o_magic, kObjectMagic, __ATOMIC_RELEASE);
}

void object_disown(void *object) {
    vel_class *c = live_class_of(object, "object_disown");
    __atomic_store_n(&static_cast<vel_object *>(object)->o_magic, kFreedObjectMagic,
                     __ATOMIC_RELEASE);
    c->live.fetch_sub(1, std::memory_order_relaxed);
}

vel_class *find_class(const char *name_space, const char *name) {
    vel_symbol *space = intern_text(name_space);  // takes the lock itself
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto ns = s.namespaces.find(space);
    if (ns == s.namespaces.end()) return nullptr;
    auto it = ns->second.find(name);
    return it == ns->second.end() ? nullptr : it->second;
}

vel_method find_method(const vel_class *c, const char *name) {
    auto it = c->methods.find(name);
    return it == c->methods.end() ? nullptr : it->second.fn;
}

vel_argtype method_type(const vel_class *c, const char *name) {
    auto it = c->methods.find(name);
    return it == c->methods.end() ? vel_argtype{VEL_ARG_END} : it->second.type;
}

std::vector<std::string> method_names(const vel_class *c) {
    std::vector<std::string> names;
    for (auto &m : c->methods) names.push_back(m.first);
    return names;
}

void *object_new(vel_class *c, vel_symbol *name) {
    if (!c->newfn) protocol_error("class " + c->name + " has no new function");
    void *object = reinterpret_cast<vel_new_fn>(c->newfn)(name);
    if (object_class(object) != c)
        protocol_error("the new function of " + c->name + " gave no instance of its class");
    return object;
}

}  // namespace vhost

namespace {

vel_symbol **common_table() {
    State &s = state();
    if (s.common.empty()) {
        s.common.resize(kCommonSymbolCount);
        for (size_t i = 0; i < kCommonSymbolCount; ++i)
            s.common[i] = intern_text(("#common" + std::to_string(i)).c_str());
        s.common[VEL_SENTINEL_SYMBOL_INDEX] = intern_text("");
    }
    return s.common.data();
}

}  // namespace

vel_symbol *vhost::sentinel_symbol() { return common_table()[VEL_SENTINEL_SYMBOL_INDEX]; }

extern "C" {

vel_symbol **common_symbols_gettable(void) {
    vhost::trace("common_symbols_gettable");
    return common_table();
}

// The interface gives the last named parameter of class_new and
// class_addmethod the 16-bit argument-type code, which C++ leaves va_start to
// take as it may (clang warns).  On the platforms the host runs on the code
// travels in a whole register or stack slot, and va_start finds the list
// after it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

vel_class *class_new(const char *name, vel_method newfn, vel_method freefn, int64_t size,
                     vel_method menufn, vel_argtype type, ...) {
    vhost::trace("class_new", name);
    if (!name || !*name) vhost::protocol_error("class_new without a class name");
    if (size < static_cast<int64_t>(sizeof(vel_object)))
        vhost::protocol_error("class_new: instance size smaller than the object header");
    if (menufn) vhost::protocol_error("class_new: this host has no menus");
    va_list ap;
    va_start(ap, type);
    std::vector<vel_argtype> types = read_types(type, ap);
    va_end(ap);
    for (vel_argtype t : types)
        if (t != VEL_ARG_OPTSYM) vhost::protocol_error("class_new: unsupported argument type");
    vel_class *c = vhost::make_class(name, reinterpret_cast<vel_free_fn>(freefn), size);
    c->newfn = newfn;
    return c;
}

vel_err class_addmethod(vel_class *c, vel_method m, const char *name, vel_argtype type, ...) {
    vhost::trace("class_addmethod", name);
    if (!c || !m || !name) vhost::protocol_error("class_addmethod with a null argument");
    va_list ap;
    va_start(ap, type);
    std::vector<vel_argtype> types = read_types(type, ap);
    va_end(ap);
    if (types.size() != 1 || (types[0] != VEL_ARG_DIRECT && types[0] != VEL_ARG_TYPED))
        vhost::protocol_error("class_addmethod: expected one type code, 8 or 9, then 0");
    if (c->methods.count(name)) return VEL_ERR_GENERIC;
    c->methods[name] = {m, types[0]};
    return VEL_ERR_NONE;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

vel_err class_register(vel_symbol *name_space, vel_class *c) {
    vhost::trace("class_register", name_space ? name_space->s_name : nullptr);
    if (!name_space || !c) vhost::protocol_error("class_register with a null argument");
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &classes = s.namespaces[name_space];
    if (classes.count(c->name)) return VEL_ERR_GENERIC;
    classes[c->name] = c;
    return VEL_ERR_NONE;
}

void *object_alloc(vel_class *c) {
    vhost::trace("object_alloc");
    if (!c) vhost::protocol_error("object_alloc of a null class");
    void *object = std::calloc(1, static_cast<size_t>(c->size));
    if (!object) vhost::protocol_error("out of memory in object_alloc");
    vhost::object_adopt(object, c);
    return object;
}

void object_free(void *object) {
    vhost::trace("object_free");
    if (!object) return;
    vel_class *c = live_class_of(object, "object_free");
    if (c->host_owned) vhost::protocol_error("object_free of a " + c->name + ", which the host owns");
    if (c->freefn) reinterpret_cast<vel_free_fn>(c->freefn)(object);
    vhost::object_disown(object);
    blocks_here().quarantine.put(object, static_cast<size_t>(c->size));
}

void object_error(void *object, const char *text) {
    vhost::trace("object_error");
    if (!text) vhost::protocol_error("object_error without text");
    if (object) {
        vel_class *c = live_class_of(object, "object_error");
        vhost::post(c->name + ": " + text);
        return;
    }
    vhost::post(text);
}

vel_err object_method_typed(void *receiver, vel_symbol *message, int32_t argc, vel_atom *argv,
                            vel_atom *result) {
    if (vhost::trace_on()) {
        std::string what = message ? message->s_name : "(null)";
        vhost::trace("object_method_typed", (what + " " + std::to_string(argc)).c_str());
    }
    if (!message) vhost::protocol_error("object_method_typed without a message");
    if (argc < 0 || (argc > 0 && !argv))
        vhost::protocol_error("object_method_typed with a bad atom list");
    vel_class *c = live_class_of(receiver, "object_method_typed");
    for (int32_t i = 0; i < argc; ++i)
        if (argv[i].a_type < VEL_ATOM_INT || argv[i].a_type > VEL_ATOM_SYMBOL)
            vhost::protocol_error("object_method_typed: atom " + std::to_string(i) +
                                  " was never set");
    if (State &s = state(); s.message_listener)
        s.message_listener(receiver, message, argc, argv, s.message_listener_data);
    if (result) result->a_type = VEL_ATOM_NONE;
    auto it = c->methods.find(message->s_name);
    if (it != c->methods.end() && it->second.type == VEL_ARG_DIRECT) {
        vhost::post(c->name + ": \"" + message->s_name + "\" cannot be sent as a message");
        return VEL_ERR_GENERIC;
    }
    if (it == c->methods.end()) it = c->methods.find("anything");
    if (it == c->methods.end() || it->second.type != VEL_ARG_TYPED) {
        vhost::post(c->name + ": doesn't understand \"" + message->s_name + "\"");
        return VEL_ERR_GENERIC;
    }
    // A C++ exception must not leave through the host's C interface into
    // the caller's frames: a method that memory cannot serve fails with a
    // line.
    try {
        return reinterpret_cast<vel_typed_fn>(it->second.fn)(receiver, message, argc, argv);
    } catch (const std::bad_alloc &) {
        vhost::post(c->name + ": " + message->s_name + ": out of memory");
        return VEL_ERR_GENERIC;
    }
}

vel_symbol *gensym(const char *text) {
    if (!text) vhost::protocol_error("gensym of a null text");
    vhost::trace("gensym", text);
    return intern_text(text);
}

void *sysmem_newptr(int64_t size) {
    vhost::trace("sysmem_newptr", size);
    return allocate(size, false, "sysmem_newptr");
}

void *sysmem_newptrclear(int64_t size) {
    vhost::trace("sysmem_newptrclear", size);
    return allocate(size, true, "sysmem_newptrclear");
}

void sysmem_freeptr(void *block) {
    vhost::trace("sysmem_freeptr");
    release(block);
}

vel_err atom_setlong(vel_atom *a, int64_t value) {
    vhost::trace("atom_setlong");
    if (!a) vhost::protocol_error("atom_setlong on a null atom");
    a->a_type = VEL_ATOM_INT;
    a->a_w.w_int = value;
    return VEL_ERR_NONE;
}

vel_err atom_setfloat(vel_atom *a, double value) {
    vhost::trace("atom_setfloat");
    if (!a) vhost::protocol_error("atom_setfloat on a null atom");
    a->a_type = VEL_ATOM_FLOAT;
    a->a_w.w_float = value;
    return VEL_ERR_NONE;
}

vel_err atom_setsym(vel_atom *a, vel_symbol *value) {
    vhost::trace("atom_setsym");
    if (!a || !value) vhost::protocol_error("atom_setsym with a null argument");
    a->a_type = VEL_ATOM_SYMBOL;
    a->a_w.w_sym = value;
    return VEL_ERR_NONE;
}

}  // extern "C"
