// The messages that buffer objects understand, delivered through
// object_method_typed.  A message that no method takes reaches the class's
// "anything" method, which posts that the buffer does not understand it.
//
// Every message acts before it returns.  One with wrong arguments changes
// nothing and posts one line, "buffer~ NAME: MESSAGE: what was wrong", with
// the message under the name it was sent by; numbers may come as integer or
// float atoms.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_internal.h"

namespace {

vel_err refuse(vel_buffer *b, vel_symbol *message, const std::string &what) {
    vhost::post(std::string("buffer~ ") + b->name->s_name + ": " + message->s_name + ": " + what);
    return VEL_ERR_BADARG;
}

// Numbers and atoms as a script writer would recognise them in a line.
std::string script_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char text[32];  // the fewest digits that read back as d
    auto [end, ec] = std::to_chars(text, text + sizeof text, d);
    return std::string(text, ec == std::errc() ? end : text);
}
std::string script_text(const vel_atom &a) {
    if (a.a_type == VEL_ATOM_INT) return std::to_string(a.a_w.w_int);
    if (a.a_type == VEL_ATOM_SYMBOL) return std::string("\"") + a.a_w.w_sym->s_name + "\"";
    return script_text(a.a_w.w_float);
}

// The wrong-count line: "expects FRAMES [CHANNELS], got 3 arguments".
std::string wrong_count(const char *usage, int32_t argc) {
    std::string got = argc == 0   ? "no arguments"
                      : argc == 1 ? "1 argument"
                                  : std::to_string(argc) + " arguments";
    return std::string("expects ") + usage + ", got " + got;
}

bool number_of(const vel_atom &a, double *out) {
    if (a.a_type == VEL_ATOM_INT) {
        *out = static_cast<double>(a.a_w.w_int);
        return true;
    }
    if (a.a_type != VEL_ATOM_FLOAT) return false;
    *out = a.a_w.w_float;
    return true;
}

// A finite number of 0 or more; -0 counts as 0.
bool amount_of(const vel_atom &a, double *out) {
    return number_of(a, out) && *out >= 0 && std::isfinite(*out);
}

// A whole count from an amount of 0 or more, rounded to nearest.  Amounts
// beyond 64 bits, infinity included, saturate; the resize then finds no room
// for them.
int64_t count_from(double amount) {
    double whole = std::round(amount);
    if (whole >= 9223372036854775808.0) return INT64_MAX;  // 2^63
    return static_cast<int64_t>(whole);
}

// A frame or channel count: an integer atom as it is, a float rounded.
bool count_of(const vel_atom &a, int64_t *out) {
    if (a.a_type == VEL_ATOM_INT) {
        *out = a.a_w.w_int;
        return *out >= 0;
    }
    double amount;
    if (!amount_of(a, &amount)) return false;
    *out = count_from(amount);
    return true;
}

// What a value must be, and the value that came instead.
std::string but_got(const char *what, const vel_atom &a) {
    return std::string(what) + ", not " + script_text(a);
}

// The optional CHANNELS after a size, defaulting to the channels b has.
bool channels_of(vel_buffer *b, int32_t argc, vel_atom *argv, int64_t *channels) {
    *channels = b->channels;
    return argc < 2 || count_of(argv[1], channels);
}

vel_err resize_to(vel_buffer *b, vel_symbol *message, int64_t frames, int64_t channels) {
    if (vhost_audio::resize(b, frames, channels)) return VEL_ERR_NONE;
    return refuse(b, message,
                  "no room for " + std::to_string(frames) + " frames of " +
                      std::to_string(channels) + " channels");
}

// sizeinsamps FRAMES [CHANNELS], also "samps".
vel_err msg_sizeinsamps(void *object, vel_symbol *message, int32_t argc, vel_atom *argv) {
    auto *b = static_cast<vel_buffer *>(object);
    if (argc < 1 || argc > 2) return refuse(b, message, wrong_count("FRAMES [CHANNELS]", argc));
    int64_t frames, channels;
    if (!count_of(argv[0], &frames))
        return refuse(b, message, but_got("FRAMES must be a number of 0 or more", argv[0]));
    if (!channels_of(b, argc, argv, &channels))
        return refuse(b, message, but_got("CHANNELS must be a number of 0 or more", argv[1]));
    return resize_to(b, message, frames, channels);
}

// size MILLISECONDS [CHANNELS], also "setsize": frames at the buffer's rate,
// rounded to nearest.
vel_err msg_size(void *object, vel_symbol *message, int32_t argc, vel_atom *argv) {
    auto *b = static_cast<vel_buffer *>(object);
    if (argc < 1 || argc > 2)
        return refuse(b, message, wrong_count("MILLISECONDS [CHANNELS]", argc));
    double ms;
    int64_t channels;
    if (!amount_of(argv[0], &ms))
        return refuse(b, message, but_got("MILLISECONDS must be a number of 0 or more", argv[0]));
    if (!channels_of(b, argc, argv, &channels))
        return refuse(b, message, but_got("CHANNELS must be a number of 0 or more", argv[1]));
    if (!(b->rate > 0) || !std::isfinite(b->rate))
        return refuse(b, message, "the buffer's sample rate is " + script_text(b->rate) +
                                      ", so milliseconds give no frame count");
    return resize_to(b, message, count_from(ms * b->rate / 1000.0), channels);
}

