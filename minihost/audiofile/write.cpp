// Writing buffers as audio files, through libsndfile: the container and
// encoding of each file, the checks that a file can hold a buffer, and the
// write itself, through a SafeWrite: every encoding but float and double
// clipped, PCM converted (and dithered, when asked) on the way.
#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_file_internal.h"
#include "formats.h"
#include "pcm16.h"
#include "velmor_safe_write.h"

namespace {

using vhost_audio_file::Container;
using vhost_audio_file::Encoding;
using vhost_audio_file::kContainers;
using vhost_audio_file::kEncodings;


// Containers with 32-bit sizes: the samples must leave room for the header.
constexpr uint64_t k32BitDataLimit = 0xFFFFFFFFull - 65536;

bool wav_like(int major) {
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
           major == SF_FORMAT_W64;
}

const Encoding *encoding_of_subtype(int subtype) {
    if (subtype == SF_FORMAT_PCM_U8) subtype = SF_FORMAT_PCM_S8;
    for (const Encoding &e : kEncodings)
        if (e.subtype == subtype) return &e;
    return nullptr;
}

// The subtype of an encoding in a container: 8-bit PCM is unsigned in the
// WAV family, signed elsewhere.
int subtype_in(const Container &c, int subtype) {
    if (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8)
        return wav_like(c.major) ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    return subtype;
}

// A sink for trial writes: takes every byte and keeps none.
struct Discard {
    sf_count_t position = 0, length = 0;
};

sf_count_t discard_length(void *d) { return static_cast<Discard *>(d)->length; }
sf_count_t discard_seek(sf_count_t offset, int whence, void *d) {
    Discard &s = *static_cast<Discard *>(d);
    sf_count_t from = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
    if (from + offset < 0) return -1;
    s.position = from + offset;
    return s.position;
}
sf_count_t discard_read(void *, sf_count_t, void *) { return 0; }
sf_count_t discard_write(const void *, sf_count_t count, void *d) {
    Discard &s = *static_cast<Discard *>(d);
    s.position += count;
    s.length = std::max(s.length, s.position);
    return count;
}
sf_count_t discard_tell(void *d) { return static_cast<Discard *>(d)->position; }

// Whether libsndfile here writes a file of this format, channels and rate:
// found by writing a few frames of one to nowhere.  sf_format_check alone
// passes formats that the write then refuses (MP3 in WAV, Opus at 44100 Hz,
// Vorbis with 256 channels).
bool writes(int format, int channels, int rate) {
    SF_VIRTUAL_IO io{discard_length, discard_seek, discard_read, discard_write, discard_tell};
    Discard sink;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    if (!sf_format_check(&info)) return false;
    SNDFILE *f = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (!f) return false;
    std::vector<float> silence(static_cast<size_t>(channels) * 64, 0.0f);
    bool wrote = sf_writef_float(f, silence.data(), 64) == 64;
    return sf_close(f) == 0 && wrote;
}

// Whether libsndfile here writes this container with this subtype at all.
bool holds(const Container &c, int subtype) {
    return writes(c.major | subtype_in(c, subtype), 1, 48000);
}

// The channels and rates that an encoding in a container holds, where the
// codec or libsndfile sets limits of its own; the first entry that matches
// applies.
struct ShapeLimit {
    int major;    // 0: any container
    int subtype;  // 0: any encoding
    int64_t max_channels;
    int64_t max_rate;        // 0: no limit but the type's
    std::vector<int> rates;  // empty: any rate up to max_rate
};

const ShapeLimit &shape_limit(int major, int subtype) {
    static const ShapeLimit kLimits[] = {
        {SF_FORMAT_MPEG, 0, 2, 0, {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}},
        {0, SF_FORMAT_OPUS, 255, 0, {8000, 12000, 16000, 24000, 48000}},
        {0, SF_FORMAT_VORBIS, 255, 200000, {}},
        {SF_FORMAT_FLAC, 0, 8, 655350, {}},
        {0, 0, 1024, 0, {}},  // libsndfile's own limit of channels
    };
    for (const ShapeLimit &l : kLimits)
        if ((!l.major || l.major == major) && (!l.subtype || l.subtype == subtype)) return l;
    return kLimits[std::size(kLimits) - 1];
}

// Whether a buffer of this many channels at this rate fits the limits of
// the container and encoding; if not, *why names the limit that was hit.
bool fits_shape(const Container &c, const char *encoding, int subtype, int64_t channels,
                int64_t rate, std::string *why) {
    const ShapeLimit &l = shape_limit(c.major, subtype);
    const std::string format = std::string(c.shown) + " (" + encoding + ")";
    if (channels > l.max_channels) {
        *why = format + " holds " +
               (l.max_channels == 2 ? std::string("1 or 2")
                                    : "at most " + std::to_string(l.max_channels)) +
               " channels, the buffer has " + std::to_string(channels);
        return false;
    }
    bool listed = l.rates.empty() ||
                  std::find(l.rates.begin(), l.rates.end(), rate) != l.rates.end();
    if (!listed) {
        std::string list;
        for (size_t i = 0; i < l.rates.size(); ++i)
            list += (i == 0 ? "" : i + 1 == l.rates.size() ? " or " : ", ") +
                    std::to_string(l.rates[i]);
        *why = format + " holds rates of " + list + " Hz, the buffer's is " +
               std::to_string(rate) + " Hz";
        return false;
    }
    if (l.max_rate && rate > l.max_rate) {
        *why = format + " holds rates up to " + std::to_string(l.max_rate) +
               " Hz, the buffer's is " + std::to_string(rate) + " Hz";
        return false;
    }
    return true;
}

std::string known_types() {
    std::string list;
    for (const Container &c : kContainers) list += std::string(list.empty() ? "" : ", ") + c.name;
    return list;
}

std::string known_encodings(const Container &c) {
    std::string list;
    for (const Encoding &e : kEncodings)
        if (e.choosable && holds(c, e.subtype))
            list += std::string(list.empty() ? "" : ", ") + e.name;
    return list;
}

const Container *container_named(const std::string &name) {
    for (const Container &c : kContainers)
        if (!strcasecmp(name.c_str(), c.name)) return &c;
    return nullptr;
}

// The container for a file name's extension, or null.
const Container *container_for_path(const char *path, std::string *extension) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t at_dot = name.rfind('.');
    if (at_dot == std::string::npos) return nullptr;
    *extension = name.substr(at_dot);
    const char *dot = extension->c_str();
    for (const Container &c : kContainers) {
        std::string list = std::string(c.extensions) + " ";
        for (size_t at = 0, space; (space = list.find(' ', at)) != std::string::npos;
             at = space + 1)
            if (!strcasecmp(list.substr(at, space - at).c_str(), dot)) return &c;
    }
    return nullptr;
}

