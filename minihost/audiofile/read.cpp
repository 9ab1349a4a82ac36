// Reading buffers from audio files, through libsndfile (writing is in
// write.cpp).
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "audio_file_internal.h"
#include "formats.h"
#include "huge_pages.h"
#include "pcm16.h"
#include "velmor_safe_write.h"

namespace {

using vhost_audio_file::Headerless;
using vhost_audio_file::kHeaderless;

struct File {
    SNDFILE *f = nullptr;
    ~File() {
        if (f) sf_close(f);
    }
};

// The samples of a file, in a block from malloc laid out as a buffer's sample
// memory (frames x channels floats, interleaved, and one spare set to 0),
// read straight into and ready to become a buffer's memory without a copy.
struct Audio {
    SF_INFO info{};
    float *samples = nullptr;
    int64_t frames = 0;
    int64_t claimed = -1;          // what the header claims; -1 for nothing
    bool unended = false;          // the stream stops before its end (Ogg)
    std::vector<std::string> decoder_lines;  // what decoders wrote on standard error
    int64_t start = 0;             // the frame the samples begin at
    int64_t asked = -1;            // the frames a range asked for; -1: to the end
    int64_t held = -1;             // the file's frames, once the read found its end
    bool needs_type = false;       // unknown by its bytes, and read with no type
    std::vector<int> channel_map;  // empty when the file gives none
    ~Audio() { std::free(samples); }
    float *release() {
        float *s = samples;
        samples = nullptr;
        return s;
    }
};

// Bytes of a block of frames x channels floats and the spare; false when that
// is beyond what this machine can address.
bool block_bytes(int64_t frames, int64_t channels, size_t *bytes) {
    uint64_t count;
    return !__builtin_mul_overflow(static_cast<uint64_t>(frames),
                                   static_cast<uint64_t>(channels), &count) &&
           !__builtin_add_overflow(count, 1, &count) &&
           !__builtin_mul_overflow(count, sizeof(float), bytes);
}

std::string no_room(const char *path, const std::string &what) {
    return std::string("cannot read ") + path + ": " + what + " do not fit in memory";
}

// Gives a block read short back to the allocator down to what it holds.
void shrink(Audio *out, int64_t channels) {
    size_t bytes;
    if (!block_bytes(out->frames, channels, &bytes)) return;
    if (void *p = std::realloc(out->samples, bytes)) out->samples = static_cast<float *>(p);
}

// Whether f's floats are its shorts times 2^-15, which reading its shorts
// and widening them here gives faster than libsndfile's float read: 16-bit
// PCM in a container whose samples libsndfile's PCM code reads, either byte
// order, with the normalised float read (libsndfile's default).
bool reads_as_pcm16(SNDFILE *f, const SF_INFO &info) {
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return false;
    switch (info.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU:
        case SF_FORMAT_RAW:
        case SF_FORMAT_W64:
        case SF_FORMAT_RF64:
        case SF_FORMAT_CAF:
            break;
        default:
            return false;
    }
    return info.channels > 0 && sf_command(f, SFC_GET_NORM_FLOAT, nullptr, 0) == SF_TRUE;
}

// Up to n frames of f into to, as sf_readf_float reads them; with pcm16
// (reads_as_pcm16), read as shorts a scratch block at a time and widened.
sf_count_t read_floats(SNDFILE *f, bool pcm16, int channels, float *to, sf_count_t n) {
    constexpr sf_count_t kScratch = 16384;  // shorts
    if (!pcm16 || channels > kScratch) return sf_readf_float(f, to, n);
    short scratch[kScratch];
    const sf_count_t round = kScratch / channels;
    sf_count_t done = 0;
    while (done < n) {
        const sf_count_t want = std::min(round, n - done);
        const sf_count_t got = sf_readf_short(f, scratch, want);
        if (got <= 0) break;
        vhost_audio_file::floats_of_pcm16(scratch, static_cast<size_t>(got * channels),
                                          to + done * channels);
        done += got;
        if (got < want) break;
    }
    return done;
}

// A file of unknown length (a FLAC stream may leave its length out), or one
// whose claimed length memory cannot hold: read in blocks, the block
// growing, until the data ends or count frames are read.  Only the data that
// is there needs room.
bool read_unknown(SNDFILE *f, const char *path, int64_t count, Audio *out, std::string *error) {
    const int64_t channels = out->info.channels;
    const bool pcm16 = reads_as_pcm16(f, out->info);
    int64_t capacity = out->frames;  // a block already read full (read_rest), or none
    bool ended = false;
    while (out->frames < count) {
        if (out->frames == capacity) {
            int64_t more = std::min(capacity ? capacity * 2 : 65536, count);
            size_t bytes;
            void *p = block_bytes(more, channels, &bytes) ? std::realloc(out->samples, bytes)
                                                          : nullptr;
            if (!p) {
                *error = no_room(path, "more than " + std::to_string(capacity) +
                                           " frames of " + std::to_string(channels) +
                                           " channels");
                return false;
            }
            out->samples = static_cast<float *>(p);
            capacity = more;
        }
        sf_count_t got = read_floats(f, pcm16, out->info.channels,
                                     out->samples + out->frames * channels,
                                     capacity - out->frames);
        if (got <= 0) {
            ended = true;
            break;
        }
        out->frames += got;
    }
    if (ended) out->held = out->start + out->frames;
    if (!out->samples) out->samples = static_cast<float *>(std::calloc(1, sizeof(float)));
    if (!out->samples) {
        *error = no_room(path, "0 frames");
        return false;
    }
    shrink(out, channels);
    out->samples[out->frames * channels] = 0;  // the spare
    vhost_audio_file::file_progress(path, false, out->frames, out->frames);
    return true;
}

// A file whose header gives its length: one block of the size to read (from
// the start to that length, count frames at most), read straight into with
// no clearing pass first: what is not read is given back.  The header may
// claim more than the file holds; the frames that are there are what the
// file holds.  A claim that memory cannot hold is read as a file of unknown
// length.
bool read_known(SNDFILE *f, const char *path, int64_t count, Audio *out, std::string *error) {
    const int64_t channels = out->info.channels;
    const int64_t left = std::max<int64_t>(out->info.frames - out->start, 0);
    const int64_t claimed = std::min(left, count);
    size_t bytes = 0;
    if (block_bytes(claimed, channels, &bytes))
        out->samples = static_cast<float *>(std::malloc(bytes));
    if (!out->samples) return read_unknown(f, path, count, out, error);
    vhost_internal::advise_huge_pages(out->samples, bytes);
    const bool pcm16 = reads_as_pcm16(f, out->info);
    // In blocks, telling the progress listener how far it has come.
    const sf_count_t block = 65536;
    while (out->frames < claimed) {
        sf_count_t n = std::min<sf_count_t>(block, claimed - out->frames);
        sf_count_t got =
            read_floats(f, pcm16, out->info.channels, out->samples + out->frames * channels, n);
        if (got > 0) out->frames += got;
        vhost_audio_file::file_progress(path, false, got < n ? claimed : out->frames, claimed);
        if (got < n) break;
    }
    if (out->frames < claimed) shrink(out, channels);
    if (out->frames < claimed || claimed == left) out->held = out->start + out->frames;
    out->samples[out->frames * channels] = 0;  // the spare
    return true;
}

// What follows the frames a header claims, in a file that may hold more (a
// FLAC stream, read past its count), up to count frames read in all: as a
// rule nothing, which costs one read of one frame; else the rest, read as a
// file of unknown length.
bool read_rest(SNDFILE *f, const char *path, int64_t count, Audio *out, std::string *error) {
    if (out->frames >= count) return true;
    const int64_t channels = out->info.channels;
    std::vector<float> frame(static_cast<size_t>(channels));
    if (sf_readf_float(f, frame.data(), 1) != 1) return true;
    out->held = -1;  // the file goes on past its count
    size_t bytes;
    void *p = block_bytes(out->frames + 1, channels, &bytes) ? std::realloc(out->samples, bytes)
                                                             : nullptr;
    if (!p) {
        *error = no_room(path, "more than " + std::to_string(out->frames) + " frames of " +
                                   std::to_string(channels) + " channels");
        return false;
    }
    out->samples = static_cast<float *>(p);
    std::copy(frame.begin(), frame.end(), out->samples + out->frames * channels);
    ++out->frames;
    return read_unknown(f, path, count, out, error);
}

// The file a read takes its bytes from: a descriptor libsndfile reads
// through and the header's claim is read from.  Standard input is read as it
// is when it is a regular file from its start; anything else (a pipe, a
// terminal, a socket, a named pipe given as the path) is first copied whole
// into a temporary file, so that every container reads as it does from a
// file, with its real length, and memory holds none of it.  A device given
// by its path is refused.
struct Source {
    int fd = -1;
    bool own = false;      // fd is closed here (not standard input, not the spool's)
    bool by_name = false;  // a regular file named by its path, which libsndfile opens
                           // by that name, as it knows some headerless files by
                           // their extension
    vhost::SafeWrite spool;
    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source() {
        if (own && fd >= 0) close(fd);
    }
};

const Headerless *headerless_named(const std::string &name) {
    for (const Headerless &h : kHeaderless)
        if (name == h.name) return &h;
    return nullptr;
}

// The type that path's extension names, as libsndfile reads it (in any
// case), or null.
const Headerless *headerless_of(const char *path) {
    const char *dot = std::strrchr(path, '.');
    if (!dot || std::strchr(dot, '/')) return nullptr;
    std::string extension(dot + 1);
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return headerless_named(extension);
}

std::string headerless_names() {
    std::string names;
    const size_t n = std::size(kHeaderless);
    for (size_t i = 0; i < n; ++i)
        names += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + kHeaderless[i].name;
    return names;
}

// The file at fd read through libsndfile from its start, as the type given
// (null: as its bytes tell); libsndfile takes a file open elsewhere than at
// its start for one embedded there.  libsndfile closes a descriptor it fails
// to open even when told not to, so it is given a copy of its own to close.
SNDFILE *open_descriptor(int fd, const Headerless *type, SF_INFO *info) {
    *info = SF_INFO{};
    if (type) {
        info->format = type->format;
        info->channels = type->channels;
        info->samplerate = type->rate;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    return sf_open_fd(copy, SFM_READ, info, SF_TRUE);
}

// Says in *error why path cannot be read; false, for the caller to return.
bool fail_read(const char *path, const std::string &why, std::string *error) {
    *error = std::string("cannot read ") + path + ": " + why;
    return false;
}

// Copies what remains of from into the spool, which then is the source.
bool spool(int from, const char *path, Source *s, std::string *error) {
    std::string why;
    if (!s->spool.open_scratch(&why))
        return fail_read(path, "cannot keep the stream: " + why, error);
    std::vector<char> chunk(1 << 16);
    int64_t total = 0;
    for (;;) {
        ssize_t n = read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_read(path, std::strerror(errno), error);
        if (n == 0) break;
        if (!vhost::write_all(s->spool.fd(), chunk.data(), static_cast<size_t>(n)))
            return fail_read(path, std::string("cannot keep the stream in a temporary file: ") +
                                    std::strerror(errno),
                          error);
        total += n;
    }
    if (total == 0) return fail_read(path, "it is empty", error);
    if (lseek(s->spool.fd(), 0, SEEK_SET) != 0) return fail_read(path, std::strerror(errno), error);
    s->fd = s->spool.fd();
    return true;
}

bool open_source(const char *path, Source *s, std::string *error) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    int fd = 0;
    if (!standard_input) {
        // Not blocking on open: a named pipe that no one writes reads as
        // empty rather than waiting for a writer that may never come.
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return fail_read(path, std::strerror(errno), error);
        s->fd = fd;
        s->own = true;
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
            return fail_read(path, std::strerror(errno), error);
    }
    struct stat st, in;
    if (fstat(fd, &st) != 0) return fail_read(path, std::strerror(errno), error);
    if (S_ISDIR(st.st_mode)) return fail_read(path, "it is a directory", error);
    // A device (/dev/zero, /dev/urandom) never ends: it would be copied until
    // the disk is full.  Standard input may be one, by any of its names.
    const bool is_input = standard_input || (fstat(0, &in) == 0 && in.st_dev == st.st_dev &&
                                             in.st_ino == st.st_ino);
    if ((S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !is_input)
        return fail_read(path, "it is a device, not a file", error);
    if (S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0) {
        s->fd = fd;
        s->by_name = !standard_input;
        return true;
    }
    return spool(fd, path, s, error);
}

// The bytes of a file as libsndfile is to see them: the file's own, but for
// the 8 bytes at patch_at, which read as patch, and zeros from where the
// file ends (held) up to length.
struct View {
    int fd;
    int64_t length, patch_at = -1;
    unsigned char patch[8] = {};
    int64_t held = INT64_MAX;
    int64_t pos = 0;
};

sf_count_t view_length(void *data) { return static_cast<View *>(data)->length; }

sf_count_t view_seek(sf_count_t offset, int whence, void *data) {
    auto *v = static_cast<View *>(data);
    const int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? v->pos : v->length;
    if (offset < -from || offset > v->length - from) return -1;
    return v->pos = from + offset;
}

sf_count_t view_read(void *to, sf_count_t n, void *data) {
    auto *v = static_cast<View *>(data);
    n = std::max<sf_count_t>(0, std::min<sf_count_t>(n, v->length - v->pos));
    ssize_t got;
    do got = pread(v->fd, to, static_cast<size_t>(n), v->pos);
    while (got < 0 && errno == EINTR);
    if (got >= 0 && got < n && v->pos + got >= v->held) {
        std::memset(static_cast<char *>(to) + got, 0, static_cast<size_t>(n - got));
        got = n;
    }
    if (got <= 0) return 0;
    const int64_t start = std::max(v->pos, v->patch_at);
    const int64_t end = std::min<int64_t>(v->pos + got, v->patch_at + 8);
    if (v->patch_at >= 0 && start < end)
        std::memcpy(static_cast<char *>(to) + (start - v->pos), v->patch + (start - v->patch_at),
                    static_cast<size_t>(end - start));
    v->pos += got;
    return got;
}

sf_count_t view_write(const void *, sf_count_t, void *) { return 0; }

sf_count_t view_tell(void *data) { return static_cast<View *>(data)->pos; }

SNDFILE *open_view(View *view, SF_INFO *info) {
    SF_VIRTUAL_IO io{view_length, view_seek, view_read, view_write, view_tell};
    return sf_open_virtual(&io, SFM_READ, info, view);
}

// The frames libsndfile counts in the file at fd (size bytes) as if it ran
// on to length, zeros after its end: what the header of a file cut short in
// an encoding of blocks claims, by the reckoning the reader has for a whole
// one.  -1 when it counts none.
int64_t frames_if_long(int fd, int64_t size, int64_t length) {
    View view{fd, length};
    view.held = size;
    SF_INFO info{};
    SNDFILE *f = open_view(&view, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames == SF_COUNT_MAX ? -1 : info.frames;
}

// libsndfile 1.2.0 (Debian 12) leaks the 5,784 bytes that libvorbis's
// vorbis_info_init allocates each time it refuses an Ogg Vorbis file whose
// headers are malformed or cut short, however the file is opened (by path,
// descriptor or virtual I/O).  So that a host retrying such a file does not
// grow without end, the refusal of an Ogg file is remembered by the file's
// identity (device, inode, size, modification and change times), and
// reading the file again unchanged gives the same refusal without opening it
// again: each malformed Ogg file costs those bytes once.
class OggRefusals {
  public:
    using Key = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t, int64_t, int64_t>;

    // The key of a regular file, or false.
    static bool key_of(int fd, Key *key) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        *key = Key(st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        return true;
    }
    // libsndfile's reason for refusing the file, if it did.
    bool find(const Key &key, std::string *why) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto at = refused_.find(key);
        if (at == refused_.end()) return false;
        *why = at->second;
        return true;
    }
    // Keeps a refusal of the file at fd, read as key, when it is an Ogg
    // stream.
    void remember(int fd, const Key &key, const std::string &why) {
        char magic[4] = {};
        if (pread(fd, magic, sizeof magic, 0) != 4 || std::memcmp(magic, "OggS", 4) != 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        refused_.emplace(key, why);
    }

  private:
    std::mutex mutex_;
    std::map<Key, std::string> refused_;
};

OggRefusals ogg_refusals;

// libsndfile's reason for refusing a file, in words that tell the user
// something where its own do not: the file is known to exist and be open.
std::string refusal_text(const std::string &library) {
    const struct {
        const char *says, *means;
    } kMeant[] = {
        {"not a regular file (possibly a pipe?)", "it is not audio in a format read here"},
        {"SF_INFO struct incomplete",
         "its header gives no usable sample rate, channel count or format (such as a rate of "
         "0)"},
        {"Unspecified internal error", "it cannot be decoded (no reason given)"},
    };
    for (const auto &m : kMeant)
        if (library.find(m.says) != std::string::npos) return m.means;
    return library;
}

// A start or a length in frames at the file's rate: seconds rounded to the
// nearest frame, and no more than the largest count.
int64_t frames_of(const vhost::FileTime &t, double rate) {
    if (t.seconds < 0) return std::max<int64_t>(t.frames, 0);
    const double frames = std::round(t.seconds * rate);
    return frames < 9.2e18 ? static_cast<int64_t>(frames) : INT64_MAX;
}

// Whether sf_seek in this format lands on exactly the frame that reading
// from the start reaches there: true of all but the lossy codecs of Ogg and
// MPEG streams, whose seeks land by the decoder's own reckoning (a Vorbis
// seek into the last page lands frames away from there).
bool seeks_exactly(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG && sub != SF_FORMAT_VORBIS &&
           sub != SF_FORMAT_OPUS;
}

// Brings *f to frame start: by seeking where the file allows that exactly,
// else by reading up to it and dropping what is read, which gives the same
// frames.  A seek that fails (past the end of a stream of unknown length)
// may leave the decoder unable to go on: the file is opened again by reopen,
// and read up to start.  A file that ends before start leaves out->held at
// its end.
bool go_to_start(SNDFILE **f, const char *path, bool stated,
                 const std::function<SNDFILE *()> &reopen, Audio *out, std::string *error) {
    const int64_t start = out->start;
    if (start == 0) return true;
    if (out->info.seekable && seeks_exactly(out->info.format)) {
        if (stated && start >= out->info.frames) {
            out->held = out->info.frames;
            return true;
        }
        if (sf_seek(*f, start, SEEK_SET) == start) return true;
        *f = reopen();
        if (!*f)
            return fail_read(path, "cannot open it again after a seek to frame " +
                                       std::to_string(start) + " failed: " + sf_strerror(nullptr),
                             error);
    }
    // A block of 256 KiB at most, however many channels.
    const int64_t block = std::max<int64_t>(1, 65536 / out->info.channels);
    std::vector<float> dropped(static_cast<size_t>(block * out->info.channels));
    int64_t at = 0;
    while (at < start) {
        sf_count_t got = sf_readf_float(*f, dropped.data(), std::min(block, start - at));
        if (got <= 0) {
            out->held = at;
            break;
        }
        at += got;
    }
    return true;
}

// Sets up the view a header is mended through, so that libsndfile reads
// every frame there is.  A CAF file cut short reads as one whose data chunk
// holds what is there; its claim is still read from the file as it is.  A
// FLAC stream's count reads as 0, unknown, so that every frame there is is
// read; the count is still read from the file as it is.  Bytes read as a
// type given hold no header to mend.  *viewed says whether the file is read
// through the view; false, with the error said, when the count is unread.
bool mend_header(const char *path, int fd, bool typed, View *view, int64_t *flac_at,
                 bool *viewed, std::string *error) {
    struct stat st;
    *view = View{fd, 0, typed ? -1 : vhost_audio_file::caf_cut_size_at(fd)};
    *flac_at = view->patch_at < 0 && !typed ? vhost_audio_file::flac_count_at(fd) : -1;
    *viewed = (view->patch_at >= 0 || *flac_at >= 0) && fstat(fd, &st) == 0;
    if (!*viewed) return true;
    view->length = st.st_size;
    if (*flac_at >= 0) {
        view->patch_at = *flac_at;
        if (pread(fd, view->patch, 8, *flac_at) != 8)
            return fail_read(path, std::strerror(errno), error);
        view->patch[3] &= 0xf0;  // the count's 36 bits after rate, channels and bits
        std::memset(view->patch + 4, 0, 4);
    } else {
        const uint64_t held = static_cast<uint64_t>(view->length - view->patch_at - 8);
        for (int i = 0; i < 8; ++i)
            view->patch[i] = static_cast<unsigned char>(held >> (56 - 8 * i));
    }
    return true;
}

// Opens the file the first time: through the view, by its name, or by its
// descriptor.  A stream has no name for libsndfile to know a headerless
// file by: the extension of the named pipe is that name, and *typed becomes
// the type it names when the stream is read so.
SNDFILE *open_first(const char *path, const Source &source, const Headerless **typed,
                    bool viewed, View *view, SF_INFO *info) {
    if (viewed) return open_view(view, info);
    if (source.by_name && !*typed) return sf_open(path, SFM_READ, info);
    SNDFILE *f = open_descriptor(source.fd, *typed, info);
    if (!f && !*typed && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT &&
        (*typed = headerless_of(path)))
        f = open_descriptor(source.fd, *typed, info);
    return f;
}

// Opens the file again from its start as it was first opened, so that a
// start can be reached by reading from the beginning.
SNDFILE *open_again(const char *path, const Source &source, const Headerless *typed,
                    bool viewed, View *view, SF_INFO *info) {
    if (viewed) {
        view->pos = 0;
        return open_view(view, info);
    }
    if (source.by_name && !typed) return sf_open(path, SFM_READ, info);
    return open_descriptor(source.fd, typed, info);
}

// The refusal of a file libsndfile does not open, said in our words: a
// stream in no format known by its content needs its type named, and a
// malformed Ogg file is remembered so as not to be tried again.
bool fail_unopened(const char *path, const Source &source, const Headerless *typed,
                   bool keyed, const OggRefusals::Key &key, Audio *out, std::string *error) {
    std::string why = refusal_text(sf_strerror(nullptr));
    out->needs_type = !typed && !source.by_name && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT;
    if (out->needs_type)
        why = "it is in no format known by its content, and a stream without a header "
              "needs its type named";
    if (keyed && sf_error(nullptr) == SF_ERR_MALFORMED_FILE)
        ogg_refusals.remember(source.fd, key, why);
    return fail_read(path, why, error);
}

// Reads what the opened file holds besides its samples: the frames it
// claims, whether its length is stated (*stated), whether an Ogg stream is
// unended, and its channel map.  False, with the error said, for a file
// with no audio or no usable sample rate.
bool read_claims(const char *path, int fd, SNDFILE *f, Audio *out, bool *stated,
                 std::string *error) {
    const SF_INFO &info = out->info;
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if (info.channels <= 0 || info.frames < 0) return fail_read(path, "no audio in it", error);
    std::string rate;
    if (type == SF_FORMAT_AIFF && !vhost_audio_file::aiff_rate_usable(fd, &rate))
        return fail_read(path, "its header gives no usable sample rate (it gives " + rate + ")",
                         error);
    // libsndfile gives the largest count for a length the file does not
    // state (or an estimate of its own), and for some containers trims a
    // stated length to the file's.
    *stated = info.frames != SF_COUNT_MAX && !vhost_audio_file::length_is_estimate(fd, info.format);
    const int64_t header = vhost_audio_file::header_claimed_frames(fd, info.format, info.channels);
    out->claimed = header >= 0 ? header : *stated ? info.frames : -1;
    // In an encoding of blocks, what a file cut short claims is what the
    // reader counts in a file of the length its header gives.
    const int64_t cut_end = vhost_audio_file::cut_data_end(fd, info.format);
    struct stat st;
    if (cut_end >= 0 && fstat(fd, &st) == 0)
        out->claimed = std::max(out->claimed, frames_if_long(fd, st.st_size, cut_end));
    if (type == SF_FORMAT_OGG) out->unended = vhost_audio_file::ogg_unended(fd);
    std::vector<int> map(static_cast<size_t>(info.channels));
    if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        out->channel_map = std::move(map);
    return true;
}

// Reads the frames of range from the opened file: goes to its start
// (reopening it there by reopen where it cannot seek), then reads as many
// frames as asked, the way the file's length is known.
bool read_range(SNDFILE **f, const char *path, const vhost::ReadRange &range, bool stated,
                bool flac, const std::function<SNDFILE *()> &reopen, Audio *out,
                std::string *error) {
    const double frames_a_second = out->info.samplerate;
    out->start = frames_of(range.start, frames_a_second);
    out->asked = range.to_end ? -1 : frames_of(range.length, frames_a_second);
    const int64_t count = range.to_end ? INT64_MAX : out->asked;
    if (!go_to_start(f, path, stated, reopen, out, error)) return false;
    // A start past the end: no frames.
    if (out->held >= 0) return read_unknown(*f, path, 0, out, error);
    // The FLAC stream read past its count: the count's frames in one block,
    // then whatever follows.
    if (flac) {
        out->info.frames = out->claimed;
        return read_known(*f, path, count, out, error) && read_rest(*f, path, count, out, error);
    }
    return stated ? read_known(*f, path, count, out, error)
                  : read_unknown(*f, path, count, out, error);
}

bool read_audio(const char *path, const vhost::ReadRange &range, const std::string &type_given,
                Audio *out, std::string *error) {
    const Headerless *typed = headerless_named(type_given);
    if (!type_given.empty() && !typed)
        return fail_read(path, "no type \"" + type_given + "\" is read (a type is " +
                                   headerless_names() + ")",
                         error);
    Source source;
    if (!open_source(path, &source, error)) return false;
    // A spooled stream is new each time: nothing to remember it by.
    OggRefusals::Key key;
    const bool keyed = source.fd != source.spool.fd() && OggRefusals::key_of(source.fd, &key);
    std::string why;
    if (keyed && ogg_refusals.find(key, &why)) return fail_read(path, why, error);
    // What decoders say as they read (mpg123 already as libsndfile tries an
    // unknown file as MPEG), and closed before the capture ends.
    vhost_audio_file::ErrorCapture capture;
    struct Lines {
        vhost_audio_file::ErrorCapture &capture;
        Audio *out;
        ~Lines() {
            for (std::string &line : capture.finish()) out->decoder_lines.push_back(std::move(line));
        }
    } lines{capture, out};
    View view{};
    int64_t flac_at = -1;
    bool viewed = false;
    File file;  // closed before view, which it reads through, goes
    if (!mend_header(path, source.fd, typed, &view, &flac_at, &viewed, error)) return false;
    file.f = open_first(path, source, &typed, viewed, &view, &out->info);
    if (!file.f) return fail_unopened(path, source, typed, keyed, key, out, error);
    // Only the MPEG decoder writes as it reads.
    if ((out->info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
        out->decoder_lines = capture.finish();
    bool stated = false;
    if (!read_claims(path, source.fd, file.f, out, &stated, error)) return false;
    // Opened again from its start as it was first, keeping out->info.
    auto reopen = [&]() -> SNDFILE * {
        sf_close(file.f);
        SF_INFO again{};
        return file.f = open_again(path, source, typed, viewed, &view, &again);
    };
    return read_range(&file.f, path, range, stated, flac_at >= 0, reopen, out, error);
}

// The samples read, for a buffer to take over (then released from audio),
// and what the file held besides, for writing the buffer back alike.
vhost_audio::Samples samples_in(const Audio &audio) {
    return {audio.samples, audio.frames, audio.info.channels,
            static_cast<double>(audio.info.samplerate)};
}
vhost_audio::Attachment description_of(Audio *audio) {
    return vhost_audio_file::attach({audio->info.format, std::move(audio->channel_map)});
}

// What a read gives its caller; what decoders said also when it failed.
void give_result(Audio *audio, vhost::ReadResult *result) {
    if (!result) return;
    result->frames = audio->frames;
    result->claimed = audio->claimed;
    result->unended = audio->unended;
    result->decoder_lines = std::move(audio->decoder_lines);
    result->start = audio->start;
    result->asked = audio->asked;
    result->held = audio->held;
    result->needs_type = audio->needs_type;
}

}  // namespace

namespace vhost_audio_file {

using namespace vhost;

vel_buffer *buffer_load(const char *name, const char *path, std::string *error,
                        ReadResult *result, const ReadRange &range, const std::string &type) {
    Audio audio;
    if (!read_audio(path, range, type, &audio, error)) {
        give_result(&audio, result);
        return nullptr;
    }
    vhost_audio::Attachment description = description_of(&audio);
    vel_buffer *b = vhost_audio::buffer_new_holding(name, samples_in(audio), description);
    if (!b) {
        description.release(description.data);
        *error = std::string("cannot make buffer ") + name + " for " + path;
        return nullptr;
    }
    audio.release();  // the buffer's now
    give_result(&audio, result);
    return b;
}

bool buffer_read_file(vel_buffer *b, const char *path, std::string *error, ReadResult *result,
                      const ReadRange &range, const std::string &type) {
    Audio audio;
    const bool read = read_audio(path, range, type, &audio, error);
    give_result(&audio, result);
    if (!read) return false;
    vhost_audio::buffer_replace(b, samples_in(audio), description_of(&audio));
    audio.release();  // the buffer's now
    return true;
}

}  // namespace vhost_audio_file
