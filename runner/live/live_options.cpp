// The live host's options (live_options.h).
#include "live_options.h"

#include <cmath>
#include <string_view>

#include "values.h"

namespace vrun {

namespace {

// Returns false so that the option readers can hand it on as their own result.
bool fail(std::string *error, const std::string &what) {
    *error = what;
    return false;
}

// SECONDS: DIGITS or DIGITS.DIGITS, above 0.
bool parse_seconds(std::string_view text, double *out) {
    return parse_decimal(text, out) && std::isfinite(*out) && *out > 0;
}

}  // namespace

// The --connect and --no-connect before it go to the track.
bool LiveOptions::take_track(LiveTrackOptions *t, const char *kind, const std::string &option,
                             const std::string &value, const std::string &name,
                             std::string *error) {
    // The checks all come before the first change, so a refused option leaves the track and the
    // pending connections as they were.
    if (name.empty()) return fail(error, option + " " + value + ": expected a buffer name");
    if (t->given())
        return fail(error, option + " " + value + ": only one " + kind + " is taken (" +
                               t->option + " is given)");
    const LiveTrackOptions &other = t == &play ? record : play;
    // A track not given has an empty name, which cannot match: name is known not to be empty by
    // now.
    if (other.name == name)
        return fail(error, option + " " + value + ": buffer " + name +
                               " cannot be played and recorded at once");
    t->name = name;
    t->option = option + " " + value;
    t->connect = std::move(pending_connect_);
    t->no_connect = pending_no_connect_;
    // A moved-from vector holds an unspecified value, so it is cleared explicitly. The next track
    // then starts with nothing pending: in --connect a --play x --record y, only x gets a.
    pending_connect_.clear();
    pending_no_connect_ = false;
    pending_given_.clear();
    return true;
}

bool LiveOptions::take_play(const std::string &option, const std::string &value,
                            std::string *error) {
    // The value is both the text for messages and the name; a colon in it is part of the name.
    return take_track(&play, "--play", option, value, value, error);
}

// --record NAME or NAME:SECONDS.
bool LiveOptions::take_record(const std::string &option, const std::string &value,
                              std::string *error) {
    // The last colon divides: "a:b:2.5" is buffer a:b for 2.5 seconds, while "a:b" is refused
    // because b is no number. Without a colon the whole value is the name and record_seconds is
    // not touched.
    size_t colon = value.rfind(':');
    std::string name = value.substr(0, colon);
    if (colon != std::string::npos &&
        !parse_seconds(std::string_view(value).substr(colon + 1), &record_seconds))
        return fail(error, option + " " + value + ": SECONDS must be a number above 0");
    return take_track(&record, "--record", option, value, name, error);
}

// --connect PORT,... for the next --play or --record.
bool LiveOptions::take_connect(const std::string &option, const std::string &value,
                               std::string *error) {
    // An accepted list holds at least one port, so an empty one means that no --connect is
    // waiting.
    if (pending_no_connect_ || !pending_connect_.empty())
        return fail(error, option + " " + value + ": " + pending_given_ +
                               " is given for the same --play or --record");
    std::vector<std::string> ports;
    // Each turn takes one port: for "a,b" the first is a, then start is 2, no comma is found and
    // the rest, b, ends the loop. An empty piece, as in "a,,b" or "a,", refuses the whole list.
    for (size_t start = 0;;) {
        size_t comma = value.find(',', start);
        std::string port = value.substr(start, comma == std::string::npos ? comma : comma - start);
        if (port.empty())
            return fail(error, option + " " + value + ": expected JACK port names, comma-separated");
        ports.push_back(port);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Assigned only once the whole list has been read, so a refused one leaves nothing pending.
    pending_connect_ = std::move(ports);
    pending_given_ = option + " " + value;
    return true;
}

bool LiveOptions::take_no_connect(const std::string &option, std::string *error) {
    if (pending_no_connect_ || !pending_connect_.empty())
        return fail(error, option + ": " + pending_given_ +
                               " is given for the same --play or --record");
    pending_no_connect_ = true;
    pending_given_ = option;
    return true;
}

bool LiveOptions::take_loop(const std::string &option) {
    loop = true;
    // Of several, the first is kept for the message.
    if (loop_given_.empty()) loop_given_ = option;
    return true;
}

bool LiveOptions::take_client_name(const std::string &option, const std::string &value,
                                   std::string *error) {
    if (value.empty()) return fail(error, "option " + option + " needs a name");
    // A later name replaces an earlier one.
    client_name = value;
    client_name_given = true;
    client_given = option + " " + value;
    return true;
}

bool LiveOptions::take_jack_messages(const std::string &option) {
    jack_messages = true;
    messages_given_ = option;
    return true;
}

// The first problem found is the one reported. It has to be called after the last option is read:
// before that, a pending --connect may still get its track.
std::string LiveOptions::whole_line_problem(const std::set<std::string> &names) const {
    if (!pending_given_.empty()) return pending_given_ + ": no --play or --record follows it";
    if (!loop_given_.empty() && !play.given()) return loop_given_ + ": no --play is given";
    for (const std::string *given : {&client_given, &messages_given_})
        if (!given->empty() && !any()) return *given + ": no --play or --record is given";
    // Tracks not asked for are skipped, as their empty names would not be found; play is reported
    // before record.
    for (const LiveTrackOptions *t : {&play, &record})
        if (t->given() && !names.count(t->name))
            return t->option + ": no buffer named " + t->name +
                   " is given with --buffer or --new";
    return "";
}

}  // namespace vrun
