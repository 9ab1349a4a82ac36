// The step that runs the script: the run's engine, a fresh global with
// the script's globals and Buffer, the files of --preload and the script,
// and the lines of a script that threw or was stopped.
#include <jsapi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "globals.h"
#include "heap_limit.h"
#include "live/event_loop.h"
#include "live/live_globals.h"
#include "live/timers.h"
#include "report.h"
#include "run.h"
#include "velmor_host.h"

namespace vrun {

namespace {

// The script's globals and Buffer, in the realm of global.
bool install_globals(JSContext *cx, JS::HandleObject global, const Run &run, Timers &timers) {
    GlobalsConfig config;
    config.expose_gc = run.o.expose_gc;
    config.script_args = run.o.script_args;
    config.out = run.o.writes_stdout() ? stderr : stdout;
    if (define_globals(cx, global, config) && timers.define(cx, global) &&
        define_live_globals(cx, global, run.live.get()) && run.module->install(cx, global))
        return true;
    JS_ClearPendingException(cx);
    return false;
}

// "4 GiB", "12 MiB", "1536 KiB" when the size is a whole number of them
// (KiB only below 64 MiB), else "about N MiB".
std::string heap_size(uint64_t bytes) {
    constexpr uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10;
    if (bytes % GiB == 0) return std::to_string(bytes / GiB) + " GiB";
    if (bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
    if (bytes % KiB == 0 && bytes < 64 * MiB) return std::to_string(bytes / KiB) + " KiB";
    return "about " + std::to_string((bytes + MiB / 2) / MiB) + " MiB";
}

// The container that a file's first bytes name, or "": a file given where
// the script belongs ("velmor-run in.wav normalise.js") fails as a syntax
// error, which alone does not tell the user what happened.
std::string audio_container_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    const std::string_view h(head, static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    auto at = [&](size_t offset, std::string_view magic) {
        return h.size() >= offset + magic.size() && h.substr(offset, magic.size()) == magic;
    };
    if ((at(0, "RIFF") || at(0, "RIFX")) && at(8, "WAVE")) return "WAV";
    if (at(0, "RF64")) return "RF64";
    if (at(0, "riff")) return "W64";
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return "AIFF";
    if (at(0, "fLaC")) return "FLAC";
    if (at(0, "OggS")) return "Ogg";
    if (at(0, "caff")) return "CAF";
    if (at(0, ".snd")) return "AU";
    const bool mpeg_sync = h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0xff &&
                           (static_cast<unsigned char>(h[1]) & 0xe0) == 0xe0;
    if (at(0, "ID3") || mpeg_sync) return "MP3";
    return "";
}

// The lines on standard error for a script that threw or was stopped: where
// and what, then the frames of the stack where it was thrown, indented.
void report_outcome(const vembed::Outcome &out, const std::string &file, uint64_t max_heap) {
    std::fflush(stdout);
    switch (out.kind) {
        case vembed::Outcome::Completed:
            break;
        case vembed::Outcome::Threw: {
            std::string where = out.file.empty() ? file : out.file;
            if (out.line) where += ":" + std::to_string(out.line);
            std::string what = out.message;
            // The heap's whole limit counts only memory the engine keeps for
            // itself; a limit of 4 GiB less one byte is shown as 4 GiB.
            if (out.out_of_memory)
                what += " (the script heap is limited to " +
                        heap_size(max_heap == vembed::kMaxHeapCeiling ? max_heap + 1 : max_heap) +
                        "; --max-heap sets the limit)";
            std::string frames;
            for (const std::string &frame : out.stack)
                frames += "  " + vhost::console_escape(frame) + "\n";
            // One line for the message and one a frame, whatever they hold.
            std::fprintf(stderr, "%s: %s\n%s", vhost::console_escape(where).c_str(),
                         vhost::console_escape(what).c_str(), frames.c_str());
            const std::string thrower = out.file.empty() ? file : out.file;
            if (out.message.rfind("SyntaxError", 0) == 0 && thrower != "-e")
                if (std::string audio = audio_container_of(thrower); !audio.empty())
                    error_line(thrower + " looks like audio (" + audio +
                               "), not a script; load it into a buffer with -b NAME=" + thrower);
            break;
        }
        case vembed::Outcome::Stopped:
            std::fprintf(stderr, "%s: script stopped by the module\n",
                         vhost::console_escape(out.where.empty() ? file : out.where).c_str());
            break;
    }
}

// What the script left goes now: collection runs the Buffer finalizers,
// which call the host.  Under --each the next input's heap is made in what
// this one's had, so the collection keeps it; the background work the engine
// did not wait for runs before the next input starts.
void release_what_the_script_left(vembed::Engine &engine, const Run &run, Timers &timers) {
    timers.clear();
    engine.drop_pending();
    if (run.o.each.empty())
        vembed::collect(engine.cx());
    else
        vembed::collect_keeping_memory(engine.cx());
    engine.run_background_work();
}

// Runs the script in a fresh global and realm, then its promise jobs, then
// its timers.  Under --each the same texts run for every input: their
// compiled form is kept and made into a script again in each new global.
Ending run_script(vembed::Engine &engine, Run &run) {
    JSContext *cx = engine.cx();
    JS::RootedObject global(cx, vembed::new_global(cx));
    if (!global) return bad_usage("cannot make a global object");
    JSAutoRealm realm(cx, global);
    Timers timers;
    if (!install_globals(cx, global, run, timers))
        return bad_usage("cannot install the script globals and Buffer");

    engine.keep_console_lines(false);
    if (run.o.strict)
        engine.listen_to_console([&](const std::string &line) { run.strict_lines.see(line); });
    JS::RootedValue result(cx);
    vembed::Outcome out;
    auto run_text = [&](const std::string &text, const std::string &file) {
        return run.o.each.empty() ? engine.run(text, file, &result)
                                  : engine.run_cached(text, file, &result);
    };
    const std::string *running = &run.file;  // for an outcome that names no file
    for (const auto &[file, text] : run.preloads) {
        running = &file;
        out = run_text(text, file);
        if (out.kind != vembed::Outcome::Completed) break;
    }
    if (out.kind == vembed::Outcome::Completed) {
        running = &run.file;
        if (run.live) run.live->start();
        out = run_text(run.source, run.file);
    }
    if (out.kind == vembed::Outcome::Completed)
        out = run_event_loop(engine, timers, run.file,
                             [&run] { return run.live && run.live->busy(); });
    engine.listen_to_console(nullptr);
    // Before report_outcome's flush, which would take the reason of a
    // failure to write what is left.  Output that could not be written
    // stopped the script (or was the last of it): its one line is the
    // runner's, said below.
    std::string lost;
    const bool written = script_output_written(&lost);
    if (written || out.kind == vembed::Outcome::Threw)
        report_outcome(out, *running, engine.max_heap_bytes());

    release_what_the_script_left(engine, run, timers);
    run.completed = out.kind == vembed::Outcome::Completed;
    if (!written && out.kind != vembed::Outcome::Threw) {
        const bool outputs = !run.o.writes.empty() || !run.o.plots.empty();
        error_line(lost + (outputs ? "; " + nothing_written() : ""));
        return Status::Failed;
    }
    return kGoOn;
}

}  // namespace

// The engine, unless it runs already.  It ends before the process does,
// since its finalizers call the host.
Ending start_engine(Run &run) {
    if (run.engine) return kGoOn;
    vembed::EngineOptions options;
    options.max_heap_bytes = run.o.max_heap ? run.o.max_heap : machine_heap_bytes();
    // On one processor a task handed to a helper thread runs only while the
    // script's thread waits, so each costs two switches and is done no
    // sooner.  Under --each, whose every input starts a global, makes a
    // small heap and collects it, the engine hands out dozens of tasks an
    // input: there its background work runs on the script's thread.
    options.no_helper_threads = !run.o.each.empty() && vembed::runs_on_one_processor();
    // The engine's self-hosted code cached beside the installed module.
    std::string folder;
    if (own_folder(&folder))
        options.self_hosted_cache = folder + "../" VELMOR_RUN_HOST_DIR "/self-hosted.cache";
    run.engine = std::make_unique<vembed::Engine>(options);
    if (!run.engine->ok()) return bad_usage("cannot start the script engine");
    return kGoOn;
}

// The script in the run's engine, started now if need be; a run of one
// ends the engine with the script.
Ending run_in_engine(Run &run) {
    if (Ending ended = start_engine(run)) return ended;
    Ending ended = run_script(*run.engine, run);
    // Playing and recording end with the script, before anything is written.
    if (run.live) run.live->finish(run.o.quiet);
    if (!run.keep_engine) run.engine.reset();
    return ended;
}

}  // namespace vrun