std::string write_error(const char *path, const std::string &why) {
    return std::string("cannot write ") + path + ": " + why;
}

bool is_stdout(const char *path) { return std::strcmp(path, "-") == 0; }

// The container that path and the format name, one that libsndfile here
// writes; null, with *error saying why, for none.
const Container *container_for(const char *path, const vhost::WriteFormat &f,
                               std::string *error) {
    const Container *c = nullptr;
    if (!f.type.empty()) {
        c = container_named(f.type);
        if (!c) {
            *error = write_error(path, "unknown type " + f.type + " (known: " + known_types() + ")");
            return nullptr;
        }
    } else if (is_stdout(path)) {
        *error = write_error(path, "standard output needs its type named (one of " +
                                       known_types() + ")");
        return nullptr;
    } else {
        std::string extension;
        c = container_for_path(path, &extension);
        if (!c) {
            *error = write_error(path, (extension.empty() ? std::string("the name has no extension")
                                                          : "unknown extension " + extension) +
                                           " (known types: " + known_types() + ")");
            return nullptr;
        }
    }
    if (!holds(*c, c->default_subtype)) {
        *error = write_error(path, std::string("this build of libsndfile does not write ") + c->shown);
        return nullptr;
    }
    return c;
}

// The subtype of the encoding the format names, which c must hold; 0 when
// it names none, for the default rule to decide.
bool encoding_for(const char *path, const vhost::WriteFormat &f, const Container &c,
                  int *subtype, std::string *error) {
    *subtype = 0;
    if (f.encoding.empty()) return true;
    const Encoding *e = nullptr;
    for (const Encoding &each : kEncodings)
        if (each.choosable && !strcasecmp(f.encoding.c_str(), each.name)) e = &each;
    if (!e) {
        *error = write_error(path, "unknown encoding " + f.encoding);
        return false;
    }
    if (!holds(c, e->subtype)) {
        *error = write_error(path, std::string(c.shown) + " holds " + known_encodings(c) +
                                       ", not " + e->name);
        return false;
    }
    *subtype = e->subtype;
    return true;
}

