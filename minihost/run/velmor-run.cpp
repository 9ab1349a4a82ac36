// velmor-run: the command-line host.  It loads the module as the host does,
// makes the buffers that the options name, runs one script against them, and
// writes buffers out to audio files when the script completed.
//
// Exit status: 0 the script completed; 1 it threw or the module stopped it;
// 2 bad usage, a file that cannot be read or written, or a module or engine
// that cannot be brought up.  Every status-2 failure is one line on standard
// error.
#include <fcntl.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/Promise.h>
#include <jsapi.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "embed.h"
#include "velmor_host.h"

namespace {

constexpr int kCompleted = 0, kFailed = 1, kBadUsage = 2;
constexpr double kDefaultRate = 48000;

const char kUsage[] = R"(usage: velmor-run [options] SCRIPT.js
       velmor-run [options] -e CODE
  -b, --buffer NAME=FILE                 load an audio file into a new buffer NAME
  -n, --new NAME=CHANNELS:FRAMES[@RATE]  make a zero-filled buffer (RATE default 48000)
  -w, --write NAME=FILE                  after the script completes, write buffer NAME to FILE
  -m, --module PATH                      load this module file instead of the installed one
      --expose-gc                        give scripts a global gc() that runs a full collection
  -h, --help                             usage on standard output, exit 0
      --version                          version on standard output, exit 0
)";

// A buffer to make before the script runs: loaded from a file, or new.
struct BufferToMake {
    std::string name;
    std::string file;  // empty for a new buffer
    int64_t channels = 0, frames = 0;
    double rate = kDefaultRate;
    std::string option;  // as given, for messages
};

struct BufferToWrite {
    std::string name, file;
};

struct Options {
    std::vector<BufferToMake> buffers;  // in the order given
    std::vector<BufferToWrite> writes;
    std::string module;
    bool expose_gc = false;
    bool have_script = false, have_code = false;
    std::string script;  // a path, or the code of -e
};

// Standard output is buffered and standard error is not; flushing before each
// line on standard error keeps the two in the order the script made them.
void error_line(const std::string &what) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmor-run: %s\n", what.c_str());
}

// Numbers on the command line are plain decimal digits: no sign, spaces,
// exponent or trailing text.  *too_large tells one that does not fit.
bool parse_whole(std::string_view text, int64_t *out, bool *too_large) {
    *too_large = false;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    *too_large = ec == std::errc::result_out_of_range;
    return ec == std::errc() && end == text.data() + text.size();
}

// DIGITS or DIGITS.DIGITS, finite and above zero.
bool parse_rate(std::string_view text, double *out) {
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view part = dot == std::string_view::npos ? "0" : text.substr(dot + 1);
    if (whole.empty() || part.empty() ||
        whole.find_first_not_of("0123456789") != std::string_view::npos ||
        part.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out,
                                     std::chars_format::fixed);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*out) &&
           *out > 0;
}

// NAME=REST, with a non-empty name; REST is whatever follows the first '='.
bool split_name(const std::string &value, std::string *name, std::string *rest) {
    size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *name = value.substr(0, eq);
    *rest = value.substr(eq + 1);
    return true;
}

bool parse_new(const std::string &option, const std::string &value, BufferToMake *b,
               std::string *error) {
    std::string size;
    if (!split_name(value, &b->name, &size)) {
        *error = option + " " + value + ": expected NAME=CHANNELS:FRAMES[@RATE]";
        return false;
    }
    size_t colon = size.find(':');
    size_t at = size.find('@');
    if (colon == std::string::npos || (at != std::string::npos && at < colon)) {
        *error = option + " " + value + ": expected NAME=CHANNELS:FRAMES[@RATE]";
        return false;
    }
    std::string_view all(size);
    std::string_view channels = all.substr(0, colon);
    std::string_view frames = all.substr(colon + 1, at == std::string::npos
                                                        ? std::string_view::npos
                                                        : at - colon - 1);
    bool too_large;
    if (!parse_whole(channels, &b->channels, &too_large) || b->channels < 1) {
        *error = option + " " + value +
                 (too_large ? ": CHANNELS is too large"
                            : ": CHANNELS must be a whole number of at least 1");
        return false;
    }
    if (!parse_whole(frames, &b->frames, &too_large)) {
        *error = option + " " + value +
                 (too_large ? ": FRAMES is too large"
                            : ": FRAMES must be a whole number of at least 0");
        return false;
    }
    if (at != std::string::npos && !parse_rate(all.substr(at + 1), &b->rate)) {
        *error = option + " " + value + ": RATE must be a positive number";
        return false;
    }
    return true;
}

enum class Parsed { Run, Help, Version, Bad };

