// The script heap's default limit: the machine's memory, read from the
// system and from the process's control groups (heap_limit.h).
#include "heap_limit.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

#include "embed.h"

namespace vrun {

namespace {

// The number in a control group's memory limit file, or none for "max" or a
// file that is not there.
bool read_limit(const std::string &path, uint64_t *bytes) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word)) return false;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *bytes);
    return ec == std::errc() && end == word.data() + word.size();
}

// The lowest memory limit of this process's control group and the groups
// above it, in both kinds of hierarchy; a group's path may lie outside what
// this process sees of the hierarchy (in a container), so the groups that
// are there count.
uint64_t control_group_limit() {
    uint64_t lowest = UINT64_MAX;
    std::ifstream groups("/proc/self/cgroup");
    std::string entry;
    while (std::getline(groups, entry)) {
        size_t first = entry.find(':'), second = entry.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        std::string controllers = entry.substr(first + 1, second - first - 1);
        std::string path = entry.substr(second + 1);
        std::string root, file;
        if (entry.compare(0, first, "0") == 0 && controllers.empty()) {
            root = "/sys/fs/cgroup";
            file = "/memory.max";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            root = "/sys/fs/cgroup/memory";
            file = "/memory.limit_in_bytes";
        } else {
            continue;
        }
        for (;;) {
            uint64_t bytes;
            std::string dir = path == "/" ? "" : path;
            if (read_limit(root + dir + file, &bytes)) lowest = std::min(lowest, bytes);
            if (dir.empty()) break;
            path = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
        }
    }
    return lowest;
}

}  // namespace

uint64_t machine_heap_bytes() {
    constexpr uint64_t kCeiling = vembed::kMaxHeapCeiling;
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    uint64_t physical = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : kCeiling;
    return std::min({physical, control_group_limit(), kCeiling});
}

}  // namespace vrun
