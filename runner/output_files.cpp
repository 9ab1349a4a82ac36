// Which file each output of velmor-run is, however it is spelt: no two
// outputs may go to one file.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "options.h"
#include "output_names.h"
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
    bool operator<(const FileIdentity &o) const {
        if (exists != o.exists) return exists < o.exists;
        if (!exists) return path < o.path;
        return device != o.device ? device < o.device : inode < o.inode;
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

bool check_outputs_apart(const Options &o, std::string *error) {
    // What each file is to the run: the input it is (an index), or the first
    // input whose output it is, with the option that names it.
    struct Use {
        size_t input;
        bool is_input;
        const std::string *option;
    };
    std::map<FileIdentity, Use> uses;
    for (size_t i = 0; i < o.inputs.size(); ++i)
        uses.emplace(identity_of(o.inputs[i]), Use{i, true, nullptr});
    auto take = [&](size_t i, const std::string &pattern, const std::string &option) {
        const std::string file = output_name(pattern, o.inputs[i]);
        auto [at, added] = uses.emplace(identity_of(file), Use{i, false, &option});
        if (added || at->second.input == i) return true;
        const Use &other = at->second;
        *error = option + ": " + file + (other.is_input ? ", the output of " : ", an output of ") +
                 o.inputs[i] + ", is " +
                 (other.is_input ? "the input " + o.inputs[other.input]
                                 : "an output of " + o.inputs[other.input] + " too (" +
                                       *other.option + ")") +
                 "; each input needs outputs of its own";
        return false;
    };
    for (size_t i = 0; i < o.inputs.size(); ++i) {
        for (const BufferToWrite &w : o.writes)
            if (!take(i, w.file, w.option)) return false;
        for (const BufferToPlot &p : o.plots)
            if (!take(i, p.file, p.option)) return false;
    }
    return true;
}

}  // namespace vrun
