// Differential fuzzer of Buffer.  An input decodes into a sequence of
// operations: host events (make, resize, rename, free a buffer, make its lock
// fail, set samples) and script calls (construct a Buffer, call one of its six
// methods with arguments of every kind).  Each runs through the engine, the
// module and the minimal host, and through the reference model of model.cpp;
// results, samples, console lines, the valueOf/getter/trap log, the messages
// delivered, the lock calls and the host's counts must agree.  Any difference
// is printed with the operations that led to it, and the process aborts.
//
// One engine and the module for the process; a fresh global object for each
// input, collected at its end, when every companion, reference and memory
// block must be back with the host.  The text of each operation is compiled
// once and kept: inputs that libFuzzer derives from each other repeat most
// of their operations.
#include <js/Array.h>
#include <js/GCAPI.h>
#include <js/Realm.h>
#include <jsapi.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "describe.h"
#include "embed.h"
#include "model.h"
#include "numbers.h"
#include "velmor_audio_file.h"
#include "velmor_host_testing.h"

using namespace fuzz;

const int64_t fuzz::kAtomBytes = sizeof(vel_atom);

namespace {

vembed::Engine *engine = nullptr;
vembed::Module *module_ = nullptr;

// ---- reading the input

class Reader {
  public:
    Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ >= end_; }
    uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
    int pick(int n) { return u8() % n; }

  private:
    const uint8_t *p_, *end_;
};

constexpr int kSlots = 6;
constexpr int kMaxOps = 48;
// Buffers with channels stay at most this many samples, so that every
// comparison and every loop of the host is cheap; but for the big ones,
// which hold the long dense arrays: up to kBigSamples / channels frames.
constexpr int64_t kMaxSamples = 4096;
const int64_t kBigSamples[] = {1024, 4097, 16384, 65536};

const int64_t kHugeFrames[] = {int64_t(1) << 31, int64_t(1) << 40, int64_t(1) << 62, INT64_MAX};
// Mono buffers with frames past 2^31 and 2^32: only the pages touched cost
// memory (the host maps blocks this large).
const int64_t kLongFrames[] = {(int64_t(1) << 31) + 64, (int64_t(1) << 32) + 64};
// Where the host sets samples of such a buffer: around the 32-bit edges.
const int64_t kLongPositions[] = {0, (int64_t(1) << 31) - 4, (int64_t(1) << 32) - 4,
                                  (int64_t(1) << 32) + 56};
const double kRates[] = {48000, 44100, 10, 9, 11, 0, 1, 0.5};
// Rates that a float cannot hold: a rate kept or computed in single
// precision anywhere shows in length() and in the sizes that milliseconds
// give.
const double kInexactRates[] = {48000.1, 44100.3, 16777217, 0.1, 1.0 / 3};
// The lengths of long dense arrays: around the element reader's start, the
// blocks a reader might take them in, and the most samples the model keeps
// densely.
const uint32_t kLongLengths[] = {32,   33,    63,    64,    65,    1000,  4095,
                                 4096, 4097,  16383, 16384, 65535, 65536, 65537};
const uint32_t kSampleBits[] = {
    0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x3f000000, 0x42c80000, 0x00000001, 0x7f7fffff,
    0x7f800000, 0xff800000, 0x7fc00000, 0x7f800001, 0xffffffff, 0x3dcccccd, 0x40400000, 0x4b800000,
};
// Array lengths at the engine's limit and past it.
const uint32_t kHugeLengths[] = {268435453u, 268435454u, 2147483648u, 4000000000u, 4294967295u};

int next_id = 0;
// The slot that a valueOf or getter of the call being built may empty before
// it runs gc(): that of the call's Buffer when it has one.
int drop_slot = 0;

int drop_of(Reader &r) { return r.u8() < 0x60 ? drop_slot : -1; }

int prim_of(Reader &r, bool count) {
    int p = r.pick(kNumCommonPrims);
    while (count && !count_ok(kPrims[p])) p = (p + 1) % kNumCommonPrims;
    return p;
}

// A channel, index or count argument, or one that is ignored.
Value numeric(Reader &r, bool count = false) {
    Value v;
    uint8_t c = r.u8();
    if (c < 0xc0) {
        v.prim = prim_of(r, count);
    } else if (c < 0xd0) {
        v.prim = edge_prim(r.u8());
    } else if (c < 0xe8) {
        v.kind = Value::ValueOf;
        v.id = next_id++;
        v.prim = prim_of(r, count);
        v.drop = drop_of(r);
    } else if (c < 0xf4) {
        v.kind = Value::Object;
        v.object = r.pick(kNumObjects);
    } else {
        v.kind = Value::ThrowingValueOf;
        v.id = next_id++;
    }
    return v;
}

Resize resize_of(Reader &r) {
    Resize rz;
    rz.name = r.pick(kNumScriptNames);
    uint8_t f = r.u8();
    if (f >= 0xf0) {
        rz.huge = true;
        rz.frames = int64_t(1) << 40;
        rz.channels = 0;
    } else {
        rz.frames = f % 65;
        rz.channels = r.pick(5);
    }
    return rz;
}

Element element(Reader &r, bool getters) {
    Element e;
    int c = r.pick(getters ? 12 : 8);
    if (c < 5) {
        e.kind = Element::Prim;
        e.prim = r.pick(kNumCommonPrims);
    } else if (c == 5) {
        e.kind = Element::Hole;
    } else if (c < 8) {
        e.kind = Element::Object;
        e.object = r.pick(kNumObjects);
    } else if (c < 11) {
        e.kind = Element::Getter;
        e.prim = r.pick(kNumCommonPrims);
        e.resize = r.u8() & 1;
        if (e.resize) e.rz = resize_of(r);
        e.drop = drop_of(r);
    } else {
        e.kind = Element::Thrower;
    }
    return e;
}

void dense(Reader &r, Value &v, uint32_t n, bool getters) {
    v.length = n;
    v.literal = true;
    for (uint32_t i = 0; i < n; ++i) {
        Element e = element(r, getters);
        if (e.kind != Element::Hole) v.elements[i] = e;
    }
}

