// A reference model of what a script sees of Buffer and the minimal host,
// written from their documented behaviour: the values a script builds, the
// host's buffers and the messages they understand, and the six methods and
// the constructor.  The fuzzer runs every operation both here and through the
// engine and the module, and compares.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "numbers.h"

namespace fuzz {

// A primitive value, as script text and as what it is.
struct Prim {
    const char *src;   // as written in a script
    char kind;         // 'i' int32, 'd' double, 's' string, 'b' boolean,
                       // 'n' null, 'u' undefined, 'y' symbol, 'g' bigint
    double num;        // the number it converts to (NaN when none)
    const char *text;  // for strings: the UTF-8 text the engine encodes
};
extern const Prim kPrims[];
extern const int kNumPrims;
// The prims that a plain pick of a value reaches: all but the ends of the
// 64-bit range after them, which the edges below reach.
extern const int kNumCommonPrims;
// The numbers at the ends of what an integer argument can hold, for every
// integer argument: the infinities, 2^63 and the doubles either side of the
// 64-bit range, the 32-bit edges, NaN.  Indices into kPrims.
int edge_prim(int which);
constexpr int kNumEdges = 16;
// The index of the prim written src.
int prim_index(const char *src);
// Whether a prim may be a peek count: counts between 1000 and the engine's
// array limit would make arrays of millions of elements; the limit itself is
// one (see Effects::big_list).
bool count_ok(const Prim &p);

// The engine's dense-element limit: arrays longer than this are necessarily
// mostly holes, and a peek count above it makes no array.
constexpr int64_t kDenseLimit = (int64_t(1) << 28) - 3;

// Files of the read and write messages, in a directory of the fuzzer's own:
// two that start absent, one that holds no audio, one whose extension no
// container has, and one in a directory that does not exist.  Prims give
// their full paths once set_file_dir has run.
constexpr int kNumPaths = 5;
enum { kPathF0, kPathF1, kPathJunk, kPathText, kPathNoDir };
void set_file_dir(const std::string &dir);
const std::string &file_dir();
// The full path of a file, and the index of its prim.
const char *file_path(int which);
int path_prim(int which);
bool is_file_path(const std::string &path);

// The elements of arrays that the script builds.  A getter logs "g<index>"
// when read and may resize a buffer through send before it returns its prim.
struct Resize {
    int name = 0;  // index into kNames
    int64_t frames = 0;
    bool huge = false;  // frames given as a double (then channels is 0)
    int channels = 0;
};
struct Element {
    enum Kind { Prim, Hole, Object, Getter, Thrower } kind = Hole;
    int prim = 0;         // Prim, and what a Getter returns
    int object = 0;       // index into kObjects
    bool resize = false;  // Getter
    Resize rz;
    int drop = -1;  // Getter: the slot it empties before it runs gc(), or -1
};

// A non-array object: script text and the number it converts to.
struct ObjectText {
    const char *src;
    double num;
};
extern const ObjectText kObjects[];
extern const int kNumObjects;

struct Value {
    enum Kind { Prim, ValueOf, ThrowingValueOf, Object, Array, Proxy } kind = Prim;
    int prim = 0;    // Prim, and what ValueOf returns
    int id = 0;      // ValueOf, ThrowingValueOf: logs "v<id>"
    int drop = -1;   // ValueOf: the slot it empties before it runs gc(), or -1
    int object = 0;  // Object
    // Array, Proxy (over an array): its length and the elements that exist.
    // A literal array lists every index below length; others are built by
    // setting the length and then the elements.
    uint32_t length = 0;
    bool literal = true;
    std::map<uint32_t, Element> elements;
    // A long dense array (Array.from): element i is the prim
    // pattern[i % pattern.size()] unless `elements` has an entry for i,
    // holes included.  Empty for other arrays.
    std::vector<int> pattern;
};

// Buffer names.  "" gives a Buffer no reference; "d" is never made.
extern const char *const kNames[];
constexpr int kNumHostNames = 4;    // "a", "b", "c", "": buffers the host may have
constexpr int kNumScriptNames = 5;  // and "d"

struct Atom {
    int type = 0;  // 1 integer, 2 float, 3 symbol, as the host's atom types
    int64_t i = 0;
    double f = 0;
    std::string sym;
};
struct Message {
    std::string receiver;  // the buffer's name
    std::string name;
    std::vector<Atom> atoms;
};

// The samples of a buffer, frames x channels, interleaved.  Those of a buffer
// of more than kDenseSamples are kept sparsely: the ones whose bits are not
// those of +0, and every position ever written or read back, so that the
// fuzzer compares each of those and each position a 32-bit truncation of one
// of them would reach.
constexpr int64_t kDenseSamples = 1 << 16;
// The most samples one poke of a long dense array writes into a buffer kept
// sparsely; a call that would write more is not made.
constexpr int64_t kMaxSparseWrites = 4096;
class Samples {
  public:
    explicit Samples(int64_t count = 0);
    int64_t size() const { return count_; }
    bool sparse() const { return count_ > kDenseSamples; }
    float get(int64_t at) const;
    // All samples in order when the buffer is not sparse, else null.
    const float *dense() const { return sparse() ? nullptr : dense_.data(); }
    void set(int64_t at, float value);
    void fill_zero();
    // The positions to compare: all of them for a dense buffer.
    std::vector<int64_t> positions() const;
    // Of a sparse buffer: the positions from first to last, stride apart,
    // whose bits are not those of +0, as (index of the position in that run,
    // value), in order.
    std::vector<std::pair<int64_t, float>> nonzero_run(int64_t first, int64_t stride,
                                                       int64_t count) const;