// A quality only for a lossy encoding, and dither only for 8- or 16-bit PCM
// (with no encoding named: one the container holds).
bool options_apply(const char *path, const vhost::WriteFormat &f, const Container &c,
                   int subtype, std::string *error) {
    if (f.quality >= 0) {
        const Encoding *e = encoding_of_subtype(subtype ? subtype : c.default_subtype);
        if (!e || !e->lossy || f.quality > 1) {
            *error = write_error(path, f.quality > 1
                                           ? "the quality must lie from 0 to 1"
                                           : "a quality applies to vorbis, opus and mp3 only");
            return false;
        }
    }
    if (f.dither) {
        const Encoding *e = subtype ? encoding_of_subtype(subtype) : nullptr;
        bool small_pcm = e ? e->pcm_bits == 8 || e->pcm_bits == 16
                           : holds(c, SF_FORMAT_PCM_16) || holds(c, SF_FORMAT_PCM_S8);
        if (!small_pcm) {
            *error = write_error(path, "dither applies to 8- and 16-bit PCM only");
            return false;
        }
    }
    return true;
}

// The container and subtype before any buffer is known; the subtype is 0
// when the default rule is to decide it.
bool resolve(const char *path, const vhost::WriteFormat &f, const Container **container,
             int *subtype, std::string *error) {
    const Container *c = container_for(path, f, error);
    if (!c || !encoding_for(path, f, *c, subtype, error) ||
        !options_apply(path, f, *c, *subtype, error))
        return false;
    *container = c;
    return true;
}

// The file's directory takes new files and the file can be replaced, as
// the file system answers when asked to make its temporary file; for
// standard output, the temporary directory.
bool file_can_be_made(const char *path, std::string *error) {
    std::string why;
    if (is_stdout(path) ? vhost::SafeWrite::check_scratch(&why) : vhost::SafeWrite::probe(path, &why))
        return true;
    *error = write_error(path, why);
    return false;
}