// The options, by their short and long names; -e has only the short one and
// --expose-gc and --version only the long one.
struct OptionName {
    char short_name;
    const char *long_name;
    bool takes_value;
};
const OptionName kOptions[] = {
    {'b', "--buffer", true}, {'n', "--new", true},       {'w', "--write", true},
    {'m', "--module", true}, {'e', nullptr, true},       {0, "--expose-gc", false},
    {'h', "--help", false},  {0, "--version", false},
};

// Finds the option that arg spells: "--long", "--long=VALUE", "-x" or
// "-xVALUE".  *name is the option as spelt, for messages.
const OptionName *find_option(const std::string &arg, std::string *name, std::string *value,
                              bool *attached) {
    for (const OptionName &o : kOptions) {
        if (o.long_name && arg.compare(0, std::strlen(o.long_name), o.long_name) == 0) {
            size_t n = std::strlen(o.long_name);
            if (arg.size() != n && arg[n] != '=') continue;
            *name = o.long_name;
            *attached = arg.size() > n;
            if (*attached) *value = arg.substr(n + 1);
            return &o;
        }
        if (o.short_name && arg[1] == o.short_name) {
            *name = arg.substr(0, 2);
            *attached = arg.size() > 2;
            if (*attached) *value = arg.substr(2);
            return &o;
        }
    }
    return nullptr;
}

Parsed parse(int argc, char **argv, Options *o, std::string *error) {
    std::set<std::string> names;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            if (o->have_script || o->have_code) {
                *error = "more than one script given: " + arg;
                return Parsed::Bad;
            }
            o->have_script = true;
            o->script = arg;
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        std::string option, value;
        bool attached = false;
        const OptionName *found = find_option(arg, &option, &value, &attached);
        if (!found) {
            *error = "unknown option " + arg + " (see velmor-run --help)";
            return Parsed::Bad;
        }
        if (!found->takes_value) {
            if (attached) {
                *error = "option " + option + " takes no value";
                return Parsed::Bad;
            }
            if (found->short_name == 'h') return Parsed::Help;
            if (option == "--version") return Parsed::Version;
            o->expose_gc = true;
            continue;
        }
        if (!attached) {
            if (i + 1 >= argc) {
                *error = "option " + option + " needs a value";
                return Parsed::Bad;
            }
            value = argv[++i];
        }

        switch (found->short_name) {
            case 'e':
                if (o->have_script || o->have_code) {
                    *error = "more than one script given: -e " + value;
                    return Parsed::Bad;
                }
                o->have_code = true;
                o->script = value;
                break;
            case 'm':
                if (value.empty()) {
                    *error = "option " + option + " needs a module file";
                    return Parsed::Bad;
                }
                o->module = value;
                break;
            case 'w': {
                BufferToWrite w;
                if (!split_name(value, &w.name, &w.file) || w.file.empty()) {
                    *error = option + " " + value + ": expected NAME=FILE";
                    return Parsed::Bad;
                }
                o->writes.push_back(w);
                break;
            }
            default: {  // 'b' or 'n'
                BufferToMake b;
                b.option = option + " " + value;
                if (found->short_name == 'b') {
                    if (!split_name(value, &b.name, &b.file) || b.file.empty()) {
                        *error = option + " " + value + ": expected NAME=FILE";
                        return Parsed::Bad;
                    }
                } else if (!parse_new(option, value, &b, error)) {
                    return Parsed::Bad;
                }
                if (!names.insert(b.name).second) {
                    *error = option + " " + value + ": a buffer named " + b.name +
                             " is already given";
                    return Parsed::Bad;
                }
                o->buffers.push_back(b);
            }
        }
    }
    if (!o->have_script && !o->have_code) {
        *error = "no script given (see velmor-run --help)";
        return Parsed::Bad;
    }
    for (const BufferToWrite &w : o->writes) {
        if (!names.count(w.name)) {
            *error = "--write " + w.name + "=" + w.file + ": no buffer named " + w.name +
                     " is given with --buffer or --new";
            return Parsed::Bad;
        }
    }
    return Parsed::Run;
}

bool read_text(const std::string &path, std::string *text, std::string *error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        text->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// The installed module lies at ../lib/velmor/plenwick.so from the runner's
// own directory, in the install tree as in the build tree.
bool installed_module(std::string *path, std::string *error) {
    std::vector<char> exe(4096);
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) {
        *error = "cannot find the runner's own location; give the module with --module";
        return false;
    }
    std::string self(exe.data(), static_cast<size_t>(n));
    *path = self.substr(0, self.rfind('/') + 1) + "../lib/velmor/plenwick.so";
    return true;
}

