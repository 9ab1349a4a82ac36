// The cache file of the engine's self-hosted code.  Its layout, all numbers
// in this machine's byte order (the engine's encoding is of this machine
// too):
//
//   16 bytes  "velmor-selfhost\n"
//   u32       layout version (1)
//   u32       n, the length of the engine build id
//   u64       the length of the code
//   u64       the checksum of the code
//   n bytes   the engine build id (engine_build_id())
//   zeros     to the next multiple of 64 bytes, where the code starts
//   the code, to the end of the file
#include "self_hosted_cache.h"

#include <fcntl.h>
#include <jsapi.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vembed {

namespace {

constexpr char kMagic[16] = {'v', 'e', 'l', 'm', 'o', 'r', '-', 's',
                             'e', 'l', 'f', 'h', 'o', 's', 't', '\n'};
constexpr uint32_t kLayout = 1;
constexpr size_t kFixedHeader = sizeof kMagic + 4 + 4 + 8 + 8;
constexpr size_t kCodeAlignment = 64;

size_t code_offset(size_t id_size) {
    return (kFixedHeader + id_size + kCodeAlignment - 1) / kCodeAlignment * kCodeAlignment;
}

// A checksum of the code, against files cut short or damaged on the disk
// (the folder checks keep out files made to deceive): four lanes of
// multiply and shift over 8-byte words, so that a megabyte costs well under
// a millisecond.
uint64_t checksum(const uint8_t *p, size_t n) {
    constexpr uint64_t k = 0x9e3779b97f4a7c15u;
    uint64_t lane[4] = {1, 2, 3, 4};
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int j = 0; j < 4; ++j) {
            uint64_t w;
            std::memcpy(&w, p + i + 8 * j, 8);
            lane[j] = (lane[j] ^ w) * k;
            lane[j] ^= lane[j] >> 29;
        }
    }
    uint64_t h = n * k;
    for (; i < n; ++i) h = (h ^ p[i]) * k;
    for (uint64_t l : lane) {
        h = (h ^ l) * k;
        h ^= h >> 31;
    }
    return h;
}

// The build id note of the loaded object that holds address, as hex.
struct Search {
    uintptr_t address;
    std::string hex;
};

int find_build_id(struct dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<Search *>(data);
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        holds = ph.p_type == PT_LOAD && search->address >= start &&
                search->address - start < ph.p_memsz;
    }
    if (!holds) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        auto *p = reinterpret_cast<const uint8_t *>(info->dlpi_addr + ph.p_vaddr);
        size_t at = 0;
        while (at + sizeof(ElfW(Nhdr)) <= ph.p_memsz) {
            ElfW(Nhdr) note;
            std::memcpy(&note, p + at, sizeof note);
            size_t name_at = at + sizeof note;
            size_t desc_at = name_at + (note.n_namesz + 3) / 4 * 4;
            size_t next = desc_at + (note.n_descsz + 3) / 4 * 4;
            if (next > ph.p_memsz) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(p + name_at, "GNU", 4) == 0 && note.n_descsz > 0) {
                static const char digits[] = "0123456789abcdef";
                for (size_t b = 0; b < note.n_descsz; ++b) {
                    search->hex += digits[p[desc_at + b] >> 4];
                    search->hex += digits[p[desc_at + b] & 15];
                }
                return 1;
            }
            at = next;
        }
    }
    return 1;
}

std::string identify_engine() {
    Search search{reinterpret_cast<uintptr_t>(&JS_GetImplementationVersion), ""};
    dl_iterate_phdr(find_build_id, &search);
    if (search.hex.empty()) return "";
    return std::string(JS_GetImplementationVersion()) + " " + search.hex;
}

