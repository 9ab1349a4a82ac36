// What the command line asks of the live host: a buffer to play through
// JACK (--play, --loop), one to record into (--record), the client's name
// and where its ports connect.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vrun {

struct LiveTrackOptions {
    std::string name;    // the buffer's; empty when not asked for
    std::string option;  // as given, for messages
    // Ports to connect to, in the order of the client's own; none given
    // means the system's (physical) ports, unless no_connect.
    std::vector<std::string> connect;
    bool no_connect = false;
    bool given() const { return !name.empty(); }
};

class LiveOptions {
  public:
    LiveTrackOptions play, record;
    double record_seconds = 0;  // 0: until the buffer is full
    bool loop = false;
    std::string client_name = "velmor-run";
    bool client_name_given = false;
    std::string client_given;  // --client-name as given, for messages
    bool jack_messages = false;  // the JACK library's own lines on standard error
    bool any() const { return play.given() || record.given(); }

    // The options, each read with its value; false with *error the one
    // line to show.
    bool take_play(const std::string &option, const std::string &value, std::string *error);
    bool take_record(const std::string &option, const std::string &value, std::string *error);
    bool take_connect(const std::string &option, const std::string &value, std::string *error);
    bool take_no_connect(const std::string &option, std::string *error);
    bool take_loop(const std::string &option);
    bool take_client_name(const std::string &option, const std::string &value,
                          std::string *error);
    bool take_jack_messages(const std::string &option);
    // What only the whole command line tells: no --connect left without
    // its --play or --record, no --loop without --play, no live option
    // without either, and a buffer given with --buffer or --new (one of
    // names) for each; "" when all is well.
    std::string whole_line_problem(const std::set<std::string> &names) const;

  private:
    bool take_track(LiveTrackOptions *t, const char *kind, const std::string &option,
                    const std::string &value, const std::string &name, std::string *error);

    // --connect and --no-connect wait for the --play or --record that
    // follows them.
    std::vector<std::string> pending_connect_;
    bool pending_no_connect_ = false;
    std::string pending_given_;  // the first of them, for the message when none follows
    std::string loop_given_, messages_given_;  // as given, for messages
};

}  // namespace vrun
