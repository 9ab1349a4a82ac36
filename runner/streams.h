// velmor-run's standard streams and the signals that end it: streams closed
// at start-up are held by /dev/null, standard output's write errors fail the
// run, and a run ended by a signal leaves no temporary file.  Also the one
// reader of whole files (scripts, --preload and load() files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrun {

// Opens /dev/null on any of file descriptors 0, 1 and 2 that is closed, so
// that no file the runner opens later takes a standard stream's number (and
// gets its output).  Standard input is opened for writing only and the other
// two for reading only, so that using such a stream still fails as it would
// have closed.  Called first thing.
void open_standard_streams();

// Handlers of every signal in ending_signals() that remove the temporary
// files of writes under way, then end the runner by the same signal with its
// default action (a broken pipe ends it quietly, as a pipeline expects;
// SIGQUIT, SIGXCPU and SIGXFSZ leave a core where the limits allow one).  A
// signal that was ignored when the runner started stays ignored.  SIGKILL
// and SIGSTOP cannot be handled.
void remove_temporary_files_on_signals();

// The signals whose default action ends the process and that come from
// outside it or its limits: SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
// SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
// SIGPWR, SIGSTKFLT and the real-time signals.
std::vector<int> ending_signals();

// Whether standard input can give audio (-b NAME=-): it was open at
// start-up.  *error is the runner's line for it.
bool check_standard_input_for_audio(std::string *error);

// Whether standard output can take audio: it was open at start-up, it is
// open for writing, and the temporary directory takes the scratch file that
// the audio is written to first.  *error is the runner's line for it.
bool check_standard_output_for_audio(std::string *error);

// Flushes and closes standard output; a failure to write it (now or
// earlier) turns a status of 0 into 1 with one line on standard error.
int close_standard_output(int status);

// The whole of the file at path appended to *text, or false with the
// reason in *why.  Only a regular file is read, or standard input by a name
// of its own (/dev/stdin): a device or a pipe that may never end, or a named
// pipe that no one writes, is refused.  So is a file longer than
// kMaxScriptBytes, or one that memory cannot hold.
bool read_whole(const std::string &path, std::string *text, std::string *why);

// The longest script file read_whole reads: 1 GiB, the longest string the
// engine holds.
constexpr uint64_t kMaxScriptBytes = uint64_t(1) << 30;

}  // namespace vrun
