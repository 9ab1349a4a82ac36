// A JACK server of a test's own: jackd with the dummy driver, in
// non-real-time mode, under a name no other test uses, so that tests run side
// by side and never meet the user's server.  It is up when the constructor
// returns (or ok() is false, with why), and stopped by the destructor.
// Programs reach it through JACK_DEFAULT_SERVER (env()).  At most four run
// at once, from any number of test processes: a fifth waits for a slot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"

namespace runner_test {

class JackServer {
  public:
    explicit JackServer(int period_frames = 1024, int rate = 48000);
    ~JackServer();
    JackServer(const JackServer &) = delete;
    JackServer &operator=(const JackServer &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &name() const { return name_; }
    int period() const { return period_; }
    // JACK_DEFAULT_SERVER=name, for a program's environment.
    std::string env() const { return "JACK_DEFAULT_SERVER=" + name_; }
    // A client name of this server's own, from base.  A JACK client listens
    // for its server's notices on a socket named by the client's name alone
    // (not the server's), which a client of that name opening at the same
    // moment on another server takes over: clients of tests that run side by
    // side have names no other test uses.
    std::string client(const std::string &base) const { return base + "-" + suffix_; }

    // The ports the server has now, and those one of them is connected to.
    std::vector<std::string> ports() const;
    std::vector<std::string> connections(const std::string &port) const;
    // Waits (at most timeout_ms) until the server has a port of that name.
    bool wait_for_port(const std::string &port, int timeout_ms) const;

  private:
    std::string suffix_, name_;
    int period_;
    std::string error_;
    int slot_ = -1;  // the lock file of the slot the server holds
    std::unique_ptr<test_support::Process> jackd_;
};

// A name of this process's own for a server that does not exist.
std::string absent_server_name();

}  // namespace runner_test
