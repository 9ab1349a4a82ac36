// The fixture of the live tests (live_fixture.h).
#include "live_fixture.h"

#include <signal.h>

#include <chrono>
#include <fstream>

namespace runner_test {

void LiveRunner::SetUp() {
    Runner::SetUp();
    server_ = std::make_unique<JackServer>();
    ASSERT_TRUE(server_->ok()) << server_->error();
}

Result LiveRunner::run_live(const std::vector<std::string> &args,
                            const std::vector<std::string> &env) const {
    test_support::ProcessOptions options{path("").string(), ""};
    options.env = env;
    options.env.push_back(server_->env());
    return test_support::run_process(velmor_run(), args, options);
}

std::unique_ptr<test_support::Process> LiveRunner::start_live(
    const std::vector<std::string> &args) const {
    test_support::ProcessOptions options{path("").string(), ""};
    options.env = {server_->env()};
    return std::make_unique<test_support::Process>(velmor_run(), args, options);
}

void LiveRunner::start_peer(int inputs, int outputs, size_t max_frames,
                            const std::vector<std::string> &more) {
    std::vector<std::string> args = {"--name",    "peer", "--inputs", std::to_string(inputs),
                                     "--outputs", std::to_string(outputs), "--frames",
                                     std::to_string(max_frames), "--capture",
                                     path("captured.f32").string()};
    args.insert(args.end(), more.begin(), more.end());
    test_support::ProcessOptions options{path("").string(), ""};
    options.env = {server_->env()};
    peer_inputs_ = inputs;
    peer_ = std::make_unique<test_support::Process>(JACK_PEER, args, options);
    ASSERT_TRUE(peer_->started());
    std::string said = peer_->read_out_until('\n', std::chrono::seconds(10));
    ASSERT_EQ(said, "ready\n") << peer_->finish().err;
}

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

void LiveRunner::expect_only_system_ports() const {
    for (const std::string &port : server_->ports())
        EXPECT_EQ(port.compare(0, 7, "system:"), 0) << port << " is left";
}

}  // namespace runner_test
