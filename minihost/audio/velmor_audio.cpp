// libVelmorAudio of the minimal host: named sample buffers, references to
// them, and the sample lock.
//
// A reference learns about its buffer only through notices: when a buffer of
// its name comes to exist or stops existing, the host calls the owner's
// "notify" method, and the owner hands the notice to buffer_ref_notify, which
// binds or unbinds the reference.  An owner that drops notices keeps a stale
// reference, and using the freed buffer behind it is a protocol error.
//
// The sample lock is a use count.  Resizing and freeing wait until nobody
// holds it; unlocking an unlocked buffer, or marking a buffer changed while
// still holding its lock, is a protocol error.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "audio_internal.h"

namespace {

struct Registry {
    std::map<vel_symbol *, vel_buffer *> by_name;
    std::set<vel_bufref *> refs;
    std::set<const vel_buffer *> freed;  // records of freed buffers, kept to catch stale use
    vel_class *buffer_class = nullptr;
    vel_class *ref_class = nullptr;
};

Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

void ref_free(void *object) { registry().refs.erase(static_cast<vel_bufref *>(object)); }

vel_err buffer_anything(void *object, vel_symbol *message, int32_t, vel_atom *) {
    auto *b = static_cast<vel_buffer *>(object);
    vhost::post(std::string("buffer~ ") + b->name->s_name + ": doesn't understand \"" +
                message->s_name + "\"");
    return VEL_ERR_GENERIC;
}

void ensure_classes() {
    Registry &r = registry();
    if (r.buffer_class) return;
    r.ref_class = vhost::make_class("buffer_ref", ref_free, sizeof(vel_bufref));
    r.buffer_class = vhost::make_class("buffer~", nullptr, sizeof(vel_buffer));
    vhost::set_host_owned(r.buffer_class);
    vhost::add_method(r.buffer_class, "anything", reinterpret_cast<vel_method>(buffer_anything),
                      VEL_ARG_TYPED);
    vhost_audio::add_buffer_messages(r.buffer_class);
}

vel_bufref *live_ref(vel_bufref *ref, const char *op) {
    if (!registry().refs.count(ref))
        vhost::protocol_error(std::string(op) + " on something that is not a live buffer reference");
    return ref;
}

vel_buffer *live_buffer(vel_buffer *b, const char *op) {
    if (!b) vhost::protocol_error(std::string(op) + " of a null buffer object");
    if (registry().freed.count(b)) vhost::protocol_error(std::string(op) + " of a freed buffer");
    if (vhost::object_class(b) != registry().buffer_class)
        vhost::protocol_error(std::string(op) + " of something that is not a buffer object");
    return b;
}

bool held_here(const vel_buffer *b) {
    return std::find(b->holders.begin(), b->holders.end(), std::this_thread::get_id()) !=
           b->holders.end();
}

// Sends a notice about buffer b to the owner of every reference to name.
void notify_refs(vel_symbol *name, const char *message, vel_buffer *b) {
    std::vector<vel_bufref *> targets;
    for (vel_bufref *ref : registry().refs)
        if (ref->name == name) targets.push_back(ref);
    vel_symbol *msg = vhost::intern(message);
    for (vel_bufref *ref : targets) {
        if (!registry().refs.count(ref)) continue;  // released by an earlier notice
        vel_class *owner_class = vhost::object_class(ref->owner);
        if (!owner_class) continue;
        vel_method fn = vhost::find_method(owner_class, "notify");
        if (!fn) continue;
        reinterpret_cast<vel_notify_fn>(fn)(ref->owner, name, msg, b, nullptr);
    }
}

std::mutex lock_mutex;
std::condition_variable lock_released;

void wait_unlocked(vel_buffer *b, const char *op) {
    std::unique_lock<std::mutex> lock(lock_mutex);
    if (held_here(b))
        vhost::protocol_error(std::string(op) + " of buffer " + b->name->s_name +
                              " while this thread holds its sample lock");
    lock_released.wait(lock, [b] { return b->holders.empty(); });
}

// Gives b a zero-filled sample block of frames x channels, copying what
// remains of the old one.
bool set_size(vel_buffer *b, int64_t frames, int64_t channels) {
    uint64_t count = 0;
    if (frames < 0 || channels < 0 ||
        __builtin_mul_overflow(static_cast<uint64_t>(frames), static_cast<uint64_t>(channels),
                               &count) ||
        count >= UINT64_MAX / sizeof(float))
        return false;
    // One spare sample, so that an empty buffer still has a block.
    auto *samples = static_cast<float *>(std::calloc(count + 1, sizeof(float)));
    if (!samples) return false;
    // Only samples that exist are copied: with no channel kept there are
    // none, however many frames remain, and the resize is immediate.
    int64_t keep_frames = std::min(frames, b->frames);
    int64_t keep_channels = std::min(channels, b->channels);
    if (keep_channels > 0)
        for (int64_t f = 0; f < keep_frames; ++f)
            for (int64_t c = 0; c < keep_channels; ++c)
                samples[f * channels + c] = b->samples[f * b->channels + c];
    std::free(b->samples);
    b->samples = samples;
    b->frames = frames;
    b->channels = channels;
    return true;
}

}  // namespace