// A long dense array: a pattern of a few prims over kLongLengths, with a
// few elements of any kind (holes, getters, throwers) at the ends and at
// the block edges.
void long_dense(Reader &r, Value &v) {
    v.length = kLongLengths[r.pick(sizeof kLongLengths / sizeof kLongLengths[0])];
    v.literal = false;
    for (int i = 1 + r.pick(3); i > 0; --i) v.pattern.push_back(r.pick(kNumCommonPrims));
    const uint32_t at[] = {0, 1, v.length - 1, v.length - 2, 4095, 4096, 65535, 65536};
    for (int i = r.pick(4); i > 0; --i) {
        uint8_t c = r.u8();
        uint32_t where = c < 0xc0 ? at[c % 8] : uint32_t(r.u8()) * 257 % v.length;
        if (where < v.length) v.elements[where] = element(r, true);
    }
}

void sparse(Reader &r, Value &v, uint32_t length, uint32_t span) {
    v.length = length;
    v.literal = false;
    int n = r.pick(5);
    for (int i = 0; i < n; ++i) {
        uint32_t at = r.u8() % span;
        Element e = element(r, true);
        if (e.kind != Element::Hole) v.elements[at] = e;
    }
}

// The value of poke.
Value sample_value(Reader &r) {
    Value v;
    switch (r.pick(13)) {
        case 0:
        case 1:
        case 2:
            v.prim = r.pick(kNumCommonPrims);
            break;
        case 3:
            v.kind = Value::Object;
            v.object = r.pick(kNumObjects);
            break;
        case 4:
            v.kind = Value::ValueOf;
            v.id = next_id++;
            v.prim = r.pick(kNumCommonPrims);
            v.drop = drop_of(r);
            break;
        case 5:
        case 6: {
            v.kind = Value::Array;
            uint8_t n = r.u8();
            if (n >= 0xe0)
                long_dense(r, v);
            else
                dense(r, v, n % 9, false);
            break;
        }
        case 7:
            v.kind = Value::Array;
            sparse(r, v, 1 + r.pick(70), 70);
            break;
        case 8:
        case 9: {
            v.kind = Value::Array;
            uint8_t n = r.u8();
            if (n >= 0xe0)
                long_dense(r, v);
            else
                dense(r, v, 1 + n % 8, true);
            break;
        }
        case 10:
            v.kind = Value::Proxy;
            dense(r, v, r.pick(6), r.u8() & 1);
            break;
        case 11:
        case 12: {
            v.kind = Value::Array;
            uint32_t length = kHugeLengths[r.pick(5)];
            sparse(r, v, length, 80);
            // At the limit every element is read, one engine call each when
            // the fast reader does not apply: minutes for the holes of 2^28,
            // so an element among the first throws and ends the reads.
            if (length <= kDenseLimit) {
                bool throws = false;
                for (auto &[at, e] : v.elements) throws |= e.kind == Element::Thrower;
                if (!throws) v.elements[r.u8() % 80].kind = Element::Thrower;
            }
            break;
        }
    }
    // Elements past the length would lengthen the array.
    for (auto it = v.elements.begin(); it != v.elements.end();)
        it = it->first < v.length ? std::next(it) : v.elements.erase(it);
    return v;
}

// An argument of send after the message: often a file of the directory.
Value send_arg(Reader &r) {
    Value v;
    uint8_t c = r.u8();
    if (c < 0x40) {
        v.prim = path_prim(c % kNumPaths);
    } else if (c < 0xd0) {
        v.prim = r.pick(kNumCommonPrims);
    } else if (c < 0xe0) {
        v.prim = edge_prim(r.u8());
    } else if (c < 0xf0) {
        v.kind = Value::Object;
        v.object = r.pick(kNumObjects);
    } else if (c < 0xf8) {
        v.kind = Value::ValueOf;  // never called: send converts by kind
        v.id = next_id++;
        v.prim = r.pick(kNumCommonPrims);
    } else {
        v.kind = Value::Array;
        dense(r, v, r.pick(3), false);
    }
    return v;
}

const char *const kMessages[] = {"'sizeinsamps'", "'samps'", "'size'",     "'setsize'",
                                 "'clear'",       "'normalize'", "'sr'",   "'ping'",
                                 "'anything'",    "''",          "'read'", "'write'"};
constexpr int kNumMessages = sizeof kMessages / sizeof kMessages[0];

Value message_arg(Reader &r) {
    Value v;
    uint8_t c = r.u8();
    if (c < 0xc0)
        v.prim = prim_index(kMessages[c % kNumMessages]);
    else if (c < 0xf0)
        v.prim = r.pick(kNumCommonPrims);
    else {
        v.kind = Value::Object;
        v.object = r.pick(kNumObjects);
    }
    return v;
}

// ---- script text

std::string element_src(const Element &e) {
    if (e.kind == Element::Prim) return kPrims[e.prim].src;
    if (e.kind == Element::Object) return kObjects[e.object].src;
    return "0";
}

std::string accessor(uint32_t i, const Element &e) {
    std::string tag = "'g" + std::to_string(i) + "'";
    std::string body = "L.push(" + tag + "); ";
    if (e.kind == Element::Thrower) {
        body += "throw new Error(" + tag + ");";
    } else {
        if (e.resize) {
            body += std::string("new Buffer('") + kNames[e.rz.name] + "').send('sizeinsamps', " +
                    (e.rz.huge ? "1099511627776" : std::to_string(e.rz.frames)) + ", " +
                    std::to_string(e.rz.channels) + "); ";
        }
        if (e.drop >= 0) body += "o" + std::to_string(e.drop) + " = null; gc(); ";
        body += std::string("return ") + kPrims[e.prim].src + ";";
    }
    return " Object.defineProperty(t, " + std::to_string(i) + ", {get() { " + body + " }});";
}