  private:
    int64_t count_ = 0;
    std::vector<float> dense_;
    std::map<int64_t, float> nonzero_;
    std::vector<int64_t> seen_;
};

// What a file of the directory holds: audio (a .wav of floats, read back
// exactly), or something that is no audio file.
struct AudioFile {
    bool audio = false;
    int64_t channels = 0, frames = 0;
    double rate = 0;
    std::vector<float> samples;
};

struct Buf {
    int64_t channels = 0, frames = 0;
    double rate = 0;
    Samples samples;
    int64_t changes = 0;
    bool lock_fails = false;
};

// What a script call returns.  An array is `elements`, then +0 up to
// `length`; or, for a read of a long buffer (`sparse`), +0 but for
// elements[k] at index at[k], the first `read` of them the samples read.
// (A read of 2^28 samples held densely would add 2 GiB to the 4 the module
// needs for it.)
struct Ret {
    enum Kind { Int, Double, Null, Object, Array } kind = Int;
    int32_t i = 0;
    double d = 0;
    std::vector<double> elements;
    int64_t length = 0;
    bool sparse = false;
    std::vector<int64_t> at;
    int64_t read = 0;
};

// What one operation does, besides its result and the buffers.
struct Effects {
    enum Outcome { Completed, Stopped, Threw } outcome = Completed;
    Ret ret;
    std::vector<std::string> lines;           // console
    std::vector<std::string> log;             // valueOf, getters, proxy traps
    std::vector<Message> messages;            // delivered by send
    // The host calls of the module, in order, as the host's trace names
    // them; without the collector's (object_free) and the notices'
    // (buffer_ref_notify), whose number depends on when the collector ran.
    std::vector<std::string> trace;
    std::vector<int> drops;  // slots emptied by valueOf or getters
    bool too_long = false;   // a call the fuzzer does not make: it would take minutes
    // A call that takes a list of a gigabyte or more from the host (a count
    // at the engine's array limit): seconds under the sanitizers, so the
    // fuzzer makes few of them.
    bool big_list = false;
};

// Whom a method is called on: a Buffer of a name, or something that is no
// Buffer made by the constructor (the prototype, a plain object).
struct Target {
    bool buffer = false;
    std::string name;
};

class Model {
  public:
    Model();
    std::map<std::string, Buf> buffers;
    std::map<std::string, AudioFile> files;  // by full path; absent ones are not there

    // Host operations.
    bool make(const std::string &name, int64_t channels, int64_t frames, double rate);
    bool resize(const std::string &name, int64_t frames, int64_t channels);
    bool rename(const std::string &from, const std::string &to);
    void free(const std::string &name);

    // Script calls.  The constructor's result is an object, or a stop.
    void construct(int nargs, const Value *arg, Effects &e) const;
    void peek(const Target &t, const std::vector<Value> &args, Effects &e);
    void poke(const Target &t, const std::vector<Value> &args, Effects &e);
    void size(const Target &t, int which,
              Effects &e) const;  // 0 channelcount, 1 framecount, 2 length
    void send(const Target &t, const std::vector<Value> &args, Effects &e);

    // What a message would make of the size of a buffer: the new frames and
    // channels when it resizes, nothing otherwise.  Lets the fuzzer keep
    // buffers small.
    std::optional<std::pair<int64_t, int64_t>> resized_by(const std::string &buffer,
                                                          const std::string &message,
                                                          const std::vector<Atom> &atoms) const;
    static Atom atom_of(const Value &v);

  private:
    Buf *seen(const Target &t);
    const Buf *seen(const Target &t) const;
    std::optional<double> to_number(const Value &v, Effects &e) const;
    void deliver(const std::string &buffer, const std::string &message,
                 const std::vector<Atom> &atoms, Effects &e);
    // The messages deliver hands on, each giving the buffer's line or "".
    std::string size_change(Buf &b, const std::string &message, const std::vector<Atom> &a);
    static std::string normalize(Buf &b, const std::vector<Atom> &a);
    static std::string set_rate(Buf &b, const std::vector<Atom> &a);
    std::string file_message(Buf &b, const std::string &message, const std::vector<Atom> &a);
    static Ret samples_read(const Buf &b, int64_t channel, int64_t start, int64_t count);
    // The steps of poke: the list of samples its value gives, and the write.
    static bool prim_list(const Prim &p, std::vector<float> &list, bool &scratch, Effects &e);
    bool array_list(const Target &t, const Value &v, int64_t start, std::vector<float> &list,
                    bool &scratch, Effects &e);
    bool limit_to_room(const Target &t, int64_t start, int64_t *count, Effects &e);
    bool read_elements(const Value &v, int64_t listed, std::vector<float> &list, Effects &e);
    void write_samples(const Target &t, int64_t channel, int64_t start,
                       const std::vector<float> &list, Effects &e);
    void getter_resize(const Resize &rz, Effects &e);
    // The host calls of constructing a Buffer of that name.
    static void constructed(const std::string &name, Effects &e);
    bool set_size(Buf &b, int64_t frames, int64_t channels);
};

int64_t to_int64(double d);

// The size of the host's atom, for the atom lists that send allocates.
extern const int64_t kAtomBytes;

}  // namespace fuzz
