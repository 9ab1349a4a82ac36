// The fixture of the live tests: a JACK server of the test's own, a peer
// client that captures what velmor-run plays and feeds what it records
// (jack_peer.cpp), and velmor-run run against them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jack_pattern.h"
#include "jack_server.h"
#include "runner_fixture.h"

namespace runner_test {

class LiveRunner : public Runner {
  protected:
    void SetUp() override;

    // velmor-run to its end, with the server in its environment (and more
    // settings given).
    Result run_live(const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {}) const;
    std::unique_ptr<test_support::Process> start_live(const std::vector<std::string> &args) const;

    // The peer: named "peer", with inputs in_1... capturing at most
    // max_frames from its first period, and outputs out_1... feeding the
    // counting pattern.  Returns once its ports exist.
    void start_peer(int inputs, int outputs, size_t max_frames,
                    const std::vector<std::string> &more = {});
    // Ends the peer; what it captured, interleaved.
    std::vector<float> stop_peer();

    // After a run: the server has no port but its own.
    void expect_only_system_ports() const;

    std::unique_ptr<JackServer> server_;
    int peer_inputs_ = 0;
    std::unique_ptr<test_support::Process> peer_;
};

}  // namespace runner_test
