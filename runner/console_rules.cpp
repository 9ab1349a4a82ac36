// The console lines that --strict counts against a run.
#include "console_rules.h"

#include "report.h"

namespace vrun {

// The prefix's trailing space must match too: "buffer~: x" is not counted.
std::vector<ConsoleRule> strict_console_rules() { return {{"buffer~ ", "of a buffer object"}}; }

// counts_ is sized from rules_ because the parameter is already moved from, so the class must
// declare rules_ first.
ConsoleCount::ConsoleCount(std::vector<ConsoleRule> rules)
    : rules_(std::move(rules)), counts_(rules_.size(), 0) {}

void ConsoleCount::see(const std::string &line) {
    for (size_t i = 0; i < rules_.size(); ++i) {
        if (line.compare(0, rules_[i].prefix.size(), rules_[i].prefix) == 0) {
            ++counts_[i];
            // The first matching rule takes the line, so a narrower prefix must precede a broader
            // one.
            return;
        }
    }
}

bool ConsoleCount::any() const {
    for (int64_t n : counts_)
        if (n) return true;
    return false;
}

std::string ConsoleCount::summary() const {
    std::string text;
    for (size_t i = 0; i < rules_.size(); ++i) {
        // Rules without a hit are left out; with none hit the text stays empty.
        if (!counts_[i]) continue;
        if (!text.empty()) text += ", ";
        text += plural(counts_[i], "console line", "console lines") + " " + rules_[i].what;
    }
    return text;
}

}  // namespace vrun
