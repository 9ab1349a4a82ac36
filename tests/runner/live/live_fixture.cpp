// The fixture of the live tests (live_fixture.h).
#include "live_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace runner_test {

// Goes through the text line by line and drops just the first line that has the whole shape of the
// note: the prefix, digits up to " xrun", then the words about the late cycle. A second such line
// stays in the result, so a test that expects nothing else still fails on it.
std::string without_xrun_note(const std::string &err, bool *had) {
    static const std::string note = "velmor-run: note: ", about = " (JACK's cycle ran late: ";
    std::istringstream lines(err);
    std::string kept, line;
    bool seen = false;
    while (std::getline(lines, line)) {
        const size_t xrun = line.find(" xrun");
        const bool is_note = line.compare(0, note.size(), note) == 0 && xrun != std::string::npos &&
                             line.find(about, xrun) != std::string::npos &&
                             std::all_of(line.begin() + note.size(), line.begin() + xrun,
                                         [](char c) { return c >= '0' && c <= '9'; });
        if (is_note && !seen) {
            seen = true;
            continue;
        }
        // getline reaches the end of the stream only on a last line without a newline, so the kept
        // text gets back exactly the line ends it had: "a\nb" stays "a\nb".
        kept += line + (lines.eof() ? "" : "\n");
    }
    if (had) *had = seen;
    return kept;
}

// The constructor blocks until the lock is free. Each object opens the file itself, so two of them
// exclude each other even within one process.
DefaultClientNameLock::DefaultClientNameLock()
    : fd_(open("/tmp/plenwick-jack-default-client.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
}

DefaultClientNameLock::~DefaultClientNameLock() {
    // Closing the descriptor gives up the lock; O_CLOEXEC keeps started programs from holding it
    // on.
    if (fd_ >= 0) close(fd_);
}

void LiveRunner::SetUp() {
    Runner::SetUp();
    server_ = std::make_unique<JackServer>();
    ASSERT_TRUE(server_->ok()) << server_->error();
    client_ = server_->client("velmor-run");
    peer_name_ = server_->client("peer");
}

// The name goes in front, so the caller's arguments keep their order and a script's own arguments
// stay last.
std::vector<std::string> LiveRunner::named(const std::vector<std::string> &args,
                                           Name name) const {
    if (name == Name::Default ||
        std::find(args.begin(), args.end(), "--client-name") != args.end())
        return args;
    std::vector<std::string> with = {"--client-name", client_};
    with.insert(with.end(), args.begin(), args.end());
    return with;
}

Result LiveRunner::run_live(const std::vector<std::string> &args,
                            const std::vector<std::string> &env) const {
    test_support::ProcessOptions options{path("").string(), ""};
    options.env = env;
    options.env.push_back(server_->env());
    return test_support::run_process(velmor_run(), named(args, Name::Own), options);
}

// Returns while the program still runs; the caller reads its output, signals it and finishes it.
std::unique_ptr<test_support::Process> LiveRunner::start_live(const std::vector<std::string> &args,
                                                              Name name) const {
    test_support::ProcessOptions options{path("").string(), ""};
    options.env = {server_->env()};
    return std::make_unique<test_support::Process>(velmor_run(), named(args, name), options);
}

std::string LiveRunner::peer(const std::string &ports) const {
    std::istringstream names(ports);
    std::string all, one;
    while (std::getline(names, one, ',')) all += (all.empty() ? "" : ",") + peer_name_ + ":" + one;
    return all;
}

void LiveRunner::start_peer(int inputs, int outputs, size_t max_frames,
                            const std::vector<std::string> &more) {
    std::vector<std::string> args = {"--name",    peer_name_, "--inputs", std::to_string(inputs),
                                     "--outputs", std::to_string(outputs), "--frames",
                                     std::to_string(max_frames), "--capture",
                                     path("captured.f32").string()};
    args.insert(args.end(), more.begin(), more.end());
    test_support::ProcessOptions options{path("").string(), ""};
    options.env = {server_->env()};
    peer_inputs_ = inputs;
    peer_ = std::make_unique<test_support::Process>(JACK_PEER, args, options);
    ASSERT_TRUE(peer_->started());
    // The peer prints this line after activating its client, so from here on its ports can be
    // connected to.
    std::string said = peer_->read_out_until('\n', std::chrono::seconds(10));
    // The message is evaluated only on failure, so finish() does not end a peer that came up.
    ASSERT_EQ(said, "ready\n") << peer_->finish().err;
}

// Needs a started peer. The peer writes its file only after the signal, so it must have finished
// before the file is read. With 2 inputs, frame 10 of the second channel is at index 21.
std::vector<float> LiveRunner::stop_peer() {
    peer_->signal(SIGTERM);
    Result r = peer_->finish();
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(path("captured.f32"), std::ios::binary);
    std::vector<float> samples;
    float v;
    while (in.read(reinterpret_cast<char *>(&v), sizeof v)) samples.push_back(v);
    return samples;
}

// A peer still running counts as left over, so stop it first.
void LiveRunner::expect_only_system_ports() const {
    for (const std::string &port : server_->ports())
        EXPECT_EQ(port.compare(0, 7, "system:"), 0) << port << " is left";
}

}  // namespace runner_test
