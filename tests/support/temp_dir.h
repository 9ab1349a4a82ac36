// A directory of the test's own under the system's temporary directory,
// removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class TempDir {
  public:
    // The directory is named prefix followed by six random characters.  A
    // failure to make it fails the test, and ok() is false then.
    explicit TempDir(const std::string &prefix = "plenwick-test-");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return !dir_.empty(); }
    const std::filesystem::path &dir() const { return dir_; }
    std::filesystem::path path(const std::string &name) const { return dir_ / name; }

    void write_text(const std::string &name, const std::string &text) const;
    // The whole of a file, bytes as they are; "" if it cannot be read.
    std::string read_text(const std::string &name) const;
    // The names in the directory, sorted.
    std::vector<std::string> names() const;

  private:
    std::filesystem::path dir_;
};

// A directory of this test program's own, made on first use and removed
// with everything in it when the program ends (by the process that made
// it, not by a child that exits): for fixed file names that two test
// programs, or two trees' runs of one, would otherwise share.
const std::string &program_temp_dir();

}  // namespace test_support
