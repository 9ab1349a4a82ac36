// Which console lines fail a run under --strict.  The embedding layer hands
// the runner every console line posted while the script runs; a rule names
// how a line that counts begins, and what such a line is, for the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrun {

struct ConsoleRule {
    std::string prefix;  // a line that begins with it counts
    std::string what;    // what such a line is: "of a buffer object"
};

// The rules of --strict: lines that host buffer objects post
// ("buffer~ NAME: ...").
std::vector<ConsoleRule> strict_console_rules();

// Console lines counted under rules, each line under the first rule it
// meets.
class ConsoleCount {
  public:
    explicit ConsoleCount(std::vector<ConsoleRule> rules);
    void see(const std::string &line);
    bool any() const;
    // The counts that are not zero, in the order of the rules:
    // "2 console lines of a buffer object", joined by ", ".
    std::string summary() const;

  private:
    std::vector<ConsoleRule> rules_;
    std::vector<int64_t> counts_;
};

}  // namespace vrun
