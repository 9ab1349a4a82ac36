// A JACK server of a test's own (jack_server.h).
#include "jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace runner_test {

namespace {

std::atomic<int> servers{0};

void no_message(const char *) {}

// A client of the server for a look at it; null while it is not up.
struct Look {
    explicit Look(const JackServer &server) {
        jack_set_error_function(no_message);
        jack_set_info_function(no_message);
        jack_status_t status{};
        client = jack_client_open(server.client("look").c_str(),
                                  jack_options_t(JackNoStartServer | JackServerName), &status,
                                  server.name().c_str());
    }
    ~Look() {
        if (client) jack_client_close(client);
    }
    jack_client_t *client = nullptr;
};

// jackd keeps one metadata store for all servers of a user, which it makes
// as it starts and may remove as it stops: servers of tests run side by side
// start and stop one at a time, under a lock that all test processes share.
class StartStopLock {
  public:
    StartStopLock() : fd_(open("/tmp/plenwick-jackd-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~StartStopLock() {
        if (fd_ >= 0) close(fd_);
    }
    StartStopLock(const StartStopLock &) = delete;
    StartStopLock &operator=(const StartStopLock &) = delete;

  private:
    int fd_;
};

// jackd runs at most eight servers for a user: tests hold one of four slots
// for the life of their server, waiting for one to be free.
constexpr int kSlots = 4;
int take_slot() {
    for (;;) {
        for (int i = 0; i < kSlots; ++i) {
            std::string file = "/tmp/plenwick-jackd-slot-" + std::to_string(i) + ".lock";
            int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
            if (fd >= 0) close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> names_of(const char **list) {
    std::vector<std::string> names;
    for (const char **p = list; p && *p; ++p) names.emplace_back(*p);
    jack_free(list);
    return names;
}

}  // namespace

std::string absent_server_name() { return "plenwick-absent-" + std::to_string(getpid()); }

JackServer::JackServer(int period_frames, int rate)
    : suffix_(std::to_string(getpid()) + "-" + std::to_string(servers++)),
      name_("plenwick-test-" + suffix_),
      period_(period_frames) {
    if (!*JACKD) {
        error_ = "no jackd was found when the project was configured (tools/install-deps test)";
        return;
    }
    slot_ = take_slot();
    StartStopLock lock;
    // Synchronous, so that every client's period is done before the next
    // one starts, with a long client timeout for a loaded machine.
    jackd_ = std::make_unique<test_support::Process>(
        JACKD, std::vector<std::string>{"-n", name_, "--no-realtime", "--sync", "-t", "10000",
                                        "-d", "dummy", "-r", std::to_string(rate), "-p",
                                        std::to_string(period_frames), "-C", "2", "-P", "2"});
    if (!jackd_->started()) {
        error_ = std::string("cannot start ") + JACKD;
        return;
    }
    for (int tries = 0; tries < 500; ++tries) {
        if (Look(*this).client) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jackd_->signal(SIGTERM);
    test_support::ProcessResult said = jackd_->finish();
    error_ = "jackd -n " + name_ + " did not come up within 10 s; it said:\n" + said.out + said.err;
}

JackServer::~JackServer() {
    if (jackd_ && jackd_->started()) {
        StartStopLock lock;
        jackd_->signal(SIGTERM);
        jackd_->finish();
    }
    if (slot_ >= 0) close(slot_);
}

std::vector<std::string> JackServer::ports() const {
    Look look(*this);
    if (!look.client) return {};
    return names_of(jack_get_ports(look.client, nullptr, nullptr, 0));
}

std::vector<std::string> JackServer::connections(const std::string &port) const {
    Look look(*this);
    jack_port_t *p = look.client ? jack_port_by_name(look.client, port.c_str()) : nullptr;
    if (!p) return {};
    return names_of(jack_port_get_all_connections(look.client, p));
}

bool JackServer::wait_for_port(const std::string &port, int timeout_ms) const {
    Look look(*this);
    for (int waited = 0; look.client && waited < timeout_ms; waited += 10) {
        if (jack_port_by_name(look.client, port.c_str())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace runner_test
