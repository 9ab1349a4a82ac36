// velmor-bench: what peek and poke cost, as ratios against floors measured in
// the same process and run.  These machines are shared and noisy, so no
// absolute time means anything from one run to the next; a ratio against a
// floor timed right beside it does.
//
// Floors: a class of the benchmark's own whose natives do nothing (F0,
// returning undefined), return a double that the loop uses (F1), or make
// exactly the host and engine calls that a bulk peek must make (the sequence
// floor); pure-JS loops over Float32Arrays of the same interleaved 2-channel
// layout; and a C++ strided float-to-double copy.  A floor is called the way
// its measured call is: the loops of a pair are made from one text, with the
// receiver in a local, so only the receiver and the method differ.  Both are
// first warmed until successive repetitions agree (the engine keeps
// optimising bulk work for a while), then interleaved several times; the
// median of the per-repetition ratios is reported with their spread.  Loops
// run with the engine's default JIT settings; the realm keeps its JIT code
// across collections, and no collection is forced right before a timed run
// (freed memory would be decommitted and faulted back in during it).
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Array.h>
#include <jsapi.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "embed.h"
#include "velmor_host.h"

namespace {

struct Settings {
    bool quick = false;
    bool json = false;
    std::string module = PLENWICK_MODULE_PATH;
};

double now_ns() {
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The benchmark's own natives: the floors F0 and F1, a clock, and the C++
// copy floor.
bool floor_f0(JSContext *, unsigned argc, JS::Value *vp) {
    JS::CallArgsFromVp(argc, vp).rval().setUndefined();
    return true;
}

bool floor_f1(JSContext *, unsigned argc, JS::Value *vp) {
    JS::CallArgsFromVp(argc, vp).rval().setDouble(0.5);
    return true;
}

bool global_now(JSContext *, unsigned argc, JS::Value *vp) {
    JS::CallArgsFromVp(argc, vp).rval().setDouble(now_ns());
    return true;
}

// The strided float-to-double copy of `count` samples of one channel of a
// 2-channel interleaved block, per sample in nanoseconds.
__attribute__((noinline)) void strided_copy(const float *from, double *to, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i] = from[2 * i];
}

bool global_c_copy(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t count = 0, reps = 0;
    if (!JS::ToInt32(cx, args.get(0), &count) || !JS::ToInt32(cx, args.get(1), &reps))
        return false;
    std::vector<float> from(2 * size_t(count), 0.25f);
    std::vector<double> to(static_cast<size_t>(count));
    double t0 = now_ns();
    for (int32_t r = 0; r < reps; ++r) {
        strided_copy(from.data(), to.data(), size_t(count));
        asm volatile("" : : "r"(to.data()) : "memory");
    }
    args.rval().setDouble((now_ns() - t0) / (double(count) * reps));
    return true;
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool global_rss(JSContext *, unsigned argc, JS::Value *vp) {
    JS::CallArgsFromVp(argc, vp).rval().setDouble(double(resident_kib()));
    return true;
}

// The reference the sequence floor reads through, made for an owner of the
// benchmark's own, as the module's companion makes its own.
vel_bufref *sequence_ref = nullptr;

// f.sequence(channel, index, count): the host and engine calls of a bulk peek
// of channel 1 from frame 0 and nothing else: the list from the host, the
// lock, the sizes, a plain fill and the array made from the list.
bool floor_sequence(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    double wanted = 0;
    if (!JS::ToNumber(cx, args.get(2), &wanted)) return false;
    auto count = static_cast<int64_t>(wanted);
    args.rval().setInt32(0);
    if (!buffer_ref_exists(sequence_ref)) return true;
    auto *slots =
        static_cast<JS::Value *>(sysmem_newptrclear(count * int64_t{sizeof(JS::Value)}));
    vel_buffer *b = buffer_ref_getobject(sequence_ref);
    if (float *samples = buffer_locksamples(b)) {
        // The fill is the C copy floor's own loop, for the 2 channels of the
        // buffer it reads (whose samples are never NaN, so every double is a
        // number value as it stands).
        if (buffer_getchannelcount(b) == 2)
            strided_copy(samples, reinterpret_cast<double *>(slots),
                         size_t(std::min(count, buffer_getframecount(b))));
        if (JSObject *array = JS::NewArrayObject(
                cx, JS::HandleValueArray::fromMarkedLocation(size_t(count), slots)))
            args.rval().setObject(*array);
        buffer_unlocksamples(b);
    }
    sysmem_freeptr(slots);
    return true;
}

const JSClass floor_class = {"Floor", 0, nullptr, nullptr, nullptr, nullptr};

bool floor_construct(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject *obj = JS_NewObjectForConstructor(cx, &floor_class, args);
    if (!obj) return false;
    args.rval().setObject(*obj);
    return true;
}

const JSFunctionSpec floor_methods[] = {
    JS_FN("f0", floor_f0, 3, 0),
    JS_FN("f1", floor_f1, 2, 0),
    JS_FN("sequence", floor_sequence, 3, 0),
    JS_FS_END,
};

const JSFunctionSpec bench_globals[] = {
    JS_FN("now", global_now, 0, 0),
    JS_FN("cCopy", global_c_copy, 2, 0),
    JS_FN("rssKiB", global_rss, 0, 0),
    JS_FS_END,
};

// The timed loops, one function each so that every call site stays
// monomorphic.  Each gives nanoseconds per call or per sample.  A measured
// loop and its floor are made from one text by `pair`, the receiver read into
// a local.  A buffer "bench" of 2 channels and 2^24 frames, "large" of 10^8
// frames, "small" of 1 frame and "tiny" of 16 exist before this runs.
const char kLoops[] = R"JS(
var b = new Buffer('bench'), large = new Buffer('large'), small = new Buffer('small');
var tiny = new Buffer('tiny');
var fl = new Floor();
var sink = 0;
var MAX = 1048576;
var f32 = new Float32Array(2 * MAX);
for (var i = 0; i < f32.length; i++) f32[i] = (i % 97) / 97;
// Where a typed array lies changes what writing it costs; the write floor is
// the fastest over several.
var targets = [];
for (var k = 0; k < 8; k++) targets.push(new Float32Array(2 * 65536));
var dense = {};
function denseArray(n) {
  if (!dense[n]) { var a = []; for (var i = 0; i < n; i++) a.push(0.25 + i * 1e-7); dense[n] = a; }
  return dense[n];
}
function loop(params, receiver, body) {
  return new Function(params, 'var o = ' + receiver + ';\n' + body);
}

var singleRead = 'var s = 0, t = now(); for (var i = 0; i < n; i++) s += o.CALL(1, i & 1023); ' +
                 't = now() - t; sink += s; return t / n;';
var singleWrite = 'var t = now(); for (var i = 0; i < n; i++) o.CALL(1, i & 1023, 0.25); ' +
                  'return (now() - t) / n;';
var bulkRead = 'var a, t = now(); for (var r = 0; r < reps; r++) a = o.CALL(1, 0, count); ' +
               't = now() - t; sink += a.length; return t / (count * reps);';
var peekSingle = loop('n', 'b', singleRead.replace('CALL', 'peek'));
var floorF1 = loop('n', 'fl', singleRead.replace('CALL', 'f1'));
var pokeSingle = loop('n', 'b', singleWrite.replace('CALL', 'poke'));
var floorF0 = loop('n', 'fl', singleWrite.replace('CALL', 'f0'));
var peekBulk = loop('count, reps', 'b', bulkRead.replace('CALL', 'peek'));
var sequenceFloor = loop('count, reps', 'fl', bulkRead.replace('CALL', 'sequence'));

function jsNewArray(count, reps) {
  var a, t = now();
  for (var r = 0; r < reps; r++) { a = new Array(count); for (var j = 0; j < count; j++) a[j] = f32[2 * j]; }
  t = now() - t; sink += a.length; return t / (count * reps);
}
function pokeBulk(count, reps) { var o = b, a = denseArray(count), t = now(); for (var r = 0; r < reps; r++) o.poke(1, 0, a); return (now() - t) / (count * reps); }
function jsTypedWrite(count, reps, which) {
  var a = denseArray(count), f = targets[which], t = now();
  for (var r = 0; r < reps; r++) for (var j = 0; j < count; j++) f[2 * j] = a[j];
  return (now() - t) / (count * reps);
}
var peek4Large = loop('n', 'large', 'var a, t = now(); for (var i = 0; i < n; i++) a = o.peek(1, 0, 4); t = now() - t; sink += a.length; return t / n;');
var peek4Small = loop('n', 'small', 'var a, t = now(); for (var i = 0; i < n; i++) a = o.peek(1, 0, 4); t = now() - t; sink += a.length; return t / n;');

// peek of `count` samples, each call timed alone, after `mix` calls of 256
// samples before each: what a block of one size costs among blocks of another.
function peekAfterMix(count, reps, mix) {
  var o = b, a, total = 0;
  for (var r = 0; r < reps; r++) {
    for (var m = 0; m < mix; m++) a = o.peek(1, 0, 256);
    var t = now(); a = o.peek(1, 0, count); total += now() - t;
  }
  sink += a.length; return total / (count * reps);
}

// The longest single bulk call: it bounds how long the sample lock was held.
function longestBulkCall(count, reps) {
  var a = denseArray(count), longest = 0;
  for (var r = 0; r < reps; r++) {
    var t = now(); b.peek(1, 0, count); t = now() - t; if (t > longest) longest = t;
    t = now(); b.poke(1, 0, a); t = now() - t; if (t > longest) longest = t;
  }
  return longest;
}

// Resident memory after `total` calls of f versus after the first `first`,
// in percent.
function growth(f, first, total) {
  for (var i = 0; i < first; i++) f(i);
  var before = rssKiB();
  for (var i = first; i < total; i++) f(i);
  return (rssKiB() - before) / before * 100;
}
var a16 = denseArray(16);
var growthCases = {
  peek: function (i) { sink += b.peek(1, i & 1023); },
  peek_bulk: function (i) { sink += b.peek(1, i & 1023, 16).length; },
  poke: function (i) { b.poke(1, i & 1023, 0.25); },
  poke_bulk: function (i) { b.poke(1, i & 1023, a16); },
  size: function (i) { sink += b.channelcount() + b.framecount() + b.length(); },
  send: function (i) { sink += tiny.send('clear'); },
  construct: function (i) { new Buffer('bench'); },
};
)JS";

struct Ratio {
    double median, lo, hi;
};

class Bench {
  public:
    Bench(JSContext *cx, const Settings &s) : cx_(cx), s_(s) {}

