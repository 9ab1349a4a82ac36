// The files of a run over many inputs (--each): each file of --write and
// --plot is a pattern, named from each input by its placeholders.
//   {name}  the input's file name, without its folder   in/take 1.wav: take 1.wav
//   {stem}  that name without its extension              take 1
//   {ext}   the extension, with its dot; empty for none  .wav
//   {dir}   the input's folder; . when it names none     in
//   {{      a brace, {
// Any other brace that opens a placeholder is refused.  GNU parallel's own
// placeholders ({}, {.}, {/}, {/.}, {#} ...) are none of these, so a
// pattern passes through a parallel command line as it is.
#pragma once

#include <string>

namespace vrun {

// Whether pattern's placeholders are all known; else false and *why, such
// as "unknown placeholder {base}".
bool check_output_pattern(const std::string &pattern, std::string *why);

// The file that pattern names for input, the pattern checked.
std::string output_name(const std::string &pattern, const std::string &input);

// The placeholders as --help lists them.
extern const char kOutputPlaceholders[];

}  // namespace vrun