// Whether the encoding can be read back from a file of no frames: FLAC
// reads a count of 0 as an unknown length, and an MP3 or Opus stream of no
// frames is not one.
bool holds_no_frames(int sf_format) {
    const int subtype = sf_format & SF_FORMAT_SUBMASK;
    return (sf_format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC && subtype != SF_FORMAT_OPUS &&
           subtype != SF_FORMAT_MPEG_LAYER_III;
}

// TPDF dither: the sum of two uniform values, from -1 to 1 step, added
// before rounding.  The generator (xorshift64*) starts from the same seed in
// every write, so that a run gives the same file each time.
class Dither {
  public:
    double next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        uint64_t bits = state_ * 0x2545F4914F6CDD1Dull;
        constexpr double unit = 1.0 / 4294967296.0;
        return static_cast<double>(bits >> 32) * unit -
               static_cast<double>(bits & 0xFFFFFFFFu) * unit;
    }

  private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// The nearest whole number, halves to even (as lrint in the default rounding
// mode), for |s| below 2^51; plain arithmetic, with no call in the loops
// below.
inline double nearest(double s) {
    constexpr double magic = 6755399441055744.0;  // 1.5 * 2^52
    return (s + magic) - magic;
}

// Counts the samples beyond -1..1 (NaN among them) and clips them to -1 or
// top (NaN to 0), from what a block holds into what is written; the one pass
// over the samples before the encoder.
template <typename Out, typename Convert>
int64_t clip_into(const float *from, size_t count, float top, Out *to, Convert convert) {
    int64_t clipped = 0;
    for (size_t i = 0; i < count; ++i) {
        float v = from[i];
        clipped += !(v >= -1.0f && v <= 1.0f);
        v = v != v ? 0.0f : v < -1.0f ? -1.0f : v > top ? top : v;
        to[i] = convert(v);
    }
    return clipped;
}

// PCM of `bits` bits from floats, each rounded to the nearest step (a
// sample at 1 to the largest), in what libsndfile's integer writes take: the
// sample itself for 16 bits (shorts), else the sample in the top bits of an
// int.  With dither, a sample that does not lie on a step gets TPDF noise
// first; one on a step (digital silence, a file read back unchanged) is
// written as it is.
struct PcmConverter {
    int bits;
    Dither *dither;  // null: none

    double scale() const { return std::ldexp(1.0, bits - 1); }

    template <typename Out>
    int64_t convert(const float *from, size_t count, Out *to) const {
        const double scale = this->scale(), top = scale - 1;
        const int shift = sizeof(Out) == 4 ? 32 - bits : 0;
        auto place = [&](double s) {
            return static_cast<Out>(static_cast<uint32_t>(static_cast<int32_t>(s)) << shift);
        };
        if (!dither)
            return clip_into(from, count, 1.0f, to, [&](float v) {
                return place(std::min(nearest(v * scale), top));
            });
        Dither *d = dither;
        return clip_into(from, count, 1.0f, to, [&](float v) {
            double s = v * scale;
            if (s != nearest(s)) s = std::max(-scale, std::min(nearest(s + d->next()), top));
            return place(std::min(s, top));
        });
    }
};

// How a buffer's samples reach libsndfile in one format: clipped (and
// counted) or not, converted to PCM integers here, dithered when asked and
// the encoding is 8- or 16-bit PCM.  Each block is clipped and converted in
// one pass; float and double take the samples from the buffer itself.
class SampleEncoder {
  public:
    static constexpr int64_t kBlockFrames = 65536;  // between progress reports

    SampleEncoder(int sf_format, bool dither_asked, size_t channels)
        : e_(encoding_of_subtype(sf_format & SF_FORMAT_SUBMASK)),
          clips_(!e_ || e_->top > 0),
          pcm_bits_(e_ ? e_->pcm_bits : 0),
          dithers_(dither_asked && (pcm_bits_ == 8 || pcm_bits_ == 16)),
          pcm_{pcm_bits_, dithers_ ? &dither_ : nullptr},
          channels_(channels) {
        const size_t block = static_cast<size_t>(kBlockFrames) * channels;
        shorts_.resize(pcm_bits_ == 16 ? block : 0);
        ints_.resize(pcm_bits_ && pcm_bits_ != 16 ? block : 0);
        floats_.resize(clips_ && !pcm_bits_ ? block : 0);
    }
    SampleEncoder(const SampleEncoder &) = delete;
    SampleEncoder &operator=(const SampleEncoder &) = delete;

    bool clips() const { return clips_; }
    bool dithers() const { return dithers_; }
    int64_t clipped() const { return clipped_; }

    // Writes n frames (at most kBlockFrames) from `from`; false when
    // libsndfile wrote fewer.
    bool write(SNDFILE *f, const float *from, int64_t n) {
        const size_t count = static_cast<size_t>(n) * channels_;
        if (pcm_bits_ == 16) {
            clipped_ += dithers_ ? pcm_.convert(from, count, shorts_.data())
                                 : vhost_audio_file::pcm16(from, count, shorts_.data());
            return sf_writef_short(f, shorts_.data(), n) == n;
        }
        if (pcm_bits_) {
            clipped_ += pcm_.convert(from, count, ints_.data());
            return sf_writef_int(f, ints_.data(), n) == n;
        }
        if (clips_) {
            clipped_ += clip_into(from, count, e_ ? e_->top : 1, floats_.data(),
                                  [](float v) { return v; });
            return sf_writef_float(f, floats_.data(), n) == n;
        }
        return sf_writef_float(f, from, n) == n;
    }

  private:
    const Encoding *e_;
    const bool clips_;  // only float and double take any sample as it is
    const int pcm_bits_;
    const bool dithers_;
    Dither dither_;
    const PcmConverter pcm_;
    const size_t channels_;
    std::vector<short> shorts_;
    std::vector<int> ints_;
    std::vector<float> floats_;
    int64_t clipped_ = 0;
};

// The channel map to write with b: that of the file b was read from, while
// b has as many channels as the map names; else null.
const std::vector<int> *channel_map_for(const vel_buffer *b) {
    const vhost_audio_file::FileDescription *d = vhost_audio_file::file_description(b);
    if (!d || d->channel_map.empty() ||
        d->channel_map.size() != static_cast<size_t>(vhost::buffer_channels(b)))
        return nullptr;
    return &d->channel_map;
}

// write_format_for with what b is now and what its file held.
bool buffer_format(const vel_buffer *b, const char *path, const vhost::WriteFormat &format,
                   int *sf_format, std::string *error) {
    const vhost_audio_file::FileDescription *d = vhost_audio_file::file_description(b);
    return vhost_audio_file::write_format_for(path, format, vhost::buffer_channels(b),
                                   vhost::buffer_frames(b), vhost::buffer_rate(b),
                                   d ? d->format : 0, channel_map_for(b) != nullptr, sf_format,
                                   error);
}

// The file a write goes to, as libsndfile sees it: every write is taken,
// and the first that the system refuses is kept, with its reason, and the
// rest are dropped.  libsndfile's encoders then never see a failed write:
// some drop the error (giving a success or no reason, "Unspecified internal
// error.") and the Ogg Vorbis writer leaks its encoder's state when a write
// fails, about 1 MB each time.  Whether the file was written is this sink's
// to say.
struct FileSink {
    vhost::SafeWrite *out;
    sf_count_t position = 0, length = 0;
    int error = 0;  // errno of the first write the system refused
};

sf_count_t sink_length(void *d) { return static_cast<FileSink *>(d)->length; }
sf_count_t sink_seek(sf_count_t offset, int whence, void *d) {
    FileSink &s = *static_cast<FileSink *>(d);
    sf_count_t from = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
    if (from + offset < 0) return -1;
    return s.position = from + offset;
}
sf_count_t sink_read(void *to, sf_count_t count, void *d) {
    FileSink &s = *static_cast<FileSink *>(d);
    ssize_t got;
    do got = pread(s.out->fd(), to, static_cast<size_t>(count), s.position);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    s.position += got;
    return got;
}
sf_count_t sink_write(const void *from, sf_count_t count, void *d) {
    FileSink &s = *static_cast<FileSink *>(d);
    if (!s.error && !s.out->write_at(from, static_cast<size_t>(count), s.position))
        s.error = errno;
    s.position += count;
    s.length = std::max(s.length, s.position);
    return count;
}
sf_count_t sink_tell(void *d) { return static_cast<FileSink *>(d)->position; }

// A reason of libsndfile's in words that tell the user something: its own
// for an error it names, else that the encoder failed.
std::string library_reason(SNDFILE *f, int code) {
    if (code > SF_ERR_NO_ERROR && code <= SF_ERR_UNSUPPORTED_ENCODING && code != SF_ERR_SYSTEM)
        return sf_error_number(code);
    std::string text = code > 0 && code < 200 ? sf_strerror(f) : "";
    if (text.empty() || text.find("nspecified") != std::string::npos ||
        text.find("not a valid error") != std::string::npos ||
        text.find("No error defined") != std::string::npos)
        return "the encoder could not finish the file";
    return text;
}

// Encodes b into out's temporary file in info's format, in blocks, telling
// the progress listener how far it has come; false, with *why, when
// libsndfile or the file system fails.
bool encode(vhost::SafeWrite *out, SF_INFO *info, const vel_buffer *b, double quality, SampleEncoder *encoder,
            const char *path, std::string *why) {
    SF_VIRTUAL_IO io{sink_length, sink_seek, sink_read, sink_write, sink_tell};
    FileSink sink{out};
    SNDFILE *f = sf_open_virtual(&io, SFM_WRITE, info, &sink);
    if (!f) {
        *why = sink.error ? std::strerror(sink.error) : library_reason(nullptr, sf_error(nullptr));
        return false;
    }
    if (encoder->clips()) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (const std::vector<int> *map = channel_map_for(b))
        sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(map->data()),
                   static_cast<int>(map->size() * sizeof(int)));
    if (quality >= 0) sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    const int64_t frames = vhost::buffer_frames(b);
    const size_t channels = static_cast<size_t>(vhost::buffer_channels(b));
    const float *samples = vhost::buffer_samples(b);
    for (int64_t done = 0; done < frames;) {
        int64_t n = std::min(SampleEncoder::kBlockFrames, frames - done);
        if (!encoder->write(f, samples + static_cast<size_t>(done) * channels, n)) {
            *why = sink.error ? std::strerror(sink.error) : library_reason(f, sf_error(f));
            sf_close(f);
            return false;
        }
        // Once the file system refused a write, the rest is not encoded.
        if (sink.error) break;
        done += n;
        vhost_audio_file::file_progress(path, true, done, frames);
    }
    if (frames == 0) vhost_audio_file::file_progress(path, true, 0, 0);
    const int closed = sf_close(f);
    if (sink.error) {
        *why = std::strerror(sink.error);
        return false;
    }
    if (closed != 0) {
        *why = library_reason(nullptr, closed);
        return false;
    }
    return true;
}