    // One call of a loop function with numeric arguments; its number.
    double call(const char *fn, double a, double b = 0, double c = 0) {
        JS::RootedValue rv(cx_);
        JS::RootedValueArray<3> argv(cx_);
        argv[0].setDouble(a);
        argv[1].setDouble(b);
        argv[2].setDouble(c);
        JS::RootedObject global(cx_, JS::CurrentGlobalOrNull(cx_));
        if (!JS_CallFunctionName(cx_, global, fn, argv, &rv)) fail(fn);
        return rv.toNumber();
    }

    // Calls fn until three results in a row agree within 3 % (the JIT and
    // the allocators have settled), or the warm-up time is spent.
    void warm(const char *fn, double a, double b = 0, double c = 0) {
        double until = now_ns() + (s_.quick ? 0.25e9 : 1.5e9);
        double last = call(fn, a, b, c);
        for (int agreed = 0; agreed < 2 && now_ns() < until;) {
            double v = call(fn, a, b, c);
            agreed = std::abs(v - last) <= 0.03 * last ? agreed + 1 : 0;
            last = v;
        }
    }

    // measured / floor per repetition, each pair timed back to back after
    // both are warm: the median and the spread.  A floor with `variants`
    // takes its variant number as third argument and the fastest counts.
    Ratio ratio(const char *measured, const char *floor, double a, double b = 0,
                int variants = 1) {
        warm(measured, a, b);
        for (int k = 0; k < variants; ++k) warm(floor, a, b, k);
        std::vector<double> ratios;
        for (int r = 0; r < reps(); ++r) {
            double m = call(measured, a, b);
            double f = call(floor, a, b, 0);
            for (int k = 1; k < variants; ++k) f = std::min(f, call(floor, a, b, k));
            ratios.push_back(m / f);
        }
        return summary(ratios);
    }

