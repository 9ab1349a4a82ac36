// libVelmorAudio of the minimal host: named sample buffers, references to
// them, and the sample lock.
//
// A reference learns about its buffer only through notices: when a buffer of
// its name comes to exist or stops existing, the host calls the owner's
// "notify" method, and the owner hands the notice to buffer_ref_notify, which
// binds or unbinds the reference.  An owner that drops notices keeps a stale
// reference, and using the freed buffer behind it is a protocol error.
//
// The sample lock is a use count: several holders at once, on any threads.
// Every change the host makes to a buffer (resize, free, rename, clear,
// normalize, reading a file into it) waits until nobody holds the lock and
// keeps the buffer's mutex from the wait through the change, so a holder
// never sees a change half made, and a sample pointer it was given stays
// valid until it unlocks.  Unlocking an unlocked buffer, marking a buffer
// changed while still holding its lock, or changing a buffer on another
// thread than the one that made it (the thread that drives it) is a
// protocol error.
//
// The driving thread's own locks and changes are counted in words that only
// it writes, with plain loads and stores: a change runs on that thread and
// refuses to start while it holds the lock, so no other thread has to see
// those locks.  The locks of other threads (an audio thread) are counted in
// the shared use count, which the change waits on.
//
// The lock path checks a buffer with what it carries (its header), never
// with a table: it is what an audio thread calls, while the driving thread
// makes and frees objects.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "audio_internal.h"