// The container's major format for frames of channels in encoding e: WAV
// becomes RF64 for more samples than its 32-bit sizes hold and WAVEX for a
// channel map; AIFF and AU, which have no such form, refuse that many.
bool major_for(const char *path, const Container &c, const Encoding *e, const char *encoding,
               int64_t channels, int64_t frames, bool has_channel_map, int *major,
               std::string *error) {
    *major = c.major;
    uint64_t bytes = 0;
    if (e && e->bytes)
        bytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) *
                static_cast<uint64_t>(e->bytes);
    bool too_big = e && e->bytes &&
                   (static_cast<uint64_t>(frames) > UINT64_MAX / 8 / static_cast<uint64_t>(channels) ||
                    bytes > k32BitDataLimit);
    if (*major == SF_FORMAT_WAV && too_big) {
        *major = SF_FORMAT_RF64;
    } else if (*major == SF_FORMAT_WAV && has_channel_map) {
        *major = SF_FORMAT_WAVEX;
    } else if ((*major == SF_FORMAT_AIFF || *major == SF_FORMAT_AU) && too_big) {
        *error = write_error(path, std::string(c.shown) + " (" + encoding +
                                  ") holds at most 4 GiB of samples: write .wav, .rf64, .w64 "
                                  "or .caf");
        return false;
    }
    return true;
}

}  // namespace