namespace vhost_audio {

vel_class *buffer_class() {
    ensure_classes();
    return registry().buffer_class;
}

void wait_for_lock(vel_buffer *b, const char *op) { wait_unlocked(b, op); }

bool resize(vel_buffer *b, int64_t frames, int64_t channels) {
    wait_unlocked(b, "resize");
    if (!set_size(b, frames, channels)) return false;
    ++b->changes;
    notify_refs(b->name, "buffer_resized", b);
    return true;
}

}  // namespace vhost_audio

namespace vhost {

vel_buffer *buffer_new(const char *name, int64_t channels, int64_t frames, double rate) {
    ensure_classes();
    vel_symbol *sym = intern(name);
    if (registry().by_name.count(sym)) return nullptr;
    auto *b = new vel_buffer();
    b->name = sym;
    b->rate = rate;
    if (!set_size(b, frames, channels)) {
        delete b;
        return nullptr;
    }
    object_adopt(b, registry().buffer_class);
    registry().by_name[sym] = b;
    notify_refs(sym, "buffer_bind", b);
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
    wait_unlocked(b, "rename");
    vel_symbol *old = b->name;
    registry().by_name.erase(old);
    b->name = sym;
    registry().by_name[sym] = b;
    notify_refs(old, "buffer_unbind", b);
    notify_refs(sym, "buffer_bind", b);
    return true;
}

void buffer_free(vel_buffer *b) {
    live_buffer(b, "buffer_free");
    wait_unlocked(b, "free");
    registry().by_name.erase(b->name);
    // The record stays behind so that a reference that missed the notice
    // reports the use of a freed buffer instead of reading freed memory.
    object_disown(b);
    registry().freed.insert(b);
    std::free(b->samples);
    b->samples = nullptr;
    notify_refs(b->name, "buffer_unbind", b);
}

int64_t buffer_channels(const vel_buffer *b) { return b->channels; }
int64_t buffer_frames(const vel_buffer *b) { return b->frames; }
double buffer_rate(const vel_buffer *b) { return b->rate; }
float *buffer_data(vel_buffer *b) { return b->samples; }
void buffer_set_lock_fails(vel_buffer *b, bool fails) { b->lock_fails = fails; }
int64_t buffer_change_count(const vel_buffer *b) { return b->changes; }
int64_t buffer_lock_users(const vel_buffer *b) {
    std::lock_guard<std::mutex> lock(lock_mutex);
    return static_cast<int64_t>(b->holders.size());
}
int64_t live_buffer_refs() { return static_cast<int64_t>(registry().refs.size()); }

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
    vhost::object_adopt(ref, registry().ref_class);
    ref->owner = owner;
    ref->name = name;
    // Binding at creation is direct: the owner cannot pass a notice on to a
    // reference it has not been given yet.
    auto it = registry().by_name.find(name);
    ref->buffer = it == registry().by_name.end() ? nullptr : it->second;
    registry().refs.insert(ref);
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
    if (message == vhost::intern("buffer_bind")) {
        auto *b = static_cast<vel_buffer *>(sender);
        ref->buffer = live_buffer(b, "buffer_ref_notify (bind)");
    } else if (message == vhost::intern("buffer_unbind")) {
        ref->buffer = nullptr;
    }
    return ref->buffer;
}

float *buffer_locksamples(vel_buffer *b) {
    vhost::trace("buffer_locksamples");
    live_buffer(b, "buffer_locksamples");
    if (b->lock_fails) return nullptr;
    std::lock_guard<std::mutex> lock(lock_mutex);
    b->holders.push_back(std::this_thread::get_id());
    return b->samples;
}

vel_err buffer_unlocksamples(vel_buffer *b) {
    vhost::trace("buffer_unlocksamples");
    live_buffer(b, "buffer_unlocksamples");
    {
        std::lock_guard<std::mutex> lock(lock_mutex);
        auto it = std::find(b->holders.begin(), b->holders.end(), std::this_thread::get_id());
        if (it == b->holders.end())
            vhost::protocol_error(std::string("buffer_unlocksamples of buffer ") +
                                  b->name->s_name + ", which this thread has not locked");
        b->holders.erase(it);
    }
    lock_released.notify_all();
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
    {
        std::lock_guard<std::mutex> lock(lock_mutex);
        if (held_here(b))
            vhost::protocol_error(std::string("buffer_setdirty of buffer ") + b->name->s_name +
                                  " while the caller holds its sample lock");
    }
    ++b->changes;
    return VEL_ERR_NONE;
}

}  // extern "C"