// post(...): the arguments as strings, one space apart, nothing added.
bool global_post(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string out;
    for (unsigned i = 0; i < args.length(); ++i) {
        JS::RootedString s(cx, JS::ToString(cx, args[i]));
        JSLinearString *linear = s ? JS_EnsureLinearString(cx, s) : nullptr;
        if (!linear) return false;
        JS::UniqueChars text = JS_EncodeStringToUTF8(cx, s);
        if (!text) return false;
        if (i) out += ' ';
        out.append(text.get(), JS::GetDeflatedUTF8StringLength(linear));  // NULs included
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    args.rval().setUndefined();
    return true;
}

bool global_gc(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vembed::collect(cx);
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec kGlobals[] = {JS_FN("post", global_post, 0, 0), JS_FS_END};
const JSFunctionSpec kGcGlobal[] = {JS_FN("gc", global_gc, 0, 0), JS_FS_END};

// Where the script was when the module last posted a console line: a module
// posts its line before it stops a script, and the stop itself carries no
// location.
struct ConsoleWatch {
    JSContext *cx = nullptr;
    bool in_script = false;
    std::string where;
};

void on_console_line(const std::string &, void *data) {
    auto *watch = static_cast<ConsoleWatch *>(data);
    if (watch->in_script) {
        std::string where = vembed::scripted_caller(watch->cx);
        if (!where.empty()) watch->where = where;
    }
    std::fflush(stdout);
    // The runner reads no line back; keeping them all would only grow.
    vhost::console_clear();
}

// Promise jobs, run after the script's own code until none is left, as a
// shell runs them.  A job that throws or that the module stops ends the run
// as the script's code would; the engine's own queue would pass over both.
class Jobs : public JS::JobQueue {
  public:
    JSObject *getIncumbentGlobal(JSContext *cx) override { return JS::CurrentGlobalOrNull(cx); }
    bool enqueuePromiseJob(JSContext *cx, JS::HandleObject, JS::HandleObject job,
                           JS::HandleObject, JS::HandleObject) override {
        jobs_.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
        return true;
    }
    void runJobs(JSContext *cx) override {
        while (!jobs_.empty() && failed_.kind == vembed::Outcome::Completed) {
            JS::RootedObject job(cx, *jobs_.front());
            jobs_.pop_front();
            JSAutoRealm realm(cx, job);
            JS::RootedValue ignored(cx);
            if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(),
                          &ignored))
                failed_ = vembed::failure(cx);
        }
    }
    bool empty() const override { return jobs_.empty(); }
    // How the jobs ended: Completed unless one threw or was stopped.
    const vembed::Outcome &outcome() const { return failed_; }
    // Jobs are rooted: drop them while the engine still exists.
    void clear() { jobs_.clear(); }

  private:
    // For the debugger, which the runner does not offer.
    class Saved : public SavedJobQueue {
      public:
        explicit Saved(Jobs *q) : q_(q), jobs_(std::move(q->jobs_)) {}
        ~Saved() override { q_->jobs_ = std::move(jobs_); }

      private:
        Jobs *q_;
        std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
    };
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext *) override {
        return js::MakeUnique<Saved>(this);
    }

    std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
    vembed::Outcome failed_;
};

// Promises rejected with no handler, in order; one that gets a handler later
// leaves the list.
struct Rejections {
    std::vector<std::unique_ptr<JS::PersistentRootedObject>> promises;
};

void track_rejection(JSContext *cx, bool, JS::HandleObject promise,
                     JS::PromiseRejectionHandlingState state, void *data) {
    auto &list = static_cast<Rejections *>(data)->promises;
    if (state == JS::PromiseRejectionHandlingState::Unhandled) {
        list.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
        return;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (**it == promise) {
            list.erase(it);
            return;
        }
    }
}

// The first rejection that nothing handled, reported as an uncaught
// exception thrown where the promise was rejected.
vembed::Outcome unhandled(JSContext *cx, const Rejections &rejections) {
    if (rejections.promises.empty()) return vembed::Outcome();
    JS::RootedObject promise(cx, *rejections.promises.front());
    JSAutoRealm realm(cx, promise);
    JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
    JS::RootedObject site(cx, JS::GetPromiseResolutionSite(promise));
    JS::SetPendingExceptionStack(cx, JS::ExceptionStack(cx, reason, site));
    vembed::Outcome out = vembed::failure(cx);
    out.message += " (in a promise that nothing handled)";
    return out;
}

