// Temporary directories of the tests.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir(const std::string &prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in place, so pattern must be a modifiable
    // string; on failure dir_ stays empty, which is what ok() tests.
    if (mkdtemp(pattern.data()))
        dir_ = pattern;
    else
        ADD_FAILURE() << "cannot make a directory " << pattern;
}

TempDir::~TempDir() {
    if (!ok()) return;
    // With an error_code, remove_all reports a failed removal here instead of throwing out of the
    // destructor, which would end the program.
    std::error_code error;
    fs::remove_all(dir_, error);
    if (error) ADD_FAILURE() << "cannot remove " << dir_ << ": " << error.message();
}

void TempDir::write_text(const std::string &name, const std::string &text) const {
    std::ofstream(path(name), std::ios::binary) << text;
}

std::string TempDir::read_text(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> all;
    for (const auto &e : fs::directory_iterator(dir_)) all.push_back(e.path().filename());
    // directory_iterator gives entries in no specified order.
    std::sort(all.begin(), all.end());
    return all;
}

const std::string &program_temp_dir() {
    struct Made {
        // A forked child inherits this object and runs its destructor on a normal exit; its
        // getpid() differs from maker, so the directory stays for the parent.
        pid_t maker = getpid();
        std::string dir;
        Made() {
            std::string pattern = (fs::temp_directory_path() / "plenwick-program-XXXXXX").string();
            if (mkdtemp(pattern.data())) dir = pattern;
        }
        ~Made() {
            std::error_code ignored;
            if (!dir.empty() && getpid() == maker) fs::remove_all(dir, ignored);
        }
    };
    static const Made made;
    // Tested on each call, not just the first, so every test that asks for the missing directory
    // fails.
    if (made.dir.empty()) ADD_FAILURE() << "cannot make a temporary directory";
    return made.dir;
}

}  // namespace test_support