    // The median of one function alone, per unit, in nanoseconds, warm.
    double cost(const char *fn, double a, double b = 0, double c = 0, int reps = 0) {
        warm(fn, a, b, c);
        std::vector<double> v;
        for (int r = 0; r < (reps ? reps : this->reps()); ++r) v.push_back(call(fn, a, b, c));
        return summary(v).median;
    }

    double growth(const char *which, double first, double total) {
        std::string code = std::string("growth(growthCases.") + which + ", " +
                           std::to_string(long(first)) + ", " + std::to_string(long(total)) + ")";
        return eval_number(code);
    }

    double eval_number(const std::string &code) {
        JS::CompileOptions options(cx_);
        options.setFileAndLine("bench.js", 1);
        JS::SourceText<mozilla::Utf8Unit> source;
        JS::RootedValue rv(cx_);
        if (!source.init(cx_, code.data(), code.size(), JS::SourceOwnership::Borrowed) ||
            !JS::Evaluate(cx_, options, source, &rv))
            fail(code.c_str());
        return rv.toNumber();
    }

    int reps() const { return s_.quick ? 5 : 9; }

  private:
    static Ratio summary(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        double median =
            v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        return {median, v.front(), v.back()};
    }
    [[noreturn]] void fail(const char *what) {
        vembed::Outcome o = vembed::failure(cx_);
        std::fprintf(stderr, "velmor-bench: %s failed: %s\n", what, o.message.c_str());
        std::exit(1);
    }