std::string array_src(const Value &v) {
    std::string fill, accessors;
    bool plain = v.literal;
    for (auto &[i, e] : v.elements)
        if (e.kind == Element::Getter || e.kind == Element::Thrower) {
            plain = false;
            accessors += accessor(i, e);
        }
    if (v.literal) {
        std::string lit = "[";
        for (uint32_t i = 0; i < v.length; ++i) {
            auto it = v.elements.find(i);
            if (i) lit += ", ";
            if (it != v.elements.end()) lit += element_src(it->second);
        }
        // A trailing hole needs its own comma.
        if (v.length && !v.elements.count(v.length - 1)) lit += ",";
        lit += "]";
        if (plain) return lit;
        fill = "var t = " + lit + ";";
    } else if (!v.pattern.empty()) {
        fill = "var P = [";
        for (size_t i = 0; i < v.pattern.size(); ++i)
            fill += (i ? ", " : "") + std::string(kPrims[v.pattern[i]].src);
        fill += "]; var t = Array.from({length: " + std::to_string(v.length) +
                "}, (_, i) => P[i % " + std::to_string(v.pattern.size()) + "]);";
        for (auto &[i, e] : v.elements) {
            if (e.kind == Element::Prim || e.kind == Element::Object)
                fill += " t[" + std::to_string(i) + "] = " + element_src(e) + ";";
            if (e.kind == Element::Hole) fill += " delete t[" + std::to_string(i) + "];";
        }
    } else {
        fill = "var t = []; t.length = " + std::to_string(v.length) + ";";
        for (auto &[i, e] : v.elements)
            if (e.kind == Element::Prim || e.kind == Element::Object)
                fill += " t[" + std::to_string(i) + "] = " + element_src(e) + ";";
    }
    return "(function () { " + fill + accessors + " return t; })()";
}

std::string src(const Value &v) {
    std::string tag = "'v" + std::to_string(v.id) + "'";
    switch (v.kind) {
        case Value::Prim:
            return kPrims[v.prim].src;
        case Value::ValueOf: {
            std::string drop =
                v.drop >= 0 ? "o" + std::to_string(v.drop) + " = null; gc(); " : std::string();
            return "{valueOf() { L.push(" + tag + "); " + drop + "return " + kPrims[v.prim].src +
                   "; }}";
        }
        case Value::ThrowingValueOf:
            return "{valueOf() { L.push(" + tag + "); throw new Error(" + tag + "); }}";
        case Value::Object:
            return kObjects[v.object].src;
        case Value::Array:
            return array_src(v);
        case Value::Proxy:
            return "new Proxy(" + array_src(v) +
                   ", {get(o, k, r) { L.push('p' + String(k)); return Reflect.get(o, k, r); }})";
    }
    return "undefined";
}

std::string args_src(const std::vector<Value> &args) {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + src(args[i]);
    return s;
}

// ---- calls with lists of gigabytes

// A call with a count at the engine's array limit makes a 2 GiB list, and
// peek an array as long: seconds under the sanitizers, where an input takes
// milliseconds (a peek that reads; one whose lock fails, or a poke whose
// reads end at an element that throws, take a tenth of a second).  So such
// a call is made only while those calls have taken less than a second and a
// twentieth of the run, which lets an input run on its own make its calls;
// the others are left out, and the history says so.
using Clock = std::chrono::steady_clock;
const Clock::time_point run_start = Clock::now();
Clock::duration big_list_time{};
std::vector<std::string> history;  // the operations of this input so far

bool big_list_allowed() {
    if (big_list_time < std::chrono::seconds(1) + (Clock::now() - run_start) / 20) return true;
    history.push_back("(left out: a call with a list of gigabytes)");
    return false;
}

// Whether a peek or poke with these arguments may take such a list: decided
// before the model runs the call, which a call left out must not change.
bool may_take_big_list(const std::vector<Value> &args, bool poke) {
    if (args.size() < 3) return false;
    const Value &v = args[2];
    double n = 0;
    if (poke && v.kind == Value::Array) n = v.length;
    if (!poke && (v.kind == Value::Prim || v.kind == Value::ValueOf)) n = kPrims[v.prim].num;
    return std::trunc(n) * 8 >= double(int64_t(1) << 30) && std::trunc(n) <= double(kDenseLimit);
}

// ---- the directory of the read and write messages

// The fuzzer's own directory, under TMPDIR; each input starts with the junk
// file alone in it.
void make_file_dir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plenwick-fuzz.XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!mkdtemp(text.data())) {
        std::perror("plenwick fuzz: mkdtemp");
        std::exit(1);
    }
    set_file_dir(text.data());
}

// Whether an input may have left the directory otherwise; the first finds
// it as it was made.
bool files_written = true;

void reset_files() {
    if (!files_written) return;
    files_written = false;
    for (int i = 0; i < kNumPaths; ++i) unlink(file_path(i));
    FILE *f = std::fopen(file_path(kPathJunk), "w");
    if (!f || std::fputs("no audio in here\n", f) < 0 || std::fclose(f) != 0) {
        std::perror("plenwick fuzz: the junk file");
        std::exit(1);
    }
}

// ---- the run

// Collects the zone of the input's globals, fully and without shrinking: every
// Buffer that nothing reaches is finalized, and the engine keeps its memory
// for the next input instead of giving it back to the system.
void collect_zone(JSContext *cx, JS::Zone *zone) {
    JS::PrepareZoneForGC(cx, zone);
    JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
}

// gc(): a collection in the middle of a call, from a valueOf or a getter.
bool script_gc(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    collect_zone(cx, JS::GetObjectZone(&args.callee()));
    args.rval().setUndefined();
    return true;
}

std::vector<Message> delivered;

void on_message(void *receiver, vel_symbol *message, int32_t argc, const vel_atom *argv, void *) {
    Message m;
    m.receiver = "?";
    for (int i = 0; i < kNumHostNames; ++i)
        if (vhost::buffer_find(kNames[i]) == receiver) m.receiver = kNames[i];
    m.name = message->s_name;
    for (int32_t i = 0; i < argc; ++i) {
        Atom a;
        a.type = argv[i].a_type;
        if (a.type == VEL_ATOM_INT) a.i = argv[i].a_w.w_int;
        if (a.type == VEL_ATOM_FLOAT) a.f = argv[i].a_w.w_float;
        if (a.type == VEL_ATOM_SYMBOL) a.sym = argv[i].a_w.w_sym->s_name;
        m.atoms.push_back(a);
    }
    delivered.push_back(m);
}

