// Which file each output of velmor-run is, however it is spelt: no two
// outputs may go to one file.
#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "options.h"
#include "velmor_safe_write.h"

namespace vrun {

namespace {

// What tells one file from another: that of the file a name stands for once
// its symbolic links are followed (to a file that need not exist, as a write
// follows them): its device and inode when it exists, else its absolute path
// with links and dots resolved as far as it exists.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool operator==(const FileIdentity &o) const {
        return exists == o.exists &&
               (exists ? device == o.device && inode == o.inode : path == o.path);
    }
};

FileIdentity identity_of(const std::string &name) {
    FileIdentity id;
    std::filesystem::path file;
    std::string why;
    if (!vhost::SafeWrite::named_file(name, &file, &why)) file = name;
    struct stat st;
    if (stat(file.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    id.path = (ec ? absolute : canonical).lexically_normal().string();
    return id;
}

}  // namespace

bool check_one_output_per_file(const Options &o, std::string *error) {
    std::vector<std::pair<FileIdentity, const std::string *>> seen;
    auto take = [&](const std::string &file, const std::string &option) {
        if (file == "-") return true;  // at most one, checked on the command line
        FileIdentity id = identity_of(file);
        for (const auto &[other, other_option] : seen) {
            if (other == id) {
                *error = option + ": the same file as " + *other_option +
                         " (each file takes one output)";
                return false;
            }
        }
        seen.emplace_back(id, &option);
        return true;
    };
    for (const BufferToWrite &w : o.writes)
        if (!take(w.file, w.option)) return false;
    for (const BufferToPlot &p : o.plots)
        if (!take(p.file, p.option)) return false;
    return true;
}

}  // namespace vrun
