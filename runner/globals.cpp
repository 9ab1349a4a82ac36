// The script globals: post(...) writes its arguments as they are; print(...)
// and console.log(...) write a line to standard output, console.error(...)
// one to standard error; scriptArgs holds the command line's arguments for
// the script; gc() runs a full collection; load(PATH, ...) runs other
// script files in the same global.
#include "globals.h"

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/SourceText.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "embed.h"
#include "streams.h"

namespace vrun {

namespace {

// Where post, print and console.log write; a runner runs one script.
FILE *script_out = stdout;
// The reason the first write of the script's output failed, or 0.
int script_out_error = 0;

// The value as a string (as String(v) gives it), in UTF-8 with any NULs it
// holds; false with the engine's exception pending when that fails.
bool utf8_of(JSContext *cx, JS::HandleValue v, std::string *out) {
    JS::RootedString s(cx, JS::ToString(cx, v));
    JSLinearString *linear = s ? JS_EnsureLinearString(cx, s) : nullptr;
    JS::UniqueChars text = linear ? JS_EncodeStringToUTF8(cx, s) : nullptr;
    if (!text) return false;
    out->assign(text.get(), JS::GetDeflatedUTF8StringLength(linear));
    return true;
}

// The arguments as strings, one space apart, in UTF-8 (NULs included).
bool joined(JSContext *cx, const JS::CallArgs &args, std::string *out) {
    std::string text;
    for (unsigned i = 0; i < args.length(); ++i) {
        if (!utf8_of(cx, args[i], &text)) return false;
        if (i) *out += ' ';
        *out += text;
    }
    return true;
}

// Writes text to one stream, keeping the two streams in the order the
// script wrote them; a line is out as soon as it ends.  False when the
// stream did not take it.
bool emit(FILE *to, const std::string &text) {
    if (to == stderr) std::fflush(script_out);
    bool ok = std::fwrite(text.data(), 1, text.size(), to) == text.size();
    if (ok && !text.empty() && text.back() == '\n') ok = std::fflush(to) == 0;
    // A line-buffered stream may count a line as taken whose write failed.
    return ok && !std::ferror(to);
}

const char *stream_name(FILE *f) { return f == stdout ? "standard output" : "standard error"; }

// Writes the script's output.  Output that is lost stops the script at the
// first write that fails, as a failed write ends a command-line tool: a
// script printing to a full disk or a closed stream must not run on as if it
// were read.  The stop is one no catch or finally block sees (false with no
// exception pending); the runner tells why (script_output_written).
bool emit_output(const std::string &text) {
    errno = 0;
    if (emit(script_out, text)) return true;
    if (!script_out_error) script_out_error = errno ? errno : EIO;
    return false;
}

// post(...): the arguments as strings, one space apart, nothing added.
bool global_post(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string out;
    if (!joined(cx, args, &out)) return false;
    if (!emit_output(out)) return false;
    args.rval().setUndefined();
    return true;
}

// print(...), console.log(...), console.info(...): the same, and a newline.
bool line_to_out(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string out;
    if (!joined(cx, args, &out)) return false;
    if (!emit_output(out + "\n")) return false;
    args.rval().setUndefined();
    return true;
}

// console.error(...), console.warn(...): a line on standard error.
bool line_to_err(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string out;
    if (!joined(cx, args, &out)) return false;
    // Errors on standard error have nowhere to be told.
    (void)emit(stderr, out + "\n");
    args.rval().setUndefined();
    return true;
}

bool global_gc(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vembed::collect(cx);
    args.rval().setUndefined();
    return true;
}

// PATH as the file that calls load() names it: relative paths from that
// file's folder, and from the current one for code that has no file (-e).
std::string resolved_path(JSContext *cx, const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    JS::AutoFilename caller;
    if (!JS::DescribeScriptedCaller(cx, &caller) || !caller.get()) return path;
    std::string from(caller.get());
    size_t slash = from.rfind('/');
    return slash == std::string::npos ? path : from.substr(0, slash + 1) + path;
}

// load(PATH, ...): runs each file in turn in this global, under the name it
// resolves to, so that errors and stacks show that file and its own lines.
// What a file throws goes on to the caller; the files after it do not run.
bool global_load(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    for (unsigned i = 0; i < args.length(); ++i) {
        std::string name;
        if (!utf8_of(cx, args[i], &name)) return false;
        if (name.find('\0') != std::string::npos) {
            JS_ReportErrorUTF8(cx, "load: a file name cannot hold a NUL character");
            return false;
        }
        std::string path = resolved_path(cx, name), text, why;
        if (!read_whole(path, &text, &why)) {
            JS_ReportErrorUTF8(cx, "load: cannot read %s: %s", path.c_str(), why.c_str());
            return false;
        }
        JS::CompileOptions options(cx);
        options.setFileAndLine(path.c_str(), 1);
        JS::SourceText<mozilla::Utf8Unit> source;
        JS::RootedValue ignored(cx);
        if (!source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed) ||
            !JS::Evaluate(cx, options, source, &ignored))
            return false;
    }
    args.rval().setUndefined();
    return true;
}

// A global whose text memory cannot hold throws the engine's out of memory,
// which the script may catch, as for any allocation of its own: no C++
// exception crosses the engine's frames.
template <JSNative native>
bool guarded(JSContext *cx, unsigned argc, JS::Value *vp) {
    try {
        return native(cx, argc, vp);
    } catch (const std::bad_alloc &) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
}

const JSFunctionSpec kGlobals[] = {JS_FN("post", guarded<global_post>, 0, 0),
                                   JS_FN("print", guarded<line_to_out>, 0, 0),
                                   JS_FN("load", guarded<global_load>, 1, 0), JS_FS_END};
const JSFunctionSpec kConsole[] = {JS_FN("log", guarded<line_to_out>, 0, 0),
                                   JS_FN("info", guarded<line_to_out>, 0, 0),
                                   JS_FN("error", guarded<line_to_err>, 0, 0),
                                   JS_FN("warn", guarded<line_to_err>, 0, 0), JS_FS_END};
const JSFunctionSpec kGcGlobal[] = {JS_FN("gc", global_gc, 0, 0), JS_FS_END};

// An argument as a string: UTF-8 as it should be, else byte by byte.
JSString *argument_string(JSContext *cx, const std::string &arg) {
    JSString *s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(arg.data(), arg.size()));
    if (s) return s;
    JS_ClearPendingException(cx);
    return JS_NewStringCopyN(cx, arg.data(), arg.size());
}