std::string atom_text(const Atom &a) {
    if (a.type == VEL_ATOM_INT) return "int:" + std::to_string(a.i);
    if (a.type == VEL_ATOM_SYMBOL) return "sym:" + a.sym;
    char bits[32];
    std::snprintf(bits, sizeof bits, "%016" PRIx64, double_bits(a.f));
    return "float:" + shortest(a.f) + "(" + bits + ")";
}

std::string messages_text(const std::vector<Message> &ms) {
    std::string s;
    for (auto &m : ms) {
        s += "[" + m.receiver + " " + m.name;
        for (auto &a : m.atoms) s += " " + atom_text(a);
        s += "]";
    }
    return s;
}

// Whether messages_text would show the same: floats bit for bit.
bool same_messages(const std::vector<Message> &a, const std::vector<Message> &b) {
    auto same_atom = [](const Atom &x, const Atom &y) {
        if (x.type != y.type) return false;
        if (x.type == VEL_ATOM_INT) return x.i == y.i;
        if (x.type == VEL_ATOM_SYMBOL) return x.sym == y.sym;
        return double_bits(x.f) == double_bits(y.f);
    };
    if (a.size() != b.size()) return false;
    for (size_t m = 0; m < a.size(); ++m) {
        if (a[m].receiver != b[m].receiver || a[m].name != b[m].name ||
            a[m].atoms.size() != b[m].atoms.size())
            return false;
        for (size_t i = 0; i < a[m].atoms.size(); ++i)
            if (!same_atom(a[m].atoms[i], b[m].atoms[i])) return false;
    }
    return true;
}

std::string join(const std::vector<std::string> &v, const char *sep) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
    return s;
}

std::string value_bits(uint64_t raw) {
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, raw);
    return text;
}

std::string number_text(double d) {
    return "double:" + shortest(d) + "(" + value_bits(JS::CanonicalizedDoubleValue(d).asRawBits()) +
           ")";
}

std::string ret_text(const Ret &r) {
    switch (r.kind) {
        case Ret::Int:
            return "int:" + std::to_string(r.i);
        case Ret::Double:
            return number_text(r.d);
        case Ret::Null:
            return "null";
        case Ret::Object:
            return "object";
        case Ret::Array: {
            std::string s = "array[";
            if (r.sparse) {
                for (size_t k = 0; k < r.elements.size() && k < 16; ++k)
                    s += (k ? "," : "") + std::to_string(r.at[k]) + ":" +
                         number_text(r.elements[k]);
                if (r.elements.size() > 16) s += ",...";
                return s + (r.elements.empty() ? "" : ",") + "else +0; " +
                       std::to_string(r.read) + " samples read of " + std::to_string(r.length) +
                       "]";
            }
            for (size_t i = 0; i < r.elements.size(); ++i)
                s += (i ? "," : "") + number_text(r.elements[i]);
            int64_t zeros = r.length - int64_t(r.elements.size());
            if (zeros > 16) return s + (r.elements.empty() ? "" : ",") + "+0 x " +
                                   std::to_string(zeros) + "]";
            for (int64_t i = 0; i < zeros; ++i)
                s += (r.elements.empty() && i == 0 ? "" : ",") + number_text(0);
            return s + "]";
        }
    }
    return "?";
}

bool same_ret(JSContext *cx, const Ret &want, JS::HandleValue got) {
    auto same_double = [](double d, const JS::Value &v) {
        return v.isDouble() && v.asRawBits() == JS::CanonicalizedDoubleValue(d).asRawBits();
    };
    switch (want.kind) {
        case Ret::Int:
            return got.isInt32() && got.toInt32() == want.i;
        case Ret::Double:
            return same_double(want.d, got);
        case Ret::Null:
            return got.isNull();
        case Ret::Object:
        case Ret::Array: {
            if (!got.isObject()) return false;
            JS::RootedObject obj(cx, &got.toObject());
            bool is_array = false;
            if (!JS::IsArrayObject(cx, obj, &is_array)) return false;
            if (want.kind == Ret::Object) return !is_array;
            uint32_t n = 0;
            if (!is_array || !JS::GetArrayLength(cx, obj, &n) || n != want.length) return false;
            // The samples read, then +0: every element of an array of a few
            // thousand, of a longer one those just past the samples and the
            // last ones.
            JS::RootedValue e(cx);
            size_t k = 0;  // of a sparse want, the first element at i or after
            auto wanted = [&](uint32_t i) {
                if (!want.sparse) return i < want.elements.size() ? want.elements[i] : 0.0;
                while (k < want.at.size() && want.at[k] < i) ++k;
                return k < want.at.size() && want.at[k] == i ? want.elements[k] : 0.0;
            };
            auto same_at = [&](uint32_t i) {
                return JS_GetElement(cx, obj, i, &e) && same_double(wanted(i), e);
            };
            uint32_t filled = uint32_t(want.sparse ? want.read : int64_t(want.elements.size()));
            for (uint32_t i = 0; i < n; ++i) {
                if (n > kDenseSamples && i >= filled + 64 && i + 64 < n) i = n - 64;
                if (!same_at(i)) return false;
            }
            return true;
        }
    }
    return false;
}

// What a call returned, for a report; an array of millions only by length.
std::string result_text(JSContext *cx, JS::HandleValue v) {
    if (v.isObject()) {
        JS::RootedObject obj(cx, &v.toObject());
        bool is_array = false;
        uint32_t n = 0;
        if (JS::IsArrayObject(cx, obj, &is_array) && is_array && JS::GetArrayLength(cx, obj, &n) &&
            n > kDenseSamples)
            return "an array of " + std::to_string(n) + " elements";
    }
    return describe_value(cx, v, true);
}