// clear: every sample 0.
vel_err msg_clear(void *object, vel_symbol *message, int32_t argc, vel_atom *) {
    auto *b = static_cast<vel_buffer *>(object);
    if (argc != 0) return refuse(b, message, wrong_count("no arguments", argc));
    auto held = vhost_audio::wait_for_lock(b, "clear");  // through the change
    int64_t count = b->frames * b->channels;
    for (int64_t i = 0; i < count; ++i) b->samples[i] = 0;
    vhost_audio::count_change(b);
    return VEL_ERR_NONE;
}

// "skipped 2 samples that are NaN or infinite, left as they are"
std::string nonfinite_skipped(int64_t count) {
    if (count == 1) return "skipped 1 sample that is NaN or infinite, left as it is";
    return "skipped " + std::to_string(count) + " samples that are NaN or infinite, left as they are";
}

// normalize PEAK: the largest magnitude of the finite samples becomes PEAK;
// silence stays as it is.  A NaN or infinite sample would make every other
// one NaN or 0, so those are left as they are and counted in a line.
vel_err msg_normalize(void *object, vel_symbol *message, int32_t argc, vel_atom *argv) {
    auto *b = static_cast<vel_buffer *>(object);
    if (argc != 1) return refuse(b, message, wrong_count("PEAK", argc));
    double peak;
    if (!amount_of(argv[0], &peak))
        return refuse(b, message, but_got("PEAK must be a number of 0 or more", argv[0]));
    int64_t skipped = 0;
    {
        auto held = vhost_audio::wait_for_lock(b, "normalize");  // through the change
        int64_t count = b->frames * b->channels;
        double largest = 0;
        for (int64_t i = 0; i < count; ++i) {
            if (std::isfinite(b->samples[i]))
                largest = std::fmax(largest, std::fabs(b->samples[i]));
            else
                ++skipped;
        }
        if (largest != 0) {
            for (int64_t i = 0; i < count; ++i)
                if (std::isfinite(b->samples[i]))
                    b->samples[i] = static_cast<float>(b->samples[i] * peak / largest);
            vhost_audio::count_change(b);
        }
    }
    if (skipped > 0)
        vhost::post(std::string("buffer~ ") + b->name->s_name + ": " + message->s_name + ": " +
                    nonfinite_skipped(skipped));
    return VEL_ERR_NONE;
}

// sr RATE: samples per second, above 0.
vel_err msg_sr(void *object, vel_symbol *message, int32_t argc, vel_atom *argv) {
    auto *b = static_cast<vel_buffer *>(object);
    if (argc != 1) return refuse(b, message, wrong_count("RATE", argc));
    double rate;
    if (!amount_of(argv[0], &rate) || rate == 0)
        return refuse(b, message, but_got("RATE must be a number above 0", argv[0]));
    b->rate = rate;
    return VEL_ERR_NONE;
}

// The PATH of read and write: a symbol, opened as it is.
const char *path_of(const vel_atom &a) {
    return a.a_type == VEL_ATOM_SYMBOL ? a.a_w.w_sym->s_name : nullptr;
}

// The file library's read and write, while it is loaded (see
// set_file_operations).  Set and cleared as that library loads and unloads,
// before and after any message can be delivered.
vhost_audio::file_operation file_read = nullptr;
vhost_audio::file_operation file_write = nullptr;

// read PATH and write PATH share their arguments and their refusals.
vel_err file_message(void *object, vel_symbol *message, int32_t argc, vel_atom *argv,
                     vhost_audio::file_operation op, const char *verb) {
    auto *b = static_cast<vel_buffer *>(object);
    if (argc != 1) return refuse(b, message, wrong_count("PATH", argc));
    const char *path = path_of(argv[0]);
    if (!path) return refuse(b, message, but_got("PATH must be a file name", argv[0]));
    if (!op)
        return refuse(b, message, std::string("cannot ") + verb + " " + path +
                                      ": audio files are not available in this build of the host");
    std::string error;
    if (!op(b, path, &error)) return refuse(b, message, error);
    return VEL_ERR_NONE;
}

vel_err msg_read(void *object, vel_symbol *message, int32_t argc, vel_atom *argv) {
    return file_message(object, message, argc, argv, file_read, "read");
}

vel_err msg_write(void *object, vel_symbol *message, int32_t argc, vel_atom *argv) {
    return file_message(object, message, argc, argv, file_write, "write");
}

struct Message {
    const char *name;
    vel_typed_fn fn;
};

const Message messages[] = {
    {"sizeinsamps", msg_sizeinsamps},
    {"samps", msg_sizeinsamps},
    {"size", msg_size},
    {"setsize", msg_size},
    {"clear", msg_clear},
    {"normalize", msg_normalize},
    {"sr", msg_sr},
    {"read", msg_read},
    {"write", msg_write},
};

}  // namespace

namespace vhost_audio {

void set_file_operations(file_operation read, file_operation write) {
    file_read = read;
    file_write = write;
}

void add_buffer_messages(vel_class *c) {
    for (const Message &m : messages)
        vhost::add_method(c, m.name, reinterpret_cast<vel_method>(m.fn), VEL_ARG_TYPED);
}

}  // namespace vhost_audio