bool define_script_args(JSContext *cx, JS::HandleObject global,
                        const std::vector<std::string> &args) {
    JS::RootedObject array(cx, JS::NewArrayObject(cx, args.size()));
    if (!array) return false;
    for (size_t i = 0; i < args.size(); ++i) {
        JS::RootedString s(cx, argument_string(cx, args[i]));
        if (!s || !JS_SetElement(cx, array, static_cast<uint32_t>(i), s)) return false;
    }
    return JS_DefineProperty(cx, global, "scriptArgs", array, JSPROP_ENUMERATE);
}

}  // namespace

bool define_globals(JSContext *cx, JS::HandleObject global, const GlobalsConfig &config) {
    script_out = config.out;
    JS::RootedObject console(cx, JS_NewPlainObject(cx));
    return console && JS_DefineFunctions(cx, global, kGlobals) &&
           JS_DefineFunctions(cx, console, kConsole) &&
           JS_DefineProperty(cx, global, "console", console, 0) &&
           define_script_args(cx, global, config.script_args) &&
           (!config.expose_gc || JS_DefineFunctions(cx, global, kGcGlobal));
}

bool script_output_written(std::string *why) {
    errno = 0;
    bool failed = std::fflush(script_out) != 0 || std::ferror(script_out);
    if (failed && !script_out_error) script_out_error = errno ? errno : EIO;
    if (!script_out_error) return true;
    *why = std::string("cannot write ") + stream_name(script_out) + ": " +
           std::strerror(script_out_error);
    return false;
}

}  // namespace vrun