[[noreturn]] void differ(const std::string &what, const std::string &model,
                         const std::string &got) {
    std::fprintf(stderr, "\n==== plenwick fuzz: the module and the model differ in %s\n",
                 what.c_str());
    std::fprintf(stderr, "operations of this input:\n");
    for (auto &h : history) std::fprintf(stderr, "  %s\n", h.c_str());
    std::fprintf(stderr, "model:  %s\nmodule: %s\n", model.c_str(), got.c_str());
    std::fflush(stderr);
    // Not abort(): the engine's library replaces it with a write to null.
    std::raise(SIGABRT);
    std::_Exit(134);
}

const char *outcome_text(int o) {
    return o == Effects::Completed ? "completed" : o == Effects::Stopped ? "stopped" : "threw";
}

class Run {
  public:
    explicit Run(JSContext *cx) : cx_(cx) {}

    void host_event(Reader &r, int op);
    void script_op(Reader &r, int op);
    void check_buffers();
    void finish();
    // Whether a file was written.
    bool wrote_files() const {
        return model_.files.size() != 1 || model_.files.begin()->second.audio;
    }

  private:
    // The host events.
    void make_buffer(Reader &r, const std::string &name);
    void resize_buffer(Reader &r, const std::string &name, vel_buffer *b);
    void rename_buffer(Reader &r, const std::string &name, vel_buffer *b);
    void free_buffer(const std::string &name, vel_buffer *b);
    void set_lock(Reader &r, const std::string &name, vel_buffer *b);
    void set_samples(Reader &r, const std::string &name, vel_buffer *b);
    // The script calls.
    void construct(Reader &r);
    void peek(Reader &r);
    void poke(Reader &r);
    void size_query(Reader &r);
    void send(Reader &r);
    void drop(Reader &r);
    bool sendable(const Target &t, const std::vector<Value> &args) const;

    Target target(Reader &r, std::string &prefix, const char *method, bool *unset);
    void execute(const std::string &code, Effects &want, std::function<void()> after = nullptr);
    std::string take_log();

    JSContext *cx_;
    Model model_;
    std::optional<std::string> slots_[kSlots];
};

Target Run::target(Reader &r, std::string &call, const char *method, bool *unset) {
    int t = r.pick(2 * kSlots + 2);
    *unset = false;
    drop_slot = t % kSlots;
    if (t < 2 * kSlots) {
        // A Buffer's own method, or that of the other global's Buffer called
        // on it.
        int slot = t % kSlots;
        std::string o = "o" + std::to_string(slot);
        call = t < kSlots ? o + "." + method + "("
                          : std::string("G1.Buffer.prototype.") + method + ".call(" + o + ", ";
        if (!slots_[slot]) {
            // null.peek throws; peek.call(null) sees the global object.
            *unset = t < kSlots;
            return Target{};
        }
        return Target{true, *slots_[slot]};
    }
    t -= kSlots;
    if (t == kSlots)
        call = std::string("Buffer.prototype.") + method + "(";
    else
        call = std::string("Buffer.prototype.") + method + ".call({}" + ", ";
    return Target{};
}

// The frames of a buffer made or resized to that many channels: now and
// then huge ones for no channels, long ones for a mono buffer made, and big
// ones (up to 65,536 samples) for long dense arrays to write whole.
int64_t frames_of(Reader &r, int64_t channels, bool make) {
    uint8_t f = r.u8();
    if (channels == 0 && f >= 0xc0) return kHugeFrames[f % 4];
    if (make && channels == 1 && f >= 0xd0) return kLongFrames[f % 2];
    if (channels > 0 && f >= 0xb0 && f < 0xc0) return kBigSamples[f % 4] / channels;
    return int64_t(f % 65);
}

void Run::host_event(Reader &r, int op) {
    std::string name = kNames[r.pick(kNumHostNames)];
    vel_buffer *b = vhost::buffer_find(name.c_str());
    switch (op) {
        case 0: make_buffer(r, name); break;
        case 1: resize_buffer(r, name, b); break;
        case 2: rename_buffer(r, name, b); break;
        case 3: free_buffer(name, b); break;
        case 4: set_lock(r, name, b); break;
        case 5: set_samples(r, name, b); break;
    }
    check_buffers();
}

void Run::make_buffer(Reader &r, const std::string &name) {
    int64_t channels = r.pick(5), frames = frames_of(r, channels, true);
    uint8_t c = r.u8();
    double rate = c >= 0xf0 ? kInexactRates[c % 5] : kRates[c % 8];
    char text[160];
    std::snprintf(text, sizeof text, "host: make '%s' %" PRId64 " x %" PRId64 " at %s",
                  name.c_str(), channels, frames, shortest(rate).c_str());
    history.push_back(text);
    bool made = vhost::buffer_new(name.c_str(), channels, frames, rate) != nullptr;
    if (made != model_.make(name, channels, frames, rate))
        differ("whether a buffer is made", model_.buffers.count(name) ? "made" : "not made",
               made ? "made" : "not made");
}

void Run::resize_buffer(Reader &r, const std::string &name, vel_buffer *b) {
    int64_t channels = r.pick(5), frames = frames_of(r, channels, false);
    char text[160];
    std::snprintf(text, sizeof text, "host: resize '%s' to %" PRId64 " x %" PRId64, name.c_str(),
                  channels, frames);
    history.push_back(text);
    if (!b) return;
    bool done = vhost::buffer_resize(b, frames, channels);
    if (done != model_.resize(name, frames, channels))
        differ("whether a resize succeeds", done ? "no" : "yes", done ? "yes" : "no");
}

void Run::rename_buffer(Reader &r, const std::string &name, vel_buffer *b) {
    std::string to = kNames[r.pick(kNumHostNames)];
    history.push_back("host: rename '" + name + "' to '" + to + "'");
    if (!b) return;
    bool done = vhost::buffer_rename(b, to.c_str());
    if (done != model_.rename(name, to))
        differ("whether a rename succeeds", done ? "no" : "yes", done ? "yes" : "no");
}