    JSContext *cx_;
    const Settings &s_;
};

std::string machine() {
    utsname u{};
    uname(&u);
    std::string cpu;
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::string(u.machine) + ", " + cpu + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
           " cpus, Linux " + u.release;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

std::string number(double d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", d);
    return text;
}

struct Result {
    const char *key;
    Ratio value;  // a ratio of medians has no spread: lo and hi are NaN
    double target;  // what the value should not exceed
};

Ratio plain(double value) { return {value, std::nan(""), std::nan("")}; }

std::string spread(const Ratio &r) {
    return std::isnan(r.lo) ? "-" : number(r.lo) + "-" + number(r.hi);
}

// The buffers that the loops read and write, and the sequence floor's owner
// and reference, made as the module's own are.
bool make_buffers() {
    const int64_t kFrames = int64_t(1) << 24;
    if (!vhost::buffer_new("bench", 2, kFrames, 48000) ||
        !vhost::buffer_new("large", 1, 100000000, 48000) ||
        !vhost::buffer_new("small", 1, 1, 48000) || !vhost::buffer_new("tiny", 1, 16, 48000))
        return false;
    vel_class *owner_class =
        class_new("bench_owner", nullptr, nullptr, sizeof(vel_object), nullptr, VEL_ARG_END);
    sequence_ref = buffer_ref_new(object_alloc(owner_class), gensym("bench"));
    return true;
}

// The benchmark's globals, the Floor class and Buffer in global, then the
// loops; a line on standard error when one of them fails.
bool install(vembed::Engine &engine, vembed::Module &module, JS::HandleObject global) {
    JSContext *cx = engine.cx();
    if (!JS_DefineFunctions(cx, global, bench_globals) ||
        !JS_InitClass(cx, global, nullptr, &floor_class, floor_construct, 0, nullptr,
                      floor_methods, nullptr, nullptr) ||
        !module.install(cx, global)) {
        std::fprintf(stderr, "velmor-bench: cannot install the globals\n");
        return false;
    }
    JS::RootedValue ignored(cx);
    vembed::Outcome loaded = engine.run(kLoops, "bench.js", &ignored);
    if (loaded.kind != vembed::Outcome::Completed) {
        std::fprintf(stderr, "velmor-bench: the loops did not load: %s\n", loaded.message.c_str());
        return false;
    }
    return true;
}

// The sample counts of the per-sample costs, from small blocks to lists of
// 128 MiB, and the engine's JIT settings that a report shows.
const int kCounts[] = {16, 256, 4096, 65536, 1048576, 16777216};
constexpr size_t kNumCounts = sizeof kCounts / sizeof kCounts[0];
const std::pair<JSJitCompilerOption, const char *> kJitOptions[] = {
    {JSJITCOMPILER_BASELINE_ENABLE, "baseline.enable"},
    {JSJITCOMPILER_ION_ENABLE, "ion.enable"},
    {JSJITCOMPILER_BASELINE_WARMUP_TRIGGER, "baseline.warmup.trigger"},
    {JSJITCOMPILER_ION_NORMAL_WARMUP_TRIGGER, "ion.warmup.trigger"},
};
constexpr int kNumJitOptions = sizeof kJitOptions / sizeof kJitOptions[0];

// Everything a run measures, in the order the report shows it.
struct Measurements {
    std::vector<Result> results;
    std::vector<std::pair<double, double>> per_sample;  // peek, poke ns by kCounts
    std::vector<std::pair<std::string, double>> growths;  // % by case
    double longest = 0;  // ns, the longest single bulk call
    double copy_large = 0, copy_65536 = 0;  // ns a sample of the C copy at 2^24 and 65536
    uint32_t jit_values[kNumJitOptions] = {};
};

// Each measured call against its floor.
void measure_ratios(Bench &bench, const Settings &s, Measurements &m) {
    const double single = s.quick ? 2e5 : 1e6;
    const int bulk_reps = s.quick ? 20 : 60;
    std::vector<Result> &results = m.results;
    results.push_back({"peek_single_vs_f1", bench.ratio("peekSingle", "floorF1", single), 5.5});
    results.push_back({"poke_single_vs_f0", bench.ratio("pokeSingle", "floorF0", single), 13});
    results.push_back({"peek_bulk_65536_vs_c_copy", bench.ratio("peekBulk", "cCopy", 65536, bulk_reps),
                       2.5});
    results.push_back({"peek_bulk_65536_vs_sequence_floor",
                       bench.ratio("peekBulk", "sequenceFloor", 65536, bulk_reps), 1.1});
    results.push_back({"peek_bulk_65536_vs_js_new_array",
                       bench.ratio("peekBulk", "jsNewArray", 65536, bulk_reps), 0.25});
    results.push_back({"poke_bulk_65536_vs_js_typed_write",
                       bench.ratio("pokeBulk", "jsTypedWrite", 65536, bulk_reps, 8), 1.5});
    results.push_back({"peek4_large_vs_small_buffer",
                       bench.ratio("peek4Large", "peek4Small", single / 2), 1.1});
}

// Per-sample costs by count; a block among blocks of another size; the
// longest single bulk call.
void measure_bulk(Bench &bench, const Settings &s, Measurements &m) {
    for (int count : kCounts) {
        int reps = std::max(1, int((s.quick ? 1 << 20 : 1 << 22) / count));
        int times = count >= (1 << 24) && s.quick ? 3 : 0;
        m.per_sample.emplace_back(bench.cost("peekBulk", count, reps, 0, times),
                                  bench.cost("pokeBulk", count, reps, 0, times));
    }
    m.results.push_back({"peek_bulk_per_sample_2e24_vs_65536",
                         plain(m.per_sample[5].first / m.per_sample[3].first), 1.5});
    m.results.push_back({"poke_bulk_per_sample_2e24_vs_65536",
                         plain(m.per_sample[5].second / m.per_sample[3].second), 1.5});
    // What the memory alone costs at those sizes: the C copy of as many
    // samples, in cache at 65536 and not at 2^24.
    m.copy_65536 = bench.cost("cCopy", 65536, (s.quick ? 1 << 20 : 1 << 22) / 65536);
    m.copy_large = bench.cost("cCopy", 1 << 24, 1);
    // 4096 samples alone, then with 16 calls of 256 samples before each.
    const int mixed_reps = s.quick ? 200 : 1000;
    double fresh = bench.cost("peekAfterMix", 4096, mixed_reps, 0);
    double mixed = bench.cost("peekAfterMix", 4096, mixed_reps, 16);
    m.results.push_back({"peek_4096_after_mixed_vs_fresh", plain(mixed / fresh), 1.2});
    m.longest = bench.call("longestBulkCall", 1048576, s.quick ? 4 : 16);
}

// Memory: the growth of each case, and the largest as a result.
void measure_growth(Bench &bench, const Settings &s, Measurements &m) {
    const double first = 1e4, total = s.quick ? 2e5 : 1e6;
    double rss_growth = 0;
    for (const char *which :
         {"peek", "peek_bulk", "poke", "poke_bulk", "size", "send", "construct"}) {
        double g = bench.growth(which, first, total);
        m.growths.emplace_back(which, g);
        rss_growth = std::max(rss_growth, g);
    }
    m.results.push_back({"rss_growth_pct", plain(rss_growth), 5});
}

void print_json(const Settings &s, const Measurements &m) {
    std::printf("{\n  \"machine\": %s,\n  \"engine\": %s,\n  \"jit\": {",
                json_string(machine()).c_str(), json_string(JS_GetImplementationVersion()).c_str());
    for (int i = 0; i < kNumJitOptions; ++i)
        std::printf("%s\"%s\": %u", i ? ", " : "", kJitOptions[i].second, m.jit_values[i]);
    std::printf("},\n  \"quick\": %s,\n", s.quick ? "true" : "false");
    for (const Result &r : m.results)
        std::printf("  \"%s\": %s,\n", r.key, number(r.value.median).c_str());
    std::printf("  \"spread\": {");
    const char *sep = "";
    for (const Result &r : m.results) {
        if (std::isnan(r.value.lo)) continue;
        std::printf("%s\"%s\": [%s, %s]", sep, r.key, number(r.value.lo).c_str(),
                    number(r.value.hi).c_str());
        sep = ", ";
    }
    std::printf("},\n");
    std::printf("  \"rss_growth_pct_by_case\": {");
    for (size_t i = 0; i < m.growths.size(); ++i)
        std::printf("%s\"%s\": %s", i ? ", " : "", m.growths[i].first.c_str(),
                    number(m.growths[i].second).c_str());
    std::printf("},\n  \"ns_per_sample\": {");
    for (size_t i = 0; i < kNumCounts; ++i)
        std::printf("%s\"%d\": {\"peek\": %s, \"poke\": %s}", i ? ", " : "", kCounts[i],
                    number(m.per_sample[i].first).c_str(), number(m.per_sample[i].second).c_str());
    std::printf("},\n  \"c_copy_per_sample_2e24_vs_65536\": %s,\n",
                number(m.copy_large / m.copy_65536).c_str());
    std::printf("  \"longest_bulk_call_ms\": %s\n}\n", number(m.longest / 1e6).c_str());
}

void print_table(const Settings &s, const Measurements &m) {
    std::printf("velmor-bench%s: %s\nengine %s; JIT", s.quick ? " --quick" : "",
                machine().c_str(), JS_GetImplementationVersion());
    for (int i = 0; i < kNumJitOptions; ++i)
        std::printf(" %s=%u", kJitOptions[i].second, m.jit_values[i]);
    std::printf("\n\n%-36s %10s %15s %10s\n", "ratio (median of repetitions)", "value", "spread",
                "target");
    int over = 0;
    for (const Result &r : m.results) {
        bool above = r.value.median > r.target;
        over += above;
        std::printf("%-36s %10s %15s %10s%s\n", r.key, number(r.value.median).c_str(),
                    spread(r.value).c_str(), ("<= " + number(r.target)).c_str(),
                    above ? "  over" : "");
    }
    std::printf("%d of %zu values over their targets\n", over, m.results.size());
    std::printf("\nresident memory growth by case, %%:");
    for (auto &g : m.growths) std::printf(" %s %s", g.first.c_str(), number(g.second).c_str());
    std::printf("\n\n%-10s %14s %14s\n", "count", "peek ns/sample", "poke ns/sample");
    for (size_t i = 0; i < kNumCounts; ++i)
        std::printf("%-10d %14s %14s\n", kCounts[i], number(m.per_sample[i].first).c_str(),
                    number(m.per_sample[i].second).c_str());
    std::printf("C copy, ns a sample: 65536 %s, 16777216 %s (%s times as much)\n",
                number(m.copy_65536).c_str(), number(m.copy_large).c_str(),
                number(m.copy_large / m.copy_65536).c_str());
    std::printf("\nlongest bulk call of 1048576 samples (bounds the sample lock's hold): %s ms\n",
                number(m.longest / 1e6).c_str());
}

int run(const Settings &s) {
    vembed::Engine engine;
    if (!engine.ok()) {
        std::fprintf(stderr, "velmor-bench: cannot start the script engine\n");
        return 2;
    }
    JSContext *cx = engine.cx();
    engine.keep_console_lines(false);
    vembed::Module module(s.module);
    if (!module.ok()) {
        std::fprintf(stderr, "velmor-bench: %s\n", module.error().c_str());
        return 2;
    }
    if (!make_buffers()) {
        std::fprintf(stderr, "velmor-bench: cannot make the buffers\n");
        return 2;
    }
    JS::RealmOptions options;
    options.creationOptions().setPreserveJitCode(true);
    JS::RootedObject global(cx, vembed::new_global(cx, options));
    if (!global) return 2;
    JSAutoRealm realm(cx, global);
    if (!install(engine, module, global)) return 2;

    Bench bench(cx, s);
    Measurements m;
    measure_ratios(bench, s, m);
    measure_bulk(bench, s, m);
    measure_growth(bench, s, m);
    for (int i = 0; i < kNumJitOptions; ++i)
        JS_GetGlobalJitCompilerOption(cx, kJitOptions[i].first, &m.jit_values[i]);
    if (s.json)
        print_json(s, m);
    else
        print_table(s, m);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
    // As the runner does: glibc maps no request on its own and keeps up to
    // 1 GiB of freed heap, so that a list of megabytes made and released on
    // every call reuses pages already there instead of mapping fresh ones.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    Settings s;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) {
            s.quick = true;
        } else if (!std::strcmp(argv[i], "--json")) {
            s.json = true;
        } else if (!std::strcmp(argv[i], "--module") && i + 1 < argc) {
            s.module = argv[++i];
        } else {
            std::fprintf(stderr, "usage: velmor-bench [--quick] [--json] [--module PATH]\n");
            return 2;
        }
    }
    return run(s);
}
