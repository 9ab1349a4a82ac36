// The steps of the option table for the live host's options: each hands
// its option to LiveOptions, which reads and checks it.
#include "scan.h"

namespace vrun {

namespace {

Took next_if(bool taken) { return taken ? Took::Next : Took::Bad; }

}  // namespace

Took Scan::take_play(const std::string &option, const std::string &value) {
    return next_if(o_->live.take_play(option, value, error_));
}

Took Scan::take_loop(const std::string &option, const std::string &) {
    return next_if(o_->live.take_loop(option));
}

Took Scan::take_record(const std::string &option, const std::string &value) {
    return next_if(o_->live.take_record(option, value, error_));
}

Took Scan::take_connect(const std::string &option, const std::string &value) {
    return next_if(o_->live.take_connect(option, value, error_));
}

Took Scan::take_no_connect(const std::string &option, const std::string &) {
    return next_if(o_->live.take_no_connect(option, error_));
}

Took Scan::take_client_name(const std::string &option, const std::string &value) {
    return next_if(o_->live.take_client_name(option, value, error_));
}

Took Scan::take_jack_messages(const std::string &option, const std::string &) {
    return next_if(o_->live.take_jack_messages(option));
}

}  // namespace vrun