void Run::free_buffer(const std::string &name, vel_buffer *b) {
    history.push_back("host: free '" + name + "'");
    if (!b) return;
    vhost::buffer_free(b);
    model_.free(name);
}

void Run::set_lock(Reader &r, const std::string &name, vel_buffer *b) {
    bool fails = r.u8() & 1;
    history.push_back("host: lock of '" + name + "' " + (fails ? "fails" : "works"));
    if (!b) return;
    vhost::buffer_set_lock_fails(b, fails);
    model_.buffers.at(name).lock_fails = fails;
}

// Up to 7 samples of chosen bits from a position: of a long buffer, around
// one of its 32-bit edges.
void Run::set_samples(Reader &r, const std::string &name, vel_buffer *b) {
    int start = r.u8(), n = r.pick(8);
    std::string what = "host: set samples of '" + name + "' from " + std::to_string(start) + ":";
    std::vector<uint32_t> values;
    for (int i = 0; i < n; ++i) {
        values.push_back(kSampleBits[r.pick(16)]);
        what += " " + value_bits(values.back()).substr(8);
    }
    history.push_back(what);
    if (!b) return;
    Buf &m = model_.buffers.at(name);
    if (m.samples.size() == 0) return;
    float *data = vhost::buffer_data(b);
    int64_t base = m.samples.sparse() ? kLongPositions[start % 4] + start / 4 % 4 : start;
    for (int i = 0; i < n; ++i) {
        int64_t at = (base + i) % m.samples.size();
        float f = from_bits(values[i]);
        data[at] = f;
        m.samples.set(at, f);
    }
}

// The tags that valueOf, getters and traps pushed onto L, emptied.
std::string Run::take_log() {
    JS::RootedObject global(cx_, JS::CurrentGlobalOrNull(cx_));
    JS::RootedValue list(cx_), tag(cx_);
    uint32_t n = 0;
    if (!JS_GetProperty(cx_, global, "L", &list) || !list.isObject()) return "(no log)";
    JS::RootedObject array(cx_, &list.toObject());
    if (!JS::GetArrayLength(cx_, array, &n)) return "(no log)";
    std::string text;
    for (uint32_t i = 0; i < n; ++i) {
        if (!JS_GetElement(cx_, array, i, &tag) || !tag.isString()) return "(no log)";
        JS::RootedString s(cx_, tag.toString());
        JS::UniqueChars t = JS_EncodeStringToUTF8(cx_, s);
        text += (i ? " " : "") + std::string(t ? t.get() : "");
    }
    if (!JS::SetArrayLength(cx_, array, 0)) return "(no log)";
    return text;
}

void Run::execute(const std::string &code, Effects &want, std::function<void()> after) {
    history.push_back(code);
    vhost::console_clear();
    delivered.clear();
    int64_t blocks = vhost::live_blocks();
    vhost::trace_enable(true);
    JS::RootedValue result(cx_);
    Clock::time_point started = Clock::now();
    vembed::Outcome o = engine->run_cached(code, "fuzz.js", &result);
    if (want.big_list) big_list_time += Clock::now() - started;
    std::vector<std::string> trace = vhost::trace_take();
    vhost::trace_enable(false);
    std::vector<std::string> lines = vhost::console_lines();
    vhost::console_clear();
    int got_outcome = o.kind == vembed::Outcome::Completed ? Effects::Completed
                      : o.kind == vembed::Outcome::Stopped ? Effects::Stopped
                                                           : Effects::Threw;
    if (got_outcome != want.outcome)
        differ("the outcome", outcome_text(want.outcome),
               std::string(outcome_text(got_outcome)) + " " + o.message);
    if (want.outcome == Effects::Completed && !same_ret(cx_, want.ret, result))
        differ("the result", ret_text(want.ret), result_text(cx_, result));
    if (after) after();
    for (int slot : want.drops) slots_[slot].reset();

    std::string got_log = take_log();
    if (got_log != join(want.log, " "))
        differ("the log of conversions and reads", join(want.log, " "), got_log);
    if (lines != want.lines)
        differ("the console lines", join(want.lines, " | "), join(lines, " | "));
    if (!same_messages(delivered, want.messages))
        differ("the messages delivered", messages_text(want.messages), messages_text(delivered));
    // Call by call, in order; the collector's and the notices' calls are
    // left out (their number depends on when the collector ran).
    auto counted = [](const std::string &t) {
        return t != "object_free" && t != "buffer_ref_notify";
    };
    auto next = want.trace.begin();
    bool same_calls = true;
    for (auto &t : trace) {
        if (!counted(t)) continue;
        if (next == want.trace.end() || *next != t) {
            same_calls = false;
            break;
        }
        ++next;
    }
    if (!same_calls || next != want.trace.end()) {
        std::vector<std::string> calls;
        for (auto &t : trace)
            if (counted(t)) calls.push_back(t);
        differ("the host calls", join(want.trace, ", "), join(calls, ", "));
    }
    if (vhost::live_blocks() != blocks)
        differ("the host memory blocks after the call", std::to_string(blocks),
               std::to_string(vhost::live_blocks()));
    check_buffers();
}

void Run::script_op(Reader &r, int op) {
    switch (op) {
        case 0: construct(r); return;
        case 1: peek(r); return;
        case 2: poke(r); return;
        case 3: size_query(r); return;  // channelcount, framecount, length
        case 4: send(r); return;
        case 5: drop(r); return;  // drop a Buffer and collect
    }
}

// oN = a Buffer of a name, or of arguments of another count or kind, made
// with or without new, by this global's Buffer or by G1's.
void Run::construct(Reader &r) {
    Effects want;
    int slot = r.pick(kSlots), form = r.pick(12), other = form >= 6;
    form %= 6;
    Value name;
    name.prim = prim_index((std::string("'") + kNames[r.pick(kNumScriptNames)] + "'").c_str());
    std::vector<Value> args;
    std::string how = other ? "new G1.Buffer(" : "new Buffer(";
    if (form == 1) how = other ? "G1.Buffer(" : "Buffer(";
    if (form < 2) args = {name};
    if (form == 3) args = {name, name};
    if (form == 4) args = {numeric(r)};
    if (form == 5) args = {sample_value(r)};
    model_.construct(int(args.size()), args.empty() ? nullptr : &args[0], want);
    std::string code = "o" + std::to_string(slot) + " = " + how + args_src(args) + ")";
    execute(code, want, [&] {
        if (want.outcome == Effects::Completed) slots_[slot] = kPrims[args[0].prim].text;
    });
}