template <typename T>
T read_at(const uint8_t *p, size_t at) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// Whether a file or folder with these details may have been written by no
// one but root and this user.
bool owned_here(const struct stat &st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// The folders from the one that holds the file (real, a path with no links)
// up to the root: each owned by root or this user, the first writable by
// no one else, the others writable by others only when sticky, where no one
// else can rename or remove what this user made.
bool folders_trusted(const std::string &real, std::string *why) {
    std::string folder = real.substr(0, real.rfind('/'));
    for (bool first = true;; first = false) {
        if (folder.empty()) folder = "/";
        struct stat st;
        if (stat(folder.c_str(), &st) != 0) {
            *why = folder + ": " + std::strerror(errno);
            return false;
        }
        if (!owned_here(st)) {
            *why = folder + " is owned by another user";
            return false;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (first || !(st.st_mode & S_ISVTX))) {
            *why = folder + " is writable by other users";
            return false;
        }
        if (folder == "/") return true;
        folder = folder.substr(0, folder.rfind('/'));
    }
}

// Maps the cache file at real (named path in what is said) to read: it must
// be a regular file that can hold a header, and where check_place, owned by
// this user and writable by no other.  False, with why said, when *map is
// left null.
bool map_file(const std::string &path, const char *real, bool check_place, void **map,
              size_t *map_size, std::string *why) {
    int fd = ::open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = path + " is not a regular file";
    } else if (check_place && !owned_here(st)) {
        *why = path + " is owned by another user";
    } else if (check_place && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        *why = path + " is writable by other users";
    } else if (size_t(st.st_size) < kFixedHeader) {
        *why = path + " is not a whole cache file";
    } else {
        *map_size = size_t(st.st_size);
        *map = mmap(nullptr, *map_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (*map == MAP_FAILED) {
            *map = nullptr;
            *why = path + ": " + std::strerror(errno);
        }
    }
    ::close(fd);
    return *map != nullptr;
}

// Checks the header of a mapped cache file of size bytes at p: its layout,
// that it is whole, the engine build id that made it and the code's
// checksum.  Gives where the code is; false, with why said, when it is not
// a sound cache file for this build.
bool code_in(const std::string &path, const uint8_t *p, size_t size, const std::string &id,
             size_t *offset, uint64_t *code_size, std::string *why) {
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 ||
        read_at<uint32_t>(p, sizeof kMagic) != kLayout) {
        *why = path + " is not a cache file of this layout";
        return false;
    }
    const uint32_t id_size = read_at<uint32_t>(p, sizeof kMagic + 4);
    *code_size = read_at<uint64_t>(p, sizeof kMagic + 8);
    *offset = code_offset(id_size);
    if (*offset > size || *code_size != size - *offset) {
        *why = path + " is not a whole cache file";
        return false;
    }
    if (id.empty() || id_size != id.size() || std::memcmp(p + kFixedHeader, id.data(), id_size)) {
        *why = path + " was made by another engine build";
        return false;
    }
    if (checksum(p + *offset, *code_size) != read_at<uint64_t>(p, sizeof kMagic + 16)) {
        *why = path + " is damaged";
        return false;
    }
    return true;
}

}  // namespace

const std::string &engine_build_id() {
    static const std::string id = identify_engine();
    return id;
}

std::unique_ptr<SelfHostedCache> SelfHostedCache::open(const std::string &path,
                                                       std::string *why) {
    return load(path, true, why);
}

std::unique_ptr<SelfHostedCache> SelfHostedCache::read(const std::string &path,
                                                       std::string *why) {
    return load(path, false, why);
}

std::unique_ptr<SelfHostedCache> SelfHostedCache::load(const std::string &path,
                                                       bool check_place, std::string *why) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) {
        *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (check_place && !folders_trusted(real, why)) return nullptr;
    std::unique_ptr<SelfHostedCache> cache(new SelfHostedCache);
    if (!map_file(path, real, check_place, &cache->map_, &cache->map_size_, why)) return nullptr;

    const auto *p = static_cast<const uint8_t *>(cache->map_);
    const size_t size = cache->map_size_;
    const std::string &id = engine_build_id();
    size_t offset = 0;
    uint64_t code_size = 0;
    if (!code_in(path, p, size, id, &offset, &code_size, why)) return nullptr;
    cache->code_ = p + offset;
    cache->code_size_ = code_size;
    return cache;
}

SelfHostedCache::~SelfHostedCache() {
    if (map_) munmap(map_, map_size_);
}

bool write_self_hosted_cache(const std::string &path, const uint8_t *code, size_t size,
                             std::string *error) {
    const std::string &id = engine_build_id();
    if (id.empty()) {
        *error = "the engine library has no build id to tell its caches by";
        return false;
    }
    std::vector<uint8_t> header(code_offset(id.size()), 0);
    const uint32_t layout = kLayout, id_size = uint32_t(id.size());
    const uint64_t code_size = size, sum = checksum(code, size);
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    std::memcpy(header.data() + sizeof kMagic, &layout, 4);
    std::memcpy(header.data() + sizeof kMagic + 4, &id_size, 4);
    std::memcpy(header.data() + sizeof kMagic + 8, &code_size, 8);
    std::memcpy(header.data() + sizeof kMagic + 16, &sum, 8);
    std::memcpy(header.data() + kFixedHeader, id.data(), id.size());

    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot make " + temp + ": " + std::strerror(errno);
        return false;
    }
    auto write_all = [fd](const uint8_t *p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            p += w;
            n -= size_t(w);
        }
        return true;
    };
    int err = 0;
    if (fchmod(fd, 0644) != 0 || !write_all(header.data(), header.size()) ||
        !write_all(code, size) || fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (!err) return true;
    unlink(temp.c_str());
    *error = "cannot write " + path + ": " + std::strerror(err);
    return false;
}

}  // namespace vembed