namespace {

// What the driving thread keeps: buffers by name, and the live references of
// each name, so that a notice goes to those alone.
struct Registry {
    std::unordered_map<vel_symbol *, vel_buffer *> by_name;
    std::unordered_map<vel_symbol *, vel_bufref *> refs_by_name;  // one of each name's list
    // The next reference of each notice walk under way, moved on when the
    // reference it points at is released by a notice.
    std::vector<vel_bufref **> walks;
    // The records of freed buffers, kept on purpose (see buffer_free).
    std::vector<std::unique_ptr<vel_buffer>> freed;
    vhost::reference_listener reference_listener = nullptr;
    void *reference_listener_data = nullptr;
};

Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// Set once, before any buffer or reference exists.
vel_class *buffer_class_ = nullptr;
vel_class *ref_class_ = nullptr;

void link_ref(vel_bufref *ref) {
    vel_bufref *&first = registry().refs_by_name[ref->name];
    ref->prev_of_name = nullptr;
    ref->next_of_name = first;
    if (first) first->prev_of_name = ref;
    first = ref;
}

void ref_free(void *object) {
    auto *ref = static_cast<vel_bufref *>(object);
    Registry &r = registry();
    for (vel_bufref **next : r.walks)
        if (*next == ref) *next = ref->next_of_name;
    if (ref->next_of_name) ref->next_of_name->prev_of_name = ref->prev_of_name;
    if (ref->prev_of_name) {
        ref->prev_of_name->next_of_name = ref->next_of_name;
    } else if (ref->next_of_name) {
        r.refs_by_name[ref->name] = ref->next_of_name;
    } else {
        r.refs_by_name.erase(ref->name);
    }
}

vel_err buffer_anything(void *object, vel_symbol *message, int32_t, vel_atom *) {
    auto *b = static_cast<vel_buffer *>(object);
    vhost::post(std::string("buffer~ ") + b->name->s_name + ": doesn't understand \"" +
                message->s_name + "\"");
    return VEL_ERR_GENERIC;
}

void ensure_classes() {
    if (buffer_class_) return;
    ref_class_ = vhost::make_class("buffer_ref", ref_free, sizeof(vel_bufref));
    vel_class *c = vhost::make_class("buffer~", nullptr, sizeof(vel_buffer));
    vhost::set_host_owned(c);
    vhost::add_method(c, "anything", reinterpret_cast<vel_method>(buffer_anything), VEL_ARG_TYPED);
    vhost_audio::add_buffer_messages(c);
    buffer_class_ = c;
}

// The notices, interned once.
struct Notices {
    vel_symbol *bind = vhost::intern("buffer_bind");
    vel_symbol *unbind = vhost::intern("buffer_unbind");
    vel_symbol *resized = vhost::intern("buffer_resized");
};
const Notices &notices() {
    static const Notices *n = new Notices;
    return *n;
}

// The checks on every call: inline while they pass, the line built only
// when one fails.
[[noreturn, gnu::cold, gnu::noinline]] void not_a_ref(const char *op) {
    vhost::protocol_error(std::string(op) + " on something that is not a live buffer reference");
}

[[noreturn, gnu::cold, gnu::noinline]] void not_a_buffer(vel_buffer *b, const char *op) {
    if (!b) vhost::protocol_error(std::string(op) + " of a null buffer object");
    if (buffer_class_ && vhost::freed_of_class(b, buffer_class_))
        vhost::protocol_error(std::string(op) + " of a freed buffer");
    vhost::protocol_error(std::string(op) + " of something that is not a buffer object");
}

inline vel_bufref *live_ref(vel_bufref *ref, const char *op) {
    if (!ref_class_ || vhost::live_class(ref) != ref_class_) not_a_ref(op);
    return ref;
}

inline vel_buffer *live_buffer(vel_buffer *b, const char *op) {
    if (!buffer_class_ || vhost::live_class(b) != buffer_class_) not_a_buffer(b, op);
    return b;
}

// Whether the buffer's record says freed; under its mutex, where a free that
// raced with the header check above has shown itself.
bool freed_now(const vel_buffer *b) { return vhost::live_class(b) != buffer_class_; }

// What tells the threads apart: the address of a variable each has of its
// own.  A thread that starts after another ended may get the same address;
// it then drives what the ended thread made, which nothing else can.
thread_local char thread_token __attribute__((tls_model("initial-exec")));
inline const void *this_thread() { return &thread_token; }
inline bool drives(const vel_buffer *b) { return b->driver == this_thread(); }

// The sample locks this thread holds of buffers that other threads drive:
// one entry per buffer, with how many times it holds it.  A thread rarely
// holds more than one or two buffers at once, so they are looked up in a
// short array of plain thread-local data; more go to a list made when first
// needed.
struct Hold {
    const vel_buffer *b;
    int64_t n;
};
constexpr int kHeldInline = 8;
thread_local Hold held_inline[kHeldInline] __attribute__((tls_model("initial-exec")));
thread_local int held_inline_count __attribute__((tls_model("initial-exec"))) = 0;
thread_local std::vector<Hold> held_more;

inline Hold *hold_of(const vel_buffer *b) {
    for (int i = 0; i < held_inline_count; ++i)
        if (held_inline[i].b == b) return &held_inline[i];
    if (held_inline_count < kHeldInline) return nullptr;
    for (Hold &h : held_more)
        if (h.b == b) return &h;
    return nullptr;
}

inline bool held_here(const vel_buffer *b) {
    return drives(b) ? b->driver_holds.load(std::memory_order_relaxed) > 0 : hold_of(b) != nullptr;
}

inline void count_hold(const vel_buffer *b) {
    if (Hold *h = hold_of(b)) {
        ++h->n;
    } else if (held_inline_count < kHeldInline) {
        held_inline[held_inline_count++] = {b, 1};
    } else {
        held_more.push_back({b, 1});
    }
}

// False when this thread holds no lock on b.
inline bool uncount_hold(const vel_buffer *b) {
    Hold *h = hold_of(b);
    if (!h) return false;
    if (--h->n > 0) return true;
    if (h >= held_inline && h < held_inline + kHeldInline) {
        bool was_full = held_inline_count == kHeldInline;
        *h = held_inline[--held_inline_count];
        if (was_full && !held_more.empty()) {  // the inline entries stay full while more exist
            held_inline[held_inline_count++] = held_more.back();
            held_more.pop_back();
        }
    } else {
        *h = held_more.back();
        held_more.pop_back();
    }
    return true;
}

// The driving thread lets go of one of its own locks of b; false when it
// holds none.  Only that thread writes its count, so no atomic update.
inline bool release_driven(vel_buffer *b) {
    int64_t holds = b->driver_holds.load(std::memory_order_relaxed);
    if (holds == 0) return false;
    b->driver_holds.store(holds - 1, std::memory_order_relaxed);
    return true;
}

// A holder that came in while a change was under way: it counts itself out,
// waking the host if it was the last, and waits for the change to end.  One
// that already holds b goes on, as the change waits for it anyway.
[[gnu::noinline]] void lock_during_change(vel_buffer *b) {
    std::unique_lock<std::mutex> lock(b->mutex);
    if (held_here(b)) return;
    if (b->users.fetch_sub(1, std::memory_order_seq_cst) == 1) b->released.notify_all();
    b->released.wait(lock, [b] { return !b->changing.load(std::memory_order_seq_cst); });
    b->users.fetch_add(1, std::memory_order_seq_cst);
}

[[noreturn, gnu::cold, gnu::noinline]] void lock_in_change(const vel_buffer *b) {
    vhost::protocol_error(std::string("buffer_locksamples of buffer ") + b->name->s_name +
                          " while the host changes it on this thread");
}

[[noreturn, gnu::cold, gnu::noinline]] void unlock_unlocked(const vel_buffer *b) {
    vhost::protocol_error(std::string("buffer_unlocksamples of buffer ") + b->name->s_name +
                          ", which this thread has not locked");
}

[[noreturn, gnu::cold, gnu::noinline]] void locked_freed(vel_buffer *b) {
    b->users.fetch_sub(1, std::memory_order_seq_cst);
    vhost::protocol_error("buffer_locksamples of a freed buffer");
}

[[noreturn, gnu::cold, gnu::noinline]] void dirty_under_lock(const vel_buffer *b) {
    vhost::protocol_error(std::string("buffer_setdirty of buffer ") + b->name->s_name +
                          " while the caller holds its sample lock");
}

// A plain increment of a word that only this thread writes.
inline void bump(std::atomic<int64_t> &word, int64_t delta) {
    word.store(word.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

[[gnu::noinline]] void wake_changer(vel_buffer *b) {
    // Under the mutex, so that the host is either before its look at the
    // count or waiting.  The record outlives the buffer: safe after a free.
    std::lock_guard<std::mutex> lock(b->mutex);
    b->released.notify_all();
}

// Sends a notice about buffer b to the owner of every live reference to name.
// A notice may release references, this one or others of the name: the walk
// then moves on past them.  References made meanwhile get no notice.
void notify_refs(vel_symbol *name, vel_symbol *message, vel_buffer *b) {
    Registry &r = registry();
    auto it = r.refs_by_name.find(name);
    if (it == r.refs_by_name.end()) return;
    vel_bufref *next = it->second;
    r.walks.push_back(&next);
    const vel_class *last_class = nullptr;
    vel_method notify = nullptr;
    while (vel_bufref *ref = next) {
        next = ref->next_of_name;
        vel_class *owner_class = vhost::object_class(ref->owner);
        if (!owner_class) continue;
        if (owner_class != last_class) {
            last_class = owner_class;
            notify = vhost::find_method(owner_class, "notify");
        }
        if (notify) reinterpret_cast<vel_notify_fn>(notify)(ref->owner, name, message, b, nullptr);
    }
    r.walks.pop_back();
}

#if !defined(_WIN32)
// Sample blocks of a gigabyte and more are mapped rather than allocated, so
// that only the pages touched cost memory whatever allocator the process
// runs with (an instrumented one writes the bookkeeping of every byte it
// hands out).  A page without access on either side makes a run past either
// end fault.  The mapped blocks, by their sample pointer: base and length.
constexpr uint64_t kMapFrom = uint64_t(1) << 30;
std::unordered_map<float *, std::pair<void *, size_t>> &mapped_blocks() {
    static auto *m = new std::unordered_map<float *, std::pair<void *, size_t>>;
    return *m;
}
#endif

// A zero-filled block of count floats; null when there is no room.
float *new_block(uint64_t count) {
#if !defined(_WIN32)
    uint64_t bytes = count * sizeof(float);
    if (bytes >= kMapFrom) {
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        uint64_t body = (bytes + page - 1) / page * page;
        if (body < bytes || body > SIZE_MAX - 2 * page) return nullptr;
        size_t length = body + 2 * page;
        void *base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
        if (base == MAP_FAILED) return nullptr;
        char *usable = static_cast<char *>(base) + page;
        if (mprotect(usable, body, PROT_READ | PROT_WRITE) != 0) {
            munmap(base, length);
            return nullptr;
        }
        // The last sample ends where the guard page after the block starts.
        auto *samples = reinterpret_cast<float *>(usable + (body - bytes));
        mapped_blocks()[samples] = {base, length};
        return samples;
    }
#endif
    return static_cast<float *>(std::calloc(count, sizeof(float)));
}

}  // namespace

namespace vhost_audio {

void free_block(float *samples) {
#if !defined(_WIN32)
    auto it = mapped_blocks().find(samples);
    if (it != mapped_blocks().end()) {
        munmap(it->second.first, it->second.second);
        mapped_blocks().erase(it);
        return;
    }
#endif
    std::free(samples);
}

}  // namespace vhost_audio

namespace {

// Whether b's block came from malloc, so that realloc may give back its end.
bool allocated_block(const float *samples) {
#if !defined(_WIN32)
    return mapped_blocks().find(const_cast<float *>(samples)) == mapped_blocks().end();
#else
    (void)samples;
    return true;
#endif
}

// A resize to no more frames and no more channels, made within b's own
// block: each kept sample moves to its place in the smaller layout, front to
// back (no sample's new place lies after its old one, so none is overwritten
// before it moves), and the block's end goes back to the allocator.  The
// samples are those a new block would hold; no block of the new size is
// faulted in and filled beside the old one.
void shrink_in_place(vel_buffer *b, int64_t frames, int64_t channels, uint64_t count) {
    float *s = b->samples;
    const int64_t old_channels = b->channels;
    if (channels > 0 && channels < old_channels) {
        for (int64_t f = 0; f < frames; ++f)
            for (int64_t c = 0; c < channels; ++c) s[f * channels + c] = s[f * old_channels + c];
    }
    s[count] = 0;  // the spare
    if (void *p = std::realloc(s, (count + 1) * sizeof(float))) b->samples = static_cast<float *>(p);
    b->frames = frames;
    b->channels = channels;
}

// Gives b a sample block of frames x channels holding what remains of the
// old one and zeros elsewhere: its own block when it shrinks, a new one
// otherwise.  For a buffer nobody else can reach yet, or a caller holding
// what wait_for_lock gave.
bool set_size(vel_buffer *b, int64_t frames, int64_t channels) {
    uint64_t count = 0;
    if (frames < 0 || channels < 0 ||
        __builtin_mul_overflow(static_cast<uint64_t>(frames), static_cast<uint64_t>(channels),
                               &count) ||
        count >= UINT64_MAX / sizeof(float))
        return false;
    if (b->samples && frames <= b->frames && channels <= b->channels &&
        allocated_block(b->samples)) {
        shrink_in_place(b, frames, channels, count);
        return true;
    }
    // One spare sample, so that an empty buffer still has a block.
    float *samples = new_block(count + 1);
    if (!samples) return false;
    // Only samples that exist are copied: with no channel kept there are
    // none, however many frames remain, and the resize is immediate.
    int64_t keep_frames = std::min<int64_t>(frames, b->frames);
    int64_t keep_channels = std::min<int64_t>(channels, b->channels);
    if (keep_channels > 0)
        for (int64_t f = 0; f < keep_frames; ++f)
            for (int64_t c = 0; c < keep_channels; ++c)
                samples[f * channels + c] = b->samples[f * b->channels + c];
    vhost_audio::free_block(b->samples);
    b->samples = samples;
    b->frames = frames;
    b->channels = channels;
    return true;
}

void release_attachment(vel_buffer *b) {
    if (b->attachment.release) b->attachment.release(b->attachment.data);
    b->attachment = {};
}

// Puts samples and attachment in place of b's own, releasing those; for a
// buffer nobody else can reach yet, or a caller holding what wait_for_lock
// gave.
void hold(vel_buffer *b, const vhost_audio::Samples &samples, vhost_audio::Attachment attachment) {
    vhost_audio::free_block(b->samples);
    b->samples = samples.block;
    b->frames = samples.frames;
    b->channels = samples.channels;
    b->rate = samples.rate;
    release_attachment(b);
    b->attachment = attachment;
}

}  // namespace

namespace vhost_audio {

vel_class *buffer_class() {
    ensure_classes();
    return buffer_class_;
}

ChangeGuard::ChangeGuard(vel_buffer *b) : b_(b), lock_(b->mutex) {
    b->changing.store(true, std::memory_order_seq_cst);
    // Holders through buffer_lock_nowait let go without waking this wait,
    // so it looks again every millisecond.
    while (!b->released.wait_for(lock_, std::chrono::milliseconds(1), [b] {
        return b->users.load(std::memory_order_seq_cst) == 0;
    })) {
    }
}

ChangeGuard::~ChangeGuard() {
    b_->changing.store(false, std::memory_order_seq_cst);
    b_->released.notify_all();
}

void count_change(vel_buffer *b) {
    if (drives(b))
        bump(b->driver_changes, 1);
    else
        b->changes.fetch_add(1, std::memory_order_relaxed);
}

ChangeGuard wait_for_lock(vel_buffer *b, const char *op) {
    if (!drives(b))
        vhost::protocol_error(std::string(op) + " of buffer " + b->name->s_name +
                              " on another thread than the one that made it");
    if (held_here(b))
        vhost::protocol_error(std::string(op) + " of buffer " + b->name->s_name +
                              " while this thread holds its sample lock");
    return ChangeGuard(b);
}

bool resize_held(vel_buffer *b, int64_t frames, int64_t channels) {
    if (!set_size(b, frames, channels)) return false;
    count_change(b);
    return true;
}

void notify_resized(vel_buffer *b) { notify_refs(b->name, notices().resized, b); }

bool resize(vel_buffer *b, int64_t frames, int64_t channels) {
    {
        auto held = wait_for_lock(b, "resize");
        if (!resize_held(b, frames, channels)) return false;
    }
    notify_resized(b);
    return true;
}

vel_buffer *buffer_new_holding(const char *name, const Samples &samples, Attachment attachment) {
    ensure_classes();
    vel_symbol *sym = vhost::intern(name);
    if (registry().by_name.count(sym)) return nullptr;
    auto *b = new vel_buffer();
    b->name = sym;
    b->driver = this_thread();
    hold(b, samples, attachment);
    vhost::object_adopt(b, buffer_class_);
    registry().by_name[sym] = b;
    notify_refs(sym, notices().bind, b);
    return b;
}

void buffer_replace(vel_buffer *b, const Samples &samples, Attachment attachment) {
    live_buffer(b, "buffer_replace");
    {
        auto held = wait_for_lock(b, "read");
        hold(b, samples, attachment);
        count_change(b);
    }
    notify_resized(b);
}

const void *buffer_attachment(const vel_buffer *b) { return b->attachment.data; }

const char *buffer_name(const vel_buffer *b) { return b->name->s_name; }

}  // namespace vhost_audio

namespace vhost {

vel_buffer *buffer_new(const char *name, int64_t channels, int64_t frames, double rate) {
    ensure_classes();
    vel_symbol *sym = intern(name);
    if (registry().by_name.count(sym)) return nullptr;
    auto *b = new vel_buffer();
    b->name = sym;
    b->driver = this_thread();
    b->rate = rate;
    if (!set_size(b, frames, channels)) {
        delete b;
        return nullptr;
    }
    object_adopt(b, buffer_class_);
    registry().by_name[sym] = b;
    notify_refs(sym, notices().bind, b);
    return b;
}

vel_buffer *buffer_find(const char *name) {
    auto it = registry().by_name.find(intern(name));
    return it == registry().by_name.end() ? nullptr : it->second;
}

bool buffer_resize(vel_buffer *b, int64_t frames, int64_t channels) {
    return vhost_audio::resize(live_buffer(b, "buffer_resize"), frames, channels);
}

bool buffer_rename(vel_buffer *b, const char *name) {
    live_buffer(b, "buffer_rename");
    vel_symbol *sym = intern(name);
    if (sym == b->name) return true;
    if (registry().by_name.count(sym)) return false;
    vel_symbol *old = b->name;
    {
        auto held = vhost_audio::wait_for_lock(b, "rename");
        registry().by_name.erase(old);
        b->name = sym;
        registry().by_name[sym] = b;
    }
    notify_refs(old, notices().unbind, b);
    notify_refs(sym, notices().bind, b);
    return true;
}

void buffer_free(vel_buffer *b) {
    live_buffer(b, "buffer_free");
    {
        auto held = vhost_audio::wait_for_lock(b, "free");
        registry().by_name.erase(b->name);
        // The record stays behind, its header marked, so that a reference
        // that missed the notice reports the use of a freed buffer instead
        // of reading freed memory.
        object_disown(b);
        vhost_audio::free_block(b->samples);
        b->samples = nullptr;
        release_attachment(b);
    }
    notify_refs(b->name, notices().unbind, b);
    registry().freed.emplace_back(b);
}

void set_reference_listener(reference_listener fn, void *data) {
    registry().reference_listener = fn;
    registry().reference_listener_data = data;
}

float *buffer_lock_nowait(vel_buffer *b) {
    if (!b || !buffer_class_ || (vhost::live_class(b) != buffer_class_ &&
                                 !vhost::freed_of_class(b, buffer_class_)))
        not_a_buffer(b, "buffer_lock_nowait");
    if (b->lock_fails.load(std::memory_order_relaxed)) return nullptr;
    if (drives(b)) {
        // Counted as buffer_locksamples counts this thread's locks; a change
        // under way is this thread's own.
        if (b->changing.load(std::memory_order_relaxed) || freed_now(b)) return nullptr;
        bump(b->driver_holds, 1);
        return b->samples;
    }
    if (held_inline_count == kHeldInline) return nullptr;
    b->users.fetch_add(1, std::memory_order_seq_cst);
    // Counted in with no change under way, none starts until the unlock; a
    // free that ended before shows in the header now.
    if (b->changing.load(std::memory_order_seq_cst) || freed_now(b)) {
        b->users.fetch_sub(1, std::memory_order_seq_cst);
        return nullptr;
    }
    count_hold(b);
    return b->samples;
}

void buffer_unlock_nowait(vel_buffer *b) {
    const bool driven = drives(b);
    if (driven ? !release_driven(b) : !uncount_hold(b))
        vhost::protocol_error("buffer_unlock_nowait of a buffer this thread has not locked");
    // Other threads' locks count in users; this unlock wakes nobody, since
    // it may run on a thread that must not make a system call.
    if (!driven) b->users.fetch_sub(1, std::memory_order_seq_cst);
}

int64_t buffer_channels(const vel_buffer *b) { return b->channels; }
int64_t buffer_frames(const vel_buffer *b) { return b->frames; }
double buffer_rate(const vel_buffer *b) { return b->rate; }
const float *buffer_samples(const vel_buffer *b) { return b->samples; }
float *buffer_data(vel_buffer *b) {
    std::lock_guard<std::mutex> lock(b->mutex);  // no change is under way while it is held
    return b->samples;
}
void buffer_set_lock_fails(vel_buffer *b, bool fails) { b->lock_fails = fails; }
int64_t buffer_change_count(const vel_buffer *b) {
    return b->changes.load(std::memory_order_relaxed) +
           b->driver_changes.load(std::memory_order_relaxed);
}
int64_t buffer_lock_users(const vel_buffer *b) {
    return b->users.load(std::memory_order_seq_cst) +
           b->driver_holds.load(std::memory_order_relaxed);
}
int64_t live_buffer_refs() { return ref_class_ ? class_live_count(ref_class_) : 0; }

}  // namespace vhost

extern "C" {

vel_bufref *buffer_ref_new(void *owner, vel_symbol *name) {
    vhost::trace("buffer_ref_new", name ? name->s_name : nullptr);
    ensure_classes();
    if (!vhost::object_is_live(owner))
        vhost::protocol_error("buffer_ref_new: the owner is not a live host object");
    if (!name || name == vhost::sentinel_symbol())
        vhost::protocol_error("buffer_ref_new without a buffer name");
    auto *ref = static_cast<vel_bufref *>(std::calloc(1, sizeof(vel_bufref)));
    if (!ref) vhost::protocol_error("out of memory in buffer_ref_new");
    ref->owner = owner;
    ref->name = name;
    // Binding at creation is direct: the owner cannot pass a notice on to a
    // reference it has not been given yet.
    auto it = registry().by_name.find(name);
    ref->buffer = it == registry().by_name.end() ? nullptr : it->second;
    link_ref(ref);
    vhost::object_adopt(ref, ref_class_);
    if (Registry &r = registry(); r.reference_listener)
        r.reference_listener(name->s_name, ref->buffer != nullptr, r.reference_listener_data);
    return ref;
}

int32_t buffer_ref_exists(vel_bufref *ref) {
    vhost::trace("buffer_ref_exists");
    if (!ref) return 0;
    return live_ref(ref, "buffer_ref_exists")->buffer != nullptr;
}

vel_buffer *buffer_ref_getobject(vel_bufref *ref) {
    vhost::trace("buffer_ref_getobject");
    if (!ref) vhost::protocol_error("buffer_ref_getobject of a null reference");
    return live_ref(ref, "buffer_ref_getobject")->buffer;
}

void *buffer_ref_notify(vel_bufref *ref, vel_symbol *sender_name, vel_symbol *message,
                        void *sender, void *data) {
    vhost::trace("buffer_ref_notify");
    (void)data;
    if (!ref) return nullptr;
    live_ref(ref, "buffer_ref_notify");
    if (sender_name != ref->name || !message) return ref->buffer;
    if (message == notices().bind) {
        auto *b = static_cast<vel_buffer *>(sender);
        ref->buffer = live_buffer(b, "buffer_ref_notify (bind)");
    } else if (message == notices().unbind) {
        ref->buffer = nullptr;
    }
    return ref->buffer;
}

float *buffer_locksamples(vel_buffer *b) {
    vhost::trace("buffer_locksamples");
    live_buffer(b, "buffer_locksamples");
    if (b->lock_fails.load(std::memory_order_relaxed)) return nullptr;
    if (drives(b)) {
        // Changes run on this thread alone: one under way now is the
        // caller's own, and a free before shows in the header above.
        if (b->changing.load(std::memory_order_relaxed)) lock_in_change(b);
        bump(b->driver_holds, 1);
        return b->samples;
    }
    b->users.fetch_add(1, std::memory_order_seq_cst);
    if (b->changing.load(std::memory_order_seq_cst)) lock_during_change(b);
    // Counted in with no change under way, so none starts until the unlock;
    // a free that ended before shows in the header now.
    if (freed_now(b)) locked_freed(b);
    count_hold(b);
    return b->samples;
}

vel_err buffer_unlocksamples(vel_buffer *b) {
    vhost::trace("buffer_unlocksamples");
    live_buffer(b, "buffer_unlocksamples");
    if (drives(b)) {
        if (!release_driven(b)) unlock_unlocked(b);
        return VEL_ERR_NONE;
    }
    if (!uncount_hold(b)) unlock_unlocked(b);
    if (b->users.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        b->changing.load(std::memory_order_seq_cst))
        wake_changer(b);
    return VEL_ERR_NONE;
}

int64_t buffer_getchannelcount(vel_buffer *b) {
    vhost::trace("buffer_getchannelcount");
    return live_buffer(b, "buffer_getchannelcount")->channels;
}

int64_t buffer_getframecount(vel_buffer *b) {
    vhost::trace("buffer_getframecount");
    return live_buffer(b, "buffer_getframecount")->frames;
}

double buffer_getsamplerate(vel_buffer *b) {
    vhost::trace("buffer_getsamplerate");
    return live_buffer(b, "buffer_getsamplerate")->rate;
}

vel_err buffer_setdirty(vel_buffer *b) {
    vhost::trace("buffer_setdirty");
    live_buffer(b, "buffer_setdirty");
    if (held_here(b)) dirty_under_lock(b);
    vhost_audio::count_change(b);
    return VEL_ERR_NONE;
}

}  // extern "C"