void Run::peek(Reader &r) {
    static const int kPeekArgs[] = {2, 3, 3, 3, 1, 0, 4, 2};
    Effects want;
    std::string call;
    bool unset = false;
    Target t = target(r, call, "peek", &unset);
    int n = kPeekArgs[r.pick(8)];
    std::vector<Value> args;
    for (int i = 0; i < n; ++i) args.push_back(numeric(r, i == 2));
    if (may_take_big_list(args, false) && !big_list_allowed()) return;
    if (unset)
        want.outcome = Effects::Threw;
    else
        model_.peek(t, args, want);
    execute(call + args_src(args) + ")", want);
}

void Run::poke(Reader &r) {
    static const int kPokeArgs[] = {3, 3, 3, 3, 3, 3, 2, 4};
    Effects want;
    std::string call;
    bool unset = false;
    Target t = target(r, call, "poke", &unset);
    int n = kPokeArgs[r.pick(8)];
    std::vector<Value> args;
    for (int i = 0; i < n; ++i) args.push_back(i == 2 ? sample_value(r) : numeric(r));
    if (may_take_big_list(args, true) && !big_list_allowed()) return;
    if (unset)
        want.outcome = Effects::Threw;
    else
        model_.poke(t, args, want);
    if (want.too_long) return;
    execute(call + args_src(args) + ")", want);
}

// Arguments are not looked at.
void Run::size_query(Reader &r) {
    static const char *const kSize[] = {"channelcount", "framecount", "length"};
    Effects want;
    std::string call;
    bool unset = false;
    int which = r.pick(3);
    Target t = target(r, call, kSize[which], &unset);
    std::vector<Value> args;
    for (int i = r.pick(3); i > 0; --i) args.push_back(numeric(r));
    if (unset)
        want.outcome = Effects::Threw;
    else
        model_.size(t, which, want);
    execute(call + args_src(args) + ")", want);
}

void Run::send(Reader &r) {
    Effects want;
    std::string call;
    bool unset = false;
    Target t = target(r, call, "send", &unset);
    std::vector<Value> args;
    int n = r.pick(6);
    for (int i = 0; i < n; ++i) args.push_back(i == 0 ? message_arg(r) : send_arg(r));
    if (unset) {
        want.outcome = Effects::Threw;
    } else {
        if (!sendable(t, args)) return;
        model_.send(t, args, want);
    }
    execute(call + args_src(args) + ")", want);
}

// Whether a message to t's buffer is cheap and stays in the fuzzer's
// directory: no buffer of many samples made, no pass over every sample of a
// long buffer, no file elsewhere read or written.
bool Run::sendable(const Target &t, const std::vector<Value> &args) const {
    if (!t.buffer || args.empty() || args[0].kind != Value::Prim ||
        kPrims[args[0].prim].kind != 's')
        return true;
    std::vector<Atom> atoms;
    for (size_t i = 1; i < args.size(); ++i) atoms.push_back(Model::atom_of(args[i]));
    auto resized = model_.resized_by(t.name, kPrims[args[0].prim].text, atoms);
    // (One too large for the host to hold is refused without an
    // allocation, and is sent.)
    uint64_t samples = 0;
    if (resized &&
        !__builtin_mul_overflow(uint64_t(resized->first), uint64_t(resized->second), &samples) &&
        samples > uint64_t(kMaxSamples) && samples < UINT64_MAX / sizeof(float))
        return false;
    std::string m = kPrims[args[0].prim].text;
    auto it = model_.buffers.find(t.name);
    if (it != model_.buffers.end() && it->second.samples.sparse() &&
        (m == "clear" || m == "normalize" || m == "write"))
        return false;
    if ((m == "read" || m == "write") && atoms.size() == 1 && atoms[0].type == VEL_ATOM_SYMBOL &&
        !is_file_path(atoms[0].sym))
        return false;
    return true;
}

void Run::drop(Reader &r) {
    Effects want;
    int slot = r.pick(kSlots);
    slots_[slot].reset();
    want.ret.kind = Ret::Null;
    execute("o" + std::to_string(slot) + " = null", want);
    engine->drop_pending();
    collect_zone(cx_, js::GetContextZone(cx_));
}

void Run::check_buffers() {
    for (int i = 0; i < kNumHostNames; ++i) {
        const char *name = kNames[i];
        vel_buffer *b = vhost::buffer_find(name);
        auto it = model_.buffers.find(name);
        if (!b != (it == model_.buffers.end()))
            differ(std::string("whether buffer '") + name + "' exists", b ? "no" : "yes",
                   b ? "yes" : "no");
        if (!b) continue;
        const Buf &m = it->second;
        if (m.channels != vhost::buffer_channels(b) || m.frames != vhost::buffer_frames(b) ||
            double_bits(m.rate) != double_bits(vhost::buffer_rate(b)) ||
            m.changes != vhost::buffer_change_count(b)) {
            char want[160], got[160];
            std::snprintf(want, sizeof want, "%" PRId64 " x %" PRId64 " at %s, %" PRId64 " changes",
                          m.channels, m.frames, shortest(m.rate).c_str(), m.changes);
            std::snprintf(got, sizeof got, "%" PRId64 " x %" PRId64 " at %s, %" PRId64 " changes",
                          vhost::buffer_channels(b), vhost::buffer_frames(b),
                          shortest(vhost::buffer_rate(b)).c_str(), vhost::buffer_change_count(b));
            differ(std::string("buffer '") + name + "'", want, got);
        }
        if (vhost::buffer_lock_users(b) != 0)
            differ(std::string("the lock users of buffer '") + name + "'", "0",
                   std::to_string(vhost::buffer_lock_users(b)));
        const float *s = vhost::buffer_data(b);
        // Bit for bit, NaNs too: a sample nothing wrote keeps its bits, and
        // one written from a number is that number rounded to single
        // precision.
        auto compare = [&](int64_t p) {
            float w = m.samples.get(p);
            if (bits(w) == bits(s[p])) return;
            differ(std::string("sample ") + std::to_string(p) + " of buffer '" + name + "'",
                   shortest(w) + " (" + value_bits(bits(w)).substr(8) + ")",
                   shortest(s[p]) + " (" + value_bits(bits(s[p])).substr(8) + ")");
        };
        if (const float *dense = m.samples.dense()) {
            // Equal bytes are equal bits; only a difference is looked for.
            if (m.samples.size() > 0 &&
                std::memcmp(dense, s, size_t(m.samples.size()) * sizeof(float)) != 0)
                for (int64_t p = 0; p < m.samples.size(); ++p) compare(p);
        } else {
            for (int64_t p : m.samples.positions()) compare(p);
        }
    }
}