// Runs the script in a fresh global and realm, then its promise jobs; the
// status of the run.
int run_script(JSContext *cx, const vembed::Module &module, const Options &o,
               const std::string &source, const std::string &file, Jobs *jobs) {
    JS::RootedObject global(cx, vembed::new_global(cx));
    if (!global) {
        error_line("cannot make a global object");
        return kBadUsage;
    }
    JSAutoRealm realm(cx, global);
    if (!JS_DefineFunctions(cx, global, kGlobals) ||
        (o.expose_gc && !JS_DefineFunctions(cx, global, kGcGlobal)) ||
        !module.install(cx, global)) {
        JS_ClearPendingException(cx);
        error_line("cannot install the script globals and Buffer");
        return kBadUsage;
    }

    JS::SetJobQueue(cx, jobs);
    Rejections rejections;
    JS::SetPromiseRejectionTrackerCallback(cx, track_rejection, &rejections);
    ConsoleWatch watch;
    watch.cx = cx;
    vhost::console_set_listener(on_console_line, &watch);

    watch.in_script = true;
    JS::RootedValue result(cx);
    vembed::Outcome out = vembed::evaluate(cx, source, file, &result);
    if (out.kind == vembed::Outcome::Completed) {
        jobs->runJobs(cx);
        out = jobs->outcome();
    }
    if (out.kind == vembed::Outcome::Completed) out = unhandled(cx, rejections);
    watch.in_script = false;
    std::fflush(stdout);

    switch (out.kind) {
        case vembed::Outcome::Completed:
            break;
        case vembed::Outcome::Threw: {
            std::string where = out.file.empty() ? file : out.file;
            if (out.line) where += ":" + std::to_string(out.line);
            std::fprintf(stderr, "%s: %s\n", where.c_str(), out.message.c_str());
            break;
        }
        case vembed::Outcome::Stopped:
            std::fprintf(stderr, "%s: script stopped by the module\n",
                         watch.where.empty() ? file.c_str() : watch.where.c_str());
            break;
    }

    // What the script left goes now, while the queue, the list and the watch
    // still exist: collection runs the Buffer finalizers, which call the host.
    jobs->clear();
    rejections.promises.clear();
    JS::SetPromiseRejectionTrackerCallback(cx, nullptr, nullptr);
    vembed::collect(cx);
    vhost::console_set_listener(nullptr, nullptr);
    return out.kind == vembed::Outcome::Completed ? kCompleted : kFailed;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    std::string error;
    switch (parse(argc, argv, &o, &error)) {
        case Parsed::Help:
            std::fputs(kUsage, stdout);
            return kCompleted;
        case Parsed::Version:
            std::printf("velmor-run %s\n", VELMOR_RUN_VERSION);
            return kCompleted;
        case Parsed::Bad:
            error_line(error);
            return kBadUsage;
        case Parsed::Run:
            break;
    }

    std::string source, file = "-e";
    if (o.have_code) source = o.script;
    if (o.have_script) {
        file = o.script;
        if (!read_text(o.script, &source, &error)) {
            error_line(error);
            return kBadUsage;
        }
    }

    std::string module_path = o.module;
    if (module_path.empty() && !installed_module(&module_path, &error)) {
        error_line(error);
        return kBadUsage;
    }
    // A bare file name is a file in this directory, not a library to search for.
    if (module_path.find('/') == std::string::npos) module_path = "./" + module_path;

    vhost::console_set_echo(true);
    vembed::Module module(module_path);
    if (!module.ok()) {
        error_line(module.error());
        return kBadUsage;
    }

    for (const BufferToMake &b : o.buffers) {
        bool made = b.file.empty()
                        ? vhost::buffer_new(b.name.c_str(), b.channels, b.frames, b.rate) !=
                              nullptr
                        : vhost::buffer_load(b.name.c_str(), b.file.c_str(), &error) != nullptr;
        if (!made) {
            error_line(b.file.empty() ? b.option + ": cannot make a buffer of that size" : error);
            return kBadUsage;
        }
    }

    int status;
    Jobs jobs;  // the engine keeps a pointer to it to the end
    {
        // The engine ends before the process does: its finalizers call the host.
        vembed::Engine engine;
        if (!engine.ok()) {
            error_line("cannot start the script engine");
            return kBadUsage;
        }
        status = run_script(engine.cx(), module, o, source, file, &jobs);
    }
    if (status != kCompleted) return status;

    // Looked up again: the script may have resized the buffer through its
    // messages.
    for (const BufferToWrite &w : o.writes) {
        vel_buffer *b = vhost::buffer_find(w.name.c_str());
        if (!b) error = "cannot write " + w.file + ": no buffer named " + w.name + " is left";
        if (!b || !vhost::buffer_write_file(b, w.file.c_str(), &error)) {
            error_line(error);
            return kBadUsage;
        }
    }
    return kCompleted;
}
