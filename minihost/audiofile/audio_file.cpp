// libVelmorAudioFile of the minimal host, its front: what host programs call
// to read audio files into buffers and write them out (read and written by
// the libsndfile part, sndfile_part.h, loaded on first use), every file
// written whole or not at all (safe_write.cpp), the lists of formats, and
// what ties the library to libVelmorAudio and to the host program: the
// progress listener, and the buffer messages "read" and "write", which
// libVelmorAudio delivers and this library carries out.  libVelmorAudio does
// not link this library; this one hands it the two operations as it is
// loaded, so that the module, which links libVelmorAudio alone, needs
// neither this library nor libsndfile.
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio_core.h"
#include "formats.h"
#include "sndfile_part.h"

namespace {

using vhost_audio_file::SndfilePart;

// The message "read": a file that ends early (or holds more than its header
// says) still gives the buffer what it holds, and the buffer posts a line
// that says so, as a buffer object says what a message did not do; and a
// line for each that the decoder wrote.
bool read_message(vel_buffer *b, const char *path, std::string *error) {
    vhost::ReadResult result;
    const bool read = vhost::buffer_read_file(b, path, error, &result);
    const std::string head = std::string("buffer~ ") + vhost_audio::buffer_name(b) + ": read: ";
    for (const std::string &line : result.decoder_lines)
        vhost::post(head + vhost::decoder_line_text(path, line));
    if (read && result.disagrees()) vhost::post(head + vhost::short_read_text(path, result));
    return read;
}

// The files the message "write" wrote, each once, in the order first
// written; script thread only, as messages are.
std::vector<std::string> &message_written() {
    static std::vector<std::string> *files = new std::vector<std::string>;
    return *files;
}

bool write_message(vel_buffer *b, const char *path, std::string *error) {
    if (!vhost::buffer_write_file(b, path, error)) return false;
    std::vector<std::string> &files = message_written();
    if (std::find(files.begin(), files.end(), path) == files.end()) files.emplace_back(path);
    return true;
}

// The libsndfile part, loaded once, on the first call that needs it, from
// the folder this library was loaded from: the one place it is installed
// beside this library, in the build tree as in the install tree (never a
// folder that the environment or the working directory names).  The
// listener is kept here too, for the part as it loads.
struct Part {
    std::mutex mutex;
    std::string folder;  // with its '/'; empty when it could not be found
    const SndfilePart *table = nullptr;
    std::string failure;  // why the part could not be loaded, once it was tried
    vhost::file_progress_listener progress_fn = nullptr;
    void *progress_data = nullptr;
};
Part &part() {
    static Part *p = new Part;  // never destroyed: reads may run until the process ends
    return *p;
}

// The folder of this library, found as it is loaded, while a relative name
// that the loader was given still means what it meant to the loader.
void find_own_folder() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&read_message), &info) || !info.dli_fname) return;
    std::string file = info.dli_fname;
    if (file.empty() || file[0] != '/') {
        char resolved[PATH_MAX];
        if (!realpath(info.dli_fname, resolved)) return;
        file = resolved;
    }
    part().folder = file.substr(0, file.rfind('/') + 1);
}

// The part's table, or null with *why saying why it cannot be loaded.
const SndfilePart *sndfile_part(std::string *why) {
    Part &p = part();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.table && p.failure.empty()) {
        const std::string what = "the audio-file library's libsndfile part cannot be loaded: ";
        if (p.folder.empty()) {
            p.failure = what + "the folder of libVelmorAudioFile is not known";
        } else {
            const std::string path = p.folder + vhost_audio_file::kSndfilePartFile;
            void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            auto entry = handle ? reinterpret_cast<vhost_audio_file::sndfile_part_entry>(
                                      dlsym(handle, vhost_audio_file::kSndfilePartEntry))
                                : nullptr;
            if (entry) {
                p.table = entry();
                p.table->set_file_progress_listener(p.progress_fn, p.progress_data);
            } else {
                const char *error = dlerror();
                p.failure = what + (error ? error : path);
                if (handle) dlclose(handle);
            }
        }
    }
    if (!p.table) *why = p.failure;
    return p.table;
}

// The messages' own handling of "read" and "write", from load to unload.
struct FileMessages {
    FileMessages() {
        find_own_folder();
        vhost_audio::set_file_operations(read_message, write_message);
    }
    ~FileMessages() { vhost_audio::set_file_operations(nullptr, nullptr); }
};
const FileMessages file_messages;

bool fail(const char *verb, const char *path, const std::string &why, std::string *error) {
    *error = std::string("cannot ") + verb + " " + path + ": " + why;
    return false;
}

}  // namespace