void Run::finish() {
    for (int i = 0; i < kNumHostNames; ++i)
        if (vel_buffer *b = vhost::buffer_find(kNames[i])) vhost::buffer_free(b);
}

// The host ends the process on a protocol error, past libFuzzer: each input
// is kept in PLENWICK_FUZZ_LAST_INPUT, where the runner can find it.  The
// file stays open and is written over in place, its length set only when
// it changes: truncated to nothing and written again, it would be written
// out by the file system for every input.
void keep_last_input(const uint8_t *data, size_t size) {
    static const int fd = [] {
        const char *last = std::getenv("PLENWICK_FUZZ_LAST_INPUT");
        return last && *last ? open(last, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    }();
    static off_t kept = 0;
    if (fd < 0) return;
    if (pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
    if (static_cast<off_t>(size) != kept && ftruncate(fd, static_cast<off_t>(size)) == 0)
        kept = static_cast<off_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Each input ends in a collection, and a collector with helper threads
    // hands them its tasks: for heaps this small, waking a thread and
    // waiting for it costs more than the task.  Without them it does the
    // work itself.
    vembed::EngineOptions options;
    options.no_helper_threads = true;
    engine = new vembed::Engine(options);
    if (!engine->ok()) {
        std::fprintf(stderr, "plenwick fuzz: the engine did not start\n");
        std::exit(1);
    }
    module_ = new vembed::Module(PLENWICK_MODULE_PATH);
    if (!module_->ok()) {
        std::fprintf(stderr, "plenwick fuzz: %s\n", module_->error().c_str());
        std::exit(1);
    }
    vhost::console_set_echo(false);
    vhost::set_message_listener(on_message, nullptr);
    // (Also what makes this program load the file library, whose loading
    // gives the messages "read" and "write" their files.)
    vhost::set_file_progress_listener(nullptr, nullptr);
    make_file_dir();
    // The engine shuts down before the process ends, or its own static
    // objects find themselves still in use.
    std::atexit([] {
        delete engine;
        engine = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(file_dir(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    keep_last_input(data, size);
    JSContext *cx = engine->cx();
    history.clear();
    next_id = 0;
    reset_files();
    int64_t blocks = vhost::live_blocks();
    JS::Zone *zone = nullptr;
    {
        // Two globals with Buffer installed, in one new zone and compartment:
        // the first runs the script, the second is its G1.
        JS::RootedObject global(cx, vembed::new_global(cx));
        if (!global) std::abort();
        zone = JS::GetObjectZone(global);
        JS::RealmOptions options;
        options.creationOptions().setExistingCompartment(global);
        JS::RootedObject other(cx, vembed::new_global(cx, options));
        if (!other) std::abort();
        {
            JSAutoRealm realm(cx, other);
            if (!module_->install(cx, other)) std::abort();
        }
        JSAutoRealm realm(cx, global);
        if (!module_->install(cx, global)) std::abort();
        JS::RootedString dir(cx, JS_NewStringCopyZ(cx, file_dir().c_str()));
        if (!dir || !JS_DefineProperty(cx, global, "D", dir, 0) ||
            !JS_DefineProperty(cx, global, "G1", other, 0) ||
            !JS_DefineFunction(cx, global, "gc", script_gc, 0, 0))
            std::abort();
        JS::RootedValue ignored(cx);
        engine->run_cached("var L = [], o0, o1, o2, o3, o4, o5;", "setup.js", &ignored);
        Run run(cx);
        Reader r(data, size);
        for (int ops = 0; ops < kMaxOps && !r.done(); ++ops) {
            // Host events, then construct, peek, poke, the size queries,
            // send and drop, weighted.
            static const int kScriptOps[] = {0, 0, 1, 1, 2, 2, 2, 3, 4, 5};
            int op = r.pick(16);
            if (op < 6)
                run.host_event(r, op);
            else
                run.script_op(r, kScriptOps[op - 6]);
        }
        run.finish();
        files_written = run.wrote_files();
    }
    // PLENWICK_FUZZ_SHOW=1: the operations of each input, as a failure shows them.
    if (const char *show = std::getenv("PLENWICK_FUZZ_SHOW"); show && *show == '1')
        for (auto &h : history) std::fprintf(stderr, "  %s\n", h.c_str());
    engine->drop_pending();
    collect_zone(cx, zone);
    // What no collection waited for (freeing, decommitting, source
    // compression) waits for a helper thread; run on one of each input, it
    // would cost another handoff, and never run, the process would grow.
    static int inputs = 0;
    if (++inputs % 64 == 0) engine->run_background_work();
    if (vhost::live_objects("plenwick") != 0 || vhost::live_buffer_refs() != 0)
        differ("what is left after the collection", "no companion, no reference",
               std::to_string(vhost::live_objects("plenwick")) + " companions, " +
                   std::to_string(vhost::live_buffer_refs()) + " references");
    if (vhost::live_blocks() != blocks)
        differ("the host memory blocks after the input", std::to_string(blocks),
               std::to_string(vhost::live_blocks()));
    return 0;
}