namespace vhost_audio_file {

using namespace vhost;

bool write_check(const char *path, const WriteFormat &format, std::string *error) {
    const Container *c;
    int subtype;
    return resolve(path, format, &c, &subtype, error) && file_can_be_made(path, error);
}

bool write_format_for(const char *path, const WriteFormat &format, int64_t channels,
                      int64_t frames, double rate, int source_format, bool has_channel_map,
                      int *sf_format, std::string *error) {
    const Container *c;
    int subtype;
    if (!resolve(path, format, &c, &subtype, error)) return false;
    if (!subtype) {
        int source = source_format & SF_FORMAT_SUBMASK;
        subtype = source && encoding_of_subtype(source) && holds(*c, source) ? source
                                                                              : c->default_subtype;
    }
    subtype = subtype_in(*c, subtype);
    if (channels <= 0) {
        *error = write_error(path, "the buffer has no channels");
        return false;
    }
    double rounded = std::round(rate);
    if (!(rounded >= 1 && rounded <= INT32_MAX)) {
        *error = write_error(path, "the sample rate is not a positive number that fits");
        return false;
    }
    const Encoding *e = encoding_of_subtype(subtype);
    const char *encoding = e ? e->name : "this encoding";
    std::string why;
    if (!fits_shape(*c, encoding, subtype, channels, static_cast<int64_t>(rounded), &why)) {
        *error = write_error(path, why);
        return false;
    }
    int major = 0;
    if (!major_for(path, *c, e, encoding, channels, frames, has_channel_map, &major, error))
        return false;
    if (frames == 0 && !holds_no_frames(major | subtype)) {
        *error = write_error(path, std::string(c->shown) + " (" + encoding +
                                       ") cannot hold a buffer of 0 frames");
        return false;
    }
    // Whatever else libsndfile here refuses of this shape, in our words.
    if (!writes(major | subtype, static_cast<int>(channels), static_cast<int>(rounded))) {
        *error = write_error(path, std::string(c->shown) + " (" + encoding + ") cannot hold " +
                                  std::to_string(channels) + " channels at " +
                                  std::to_string(static_cast<int64_t>(rounded)) + " Hz");
        return false;
    }
    *sf_format = major | subtype;
    return true;
}

bool buffer_write_check(const vel_buffer *b, const char *path, const WriteFormat &format,
                        std::string *error) {
    int sf_format;
    return buffer_format(b, path, format, &sf_format, error);
}

bool buffer_write_prepare(vel_buffer *b, const char *path, const WriteFormat &format,
                          SafeWrite *out, WriteResult *result, std::string *error) {
    SF_INFO info{};
    if (!buffer_format(b, path, format, &info.format, error)) return false;
    info.channels = static_cast<int>(buffer_channels(b));
    info.samplerate = static_cast<int>(std::round(buffer_rate(b)));
    SampleEncoder encoder(info.format, format.dither, static_cast<size_t>(info.channels));
    // Standard output gets the file only once it is complete, so it is
    // written to a scratch file first and copied as it is placed.
    std::string why;
    bool written = (is_stdout(path) ? out->open_for_stream(1, &why) : out->open(path, &why)) &&
                   encode(out, &info, b, format.quality, &encoder, path, &why) &&
                   written_file_holds(out->fd(), info.format, info.channels, info.samplerate,
                                      buffer_frames(b), &why);
    if (!written) {
        out->discard();
        *error = write_error(path, why);
        return false;
    }
    if (result) {
        result->format = info.format;
        result->clipped = encoder.clipped();
        result->dithered = encoder.dithers();
        result->rate = info.samplerate;
    }
    return true;
}

bool buffer_write_file_as(vel_buffer *b, const char *path, const WriteFormat &format,
                          WriteResult *result, std::string *error) {
    SafeWrite out;
    std::string why;
    if (!vhost_audio_file::buffer_write_prepare(b, path, format, &out, result, error))
        return false;
    if (out.commit(&why)) return true;
    *error = write_error(path, why);
    return false;
}

}  // namespace vhost_audio_file