namespace vhost {

vel_buffer *buffer_load(const char *name, const char *path, std::string *error,
                        ReadResult *result, const ReadRange &range, const std::string &type) {
    std::string why;
    const SndfilePart *p = sndfile_part(&why);
    if (!p) {
        fail("read", path, why, error);
        return nullptr;
    }
    return p->buffer_load(name, path, error, result, range, type);
}

bool buffer_read_file(vel_buffer *b, const char *path, std::string *error, ReadResult *result,
                      const ReadRange &range, const std::string &type) {
    std::string why;
    const SndfilePart *p = sndfile_part(&why);
    return p ? p->buffer_read_file(b, path, error, result, range, type)
             : fail("read", path, why, error);
}

bool write_check(const char *path, const WriteFormat &format, std::string *error) {
    std::string why;
    const SndfilePart *p = sndfile_part(&why);
    return p ? p->write_check(path, format, error) : fail("write", path, why, error);
}

bool write_format_for(const char *path, const WriteFormat &format, int64_t channels,
                      int64_t frames, double rate, int source_format, bool has_channel_map,
                      int *sf_format, std::string *error) {
    std::string why;
    const SndfilePart *p = sndfile_part(&why);
    return p ? p->write_format_for(path, format, channels, frames, rate, source_format,
                                   has_channel_map, sf_format, error)
             : fail("write", path, why, error);
}

bool buffer_write_check(const vel_buffer *b, const char *path, const WriteFormat &format,
                        std::string *error) {
    std::string why;
    const SndfilePart *p = sndfile_part(&why);
    return p ? p->buffer_write_check(b, path, format, error) : fail("write", path, why, error);
}

bool buffer_write_prepare(vel_buffer *b, const char *path, const WriteFormat &format,
                          SafeWrite *out, WriteResult *result, std::string *error) {
    std::string why;
    const SndfilePart *p = sndfile_part(&why);
    if (p) return p->buffer_write_prepare(b, path, format, out, result, error);
    out->discard();
    return fail("write", path, why, error);
}

bool buffer_write_file_as(vel_buffer *b, const char *path, const WriteFormat &format,
                          WriteResult *result, std::string *error) {
    std::string why;
    const SndfilePart *p = sndfile_part(&why);
    return p ? p->buffer_write_file_as(b, path, format, result, error)
             : fail("write", path, why, error);
}

bool buffer_write_file(vel_buffer *b, const char *path, std::string *error) {
    return buffer_write_file_as(b, path, WriteFormat(), nullptr, error);
}

bool written_file_holds(int fd, int sf_format, int channels, int rate, int64_t frames,
                        std::string *why) {
    std::string reason;
    const SndfilePart *p = sndfile_part(&reason);
    if (p) return p->written_file_holds(fd, sf_format, channels, rate, frames, why);
    *why = "the file written cannot be read back: " + reason;
    return false;
}

void set_file_progress_listener(file_progress_listener fn, void *data) {
    Part &p = part();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.progress_fn = fn;
    p.progress_data = data;
    if (p.table) p.table->set_file_progress_listener(fn, data);
}

std::vector<std::string> files_written_by_messages() { return message_written(); }

void forget_files_written_by_messages() { message_written().clear(); }

std::vector<ReadType> read_types() {
    std::vector<ReadType> types;
    for (const vhost_audio_file::Headerless &h : vhost_audio_file::kHeaderless)
        types.push_back({h.name, h.holds});
    return types;
}

std::vector<WriteContainer> write_containers() {
    std::vector<WriteContainer> all;
    for (const vhost_audio_file::Container &c : vhost_audio_file::kContainers) {
        WriteContainer each{c.name, {}};
        for (const char *at = c.extensions; *at;) {
            size_t n = std::strcspn(at, " ");
            each.extensions.emplace_back(at, n);
            at += n + (at[n] == ' ');
        }
        all.push_back(std::move(each));
    }
    return all;
}

std::vector<WriteEncoding> write_encodings() {
    std::vector<WriteEncoding> all;
    for (const vhost_audio_file::Encoding &e : vhost_audio_file::kEncodings)
        if (e.choosable) all.push_back({e.name, e.lossy, e.pcm_bits == 8 || e.pcm_bits == 16});
    return all;
}

std::string short_read_text(const char *path, const ReadResult &result) {
    if (result.holds_more())
        return std::string(path) + ": " + std::to_string(result.frames) + " frames, more than the " +
               std::to_string(result.claimed) + " its header claims";
    const bool ogg_cut = result.unended && result.claimed <= (result.whole() ? result.frames
                                                                              : result.held);
    if (result.whole()) {
        if (ogg_cut)
            return std::string(path) + ": " + std::to_string(result.frames) +
                   " frames (the file ends early: its Ogg stream does not end)";
        return std::string(path) + ": " + std::to_string(result.frames) + " of " +
               std::to_string(result.claimed) + " frames (the file ends early)";
    }
    const std::string start = std::to_string(result.start);
    const std::string got =
        result.frames ? "frames " + start + " to " + std::to_string(result.start + result.frames)
                      : "no frames";
    const std::string asked =
        result.asked < 0 ? "from " + start + " on"
                         : start + " to " + std::to_string(result.start + result.asked);
    const std::string held = std::to_string(result.held);
    const std::string why =
        !result.ends_early() ? "the file ends at frame " + held
        : ogg_cut            ? "the file ends early: its Ogg stream does not end at frame " + held
                             : "the file ends early: it holds " + held + " of the " +
                        std::to_string(result.claimed) + " frames it claims";
    return std::string(path) + ": " + got + " of the frames " + asked + " asked (" + why + ")";
}

std::string decoder_line_text(const char *path, const std::string &line) {
    return std::string(path) + ": the decoder says: " + line;
}

}  // namespace vhost
