// A run over many inputs in one process (--each): the steps of a run of
// one, once for each input, each input with buffers, names and counts of its
// own and a fresh global in the one engine, its outputs placed all or none
// as a run of one places them.  A failed input is named and the others go
// on; the status is the worst of theirs.
#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output_names.h"
#include "report.h"
#include "run.h"
#include "velmor_host.h"
#include "velmor_safe_write.h"

namespace vrun {

namespace {

// At most this many failed inputs are named in the run's last line.
constexpr size_t kFailedNamed = 10;
// At most this many inputs' outputs are being finished and placed at once.
constexpr size_t kPlacingDepth = 8;

// The options of the run of one input: the buffer of --each loads it, and
// the files of --write and --plot are named from it by their patterns.
Options options_for(const Options &all, const std::string &input) {
    Options o = all;
    BufferToMake b = all.each_buffer;
    b.file = input;
    b.option = "--each " + all.each + " " + input;
    o.buffers.insert(o.buffers.begin() + static_cast<std::ptrdiff_t>(all.each_at), b);
    for (BufferToWrite &w : o.writes) w.file = output_name(w.file, input);
    for (BufferToPlot &p : o.plots) p.file = output_name(p.file, input);
    return o;
}

// The buffers that the run of an input made, freed: the next input finds
// none of them, only buffers of its own by the same names.  A script makes
// no buffers; the messages it sends only change those it was given.
void free_buffers(const Options &o) {
    for (const BufferToMake &b : o.buffers)
        if (vel_buffer *buffer = vhost::buffer_find(b.name.c_str())) vhost::buffer_free(buffer);
}

// The inputs that failed, each named as it fails, and the worst of their
// statuses.
struct Failures {
    const std::vector<std::string> &inputs;
    std::vector<size_t> failed;  // by their place among the inputs
    Status worst = Status::Completed;

    void fail(size_t i, Status status) {
        error_line("input " + inputs[i] + " failed (status " +
                   std::to_string(static_cast<int>(status)) + ")");
        failed.push_back(i);
        worst = std::max(worst, status);
    }

    // The run's last line, naming the inputs that failed, and its ending.
    Ending summary() {
        if (failed.empty()) return kGoOn;
        std::sort(failed.begin(), failed.end());
        std::string list;
        for (size_t n = 0; n < failed.size() && n < kFailedNamed; ++n)
            list += (n ? ", " : "") + inputs[failed[n]];
        if (failed.size() > kFailedNamed)
            list += " and " + std::to_string(failed.size() - kFailedNamed) + " more";
        error_line(std::to_string(failed.size()) + " of " +
                   plural(static_cast<int64_t>(inputs.size()), "input", "inputs") +
                   " failed: " + list);
        return worst;
    }
};

// The outputs of earlier inputs, each input's finished and placed on a
// thread of its own while the next inputs run: the waits for the disk
// overlap one another (the file system commits them together) and the
// scripts' work.  At most `depth` inputs wait so, within the temporary
// files a process may have open; what is said of each comes in the
// order of the inputs.
class Placer {
public:
    Placer(const Options &all, Failures &failures) : quiet_(all.quiet), failures_(failures) {
        const size_t outputs = all.writes.size() + all.plots.size();
        const size_t room =
            static_cast<size_t>(vhost::SafeWrite::kMaxPending) / std::max<size_t>(outputs, 1);
        depth_ = std::min<size_t>(kPlacingDepth, room > 1 ? room - 1 : 0);
    }

    // The outputs of input i finished and placed: on a thread of their own
    // when there is room for one, else here and now.
    void place(size_t i, std::unique_ptr<Outputs> unplaced) {
        if (depth_ == 0) {
            finish_and_place(unplaced.get());
            if (Ending placed = report_placed(quiet_, *unplaced)) failures_.fail(i, *placed);
            return;
        }
        settle(depth_ - 1);
        Outputs *ready = unplaced.get();
        placing_.push_back({i, std::move(unplaced),
                            std::async(std::launch::async, [ready] { finish_and_place(ready); })});
    }

    // Waits until at most `left` inputs' outputs are still being placed.
    void settle(size_t left) {
        while (placing_.size() > left) {
            Placing &oldest = placing_.front();
            oldest.done.get();
            if (Ending ended = report_placed(quiet_, *oldest.outputs))
                failures_.fail(oldest.input, *ended);
            placing_.pop_front();
        }
    }

private:
    struct Placing {
        size_t input;
        std::unique_ptr<Outputs> outputs;
        std::future<void> done;
    };
    bool quiet_;
    Failures &failures_;
    size_t depth_;
    std::deque<Placing> placing_;
};

// The steps of a run of one over one input, with buffers, names and counts
// of its own; its buffers are freed after.
Ending run_one_input(Run &run, const Options &all, const std::string &input, const Step *first,
                     const Step *last) {
    run.o = options_for(all, input);
    run.names.clear();
    run.strict_lines = ConsoleCount(strict_console_rules());
    run.changes_when_made.clear();
    run.completed = false;
    start_counting_again();
    Ending ended;
    for (const Step *step = first; step != last && !ended; ++step) ended = (*step)(run);
    free_buffers(run.o);
    return ended;
}

}  // namespace

Ending run_each_input(Run &run, const Step *first, const Step *last) {
    std::string error;
    if (!check_outputs_apart(run.o, &error)) return bad_usage(error);
    run.keep_engine = true;
    run.place_later = true;
    if (Ending ended = start_engine(run)) return ended;
    const std::vector<std::string> inputs = std::move(run.o.inputs);
    run.o.inputs.clear();
    const Options all = run.o;

    Failures failures{inputs, {}};
    Placer placer(all, failures);
    for (size_t i = 0; i < inputs.size(); ++i) {
        Ending ended = run_one_input(run, all, inputs[i], first, last);
        if (ended && *ended != Status::Completed) {
            failures.fail(i, *ended);
            run.unplaced.reset();  // its temporary files removed
            continue;
        }
        if (run.unplaced) placer.place(i, std::move(run.unplaced));
    }
    placer.settle(0);
    return failures.summary();
}

}  // namespace vrun
