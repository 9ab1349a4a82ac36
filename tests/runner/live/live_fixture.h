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

// A live run's standard error without the note on xruns, and whether it had
// one.  On a loaded machine the dummy driver's cycle may start late in any
// run, which JACK reports as an xrun; in its synchronous mode every client
// still runs every cycle, so what the tests judge, the samples, is the same.
std::string without_xrun_note(const std::string &err, bool *had = nullptr);

// Held by a test while a velmor-run of the default client name runs, for
// all test processes: two clients of one name on two servers must not open
// at once (JackServer::client).
class DefaultClientNameLock {
  public:
    DefaultClientNameLock();
    ~DefaultClientNameLock();
    DefaultClientNameLock(const DefaultClientNameLock &) = delete;
    DefaultClientNameLock &operator=(const DefaultClientNameLock &) = delete;

  private:
    int fd_;
};

class LiveRunner : public Runner {
  protected:
    void SetUp() override;

    // velmor-run to its end, with the server in its environment (and more
    // settings given).  Unless args name the client, it is the test's own
    // (client()), or velmor-run's default name with Name::Default, under a
    // DefaultClientNameLock the caller holds.
    enum class Name { Own, Default };
    Result run_live(const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {}) const;
    std::unique_ptr<test_support::Process> start_live(const std::vector<std::string> &args,
                                                      Name name = Name::Own) const;
    // The name velmor-run's client has in run_live and start_live.
    const std::string &client() const { return client_; }

    // The peer: with inputs in_1... capturing at most max_frames from its
    // first period, and outputs out_1... feeding the counting pattern.
    // Returns once its ports exist.
    void start_peer(int inputs, int outputs, size_t max_frames,
                    const std::vector<std::string> &more = {});
    // The peer's ports of those short names, "in_1,in_2": "NAME:in_1,NAME:in_2".
    std::string peer(const std::string &ports) const;
    // Ends the peer; what it captured, interleaved.
    std::vector<float> stop_peer();

    // After a run: the server has no port but its own.
    void expect_only_system_ports() const;

    std::unique_ptr<JackServer> server_;
    std::string client_, peer_name_;
    int peer_inputs_ = 0;
    std::unique_ptr<test_support::Process> peer_;

  private:
    std::vector<std::string> named(const std::vector<std::string> &args, Name name) const;
};

}  // namespace runner_test
