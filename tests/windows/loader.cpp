// Loads the Windows module as the host does, on the Windows build of the
// minimal host: LoadLibrary, the object-properties resource, ext_main and what
// it registers, the companion class's new and free functions, FreeLibrary;
// and the buffer messages that need audio files, which this build has not.
//
//   plenwick_loader MODULE.dll RESOURCE_FILE
//
// Prints one line per check ("ok - ..." or "not ok - ..."), notes on what it
// observed of the loader's thread notices, and a closing "N passed, N failed";
// exits 0 when every check passed.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmor_api.h"
#include "velmor_audio.h"
#include "velmor_host_testing.h"

namespace {

int passed = 0, failed = 0;

bool check(bool ok, const std::string &what, const std::string &detail = "") {
    if (ok) {
        ++passed;
        std::printf("ok - %s\n", what.c_str());
    } else {
        ++failed;
        std::printf("not ok - %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    return ok;
}

std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &e : v) s += (s.empty() ? "" : ", ") + e;
    return "[" + s + "]";
}

std::string last_error() { return "error " + std::to_string(GetLastError()); }

// The function behind a pointer lies in the image of module.
bool in_module(HMODULE module, vel_method fn) {
    MEMORY_BASIC_INFORMATION info{};
    return fn && VirtualQuery(reinterpret_cast<const void *>(fn), &info, sizeof info) &&
           info.AllocationBase == module;
}

bool has_tls_directory(HMODULE module) {
    auto *base = reinterpret_cast<const unsigned char *>(module);
    auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].Size != 0;
}

void check_resource(HMODULE module, const char *resource_path) {
    std::ifstream in(resource_path, std::ios::binary);
    std::vector<char> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!check(in.is_open() && !expected.empty(), "the resource file can be read", resource_path))
        return;
    HRSRC found = FindResourceExA(module, "QUARNOBJECTPROPERTIES", "QUARNOBJECTPROPERTIES",
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!check(found != nullptr, "FindResourceExA finds QUARNOBJECTPROPERTIES/QUARNOBJECTPROPERTIES "
                                 "in language 1033", last_error()))
        return;
    DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const char *bytes = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
    check(bytes && size == expected.size() && std::equal(expected.begin(), expected.end(), bytes),
          "the resource holds exactly the " + std::to_string(expected.size()) + " bytes of the file",
          "it has " + std::to_string(size) + " bytes");
}

void check_registration(HMODULE module) {
    vel_class *c = vhost::find_class("box", "plenwick");
    if (!check(c != nullptr, "ext_main registered the class plenwick in \"box\"")) return;
    std::vector<std::string> names = vhost::method_names(c);
    check(names == std::vector<std::string>{"jsextension", "notify"},
          "plenwick has exactly the methods jsextension and notify", join(names));
    for (const char *name : {"jsextension", "notify"}) {
        check(vhost::method_type(c, name) == VEL_ARG_DIRECT,
              std::string(name) + " is registered for direct calls only (type 9)",
              "type " + std::to_string(vhost::method_type(c, name)));
        check(in_module(module, vhost::find_method(c, name)),
              std::string(name) + " is a function of the module");
    }

    // Instances through the class's new function, without and with a name.
    vhost::console_clear();
    void *unnamed = vhost::object_new(c, nullptr);
    check(vhost::live_buffer_refs() == 0, "a plenwick made without a name holds no reference");
    for (const char *name : {"jsextension", "notify"}) {
        vel_err err = object_method_typed(unnamed, gensym(name), 0, nullptr, nullptr);
        std::vector<std::string> lines = vhost::console_lines();
        check(err != VEL_ERR_NONE && lines.size() == 1,
              std::string("the host refuses ") + name + " as a message", join(lines));
        vhost::console_clear();
    }
    object_free(unnamed);

    void *named = vhost::object_new(c, gensym("sound"));
    check(vhost::live_buffer_refs() == 1, "a plenwick made with a name holds one reference");
    object_free(named);
    check(vhost::live_buffer_refs() == 0 && vhost::live_objects("plenwick") == 0,
          "freeing it releases its reference and itself");
}

// There is no libsndfile, so no file library: a buffer still takes the
// messages read and write, and refuses them with a line that says why.
void check_file_messages() {
    vel_buffer *b = vhost::buffer_new("files", 1, 4, 48000);
    for (const std::string verb : {"read", "write"}) {
        vhost::console_clear();
        vel_atom path{};
        atom_setsym(&path, gensym("x.wav"));
        vel_err err = object_method_typed(b, gensym(verb.c_str()), 1, &path, nullptr);
        std::vector<std::string> lines = vhost::console_lines();
        check(err == VEL_ERR_BADARG &&
                  lines == std::vector<std::string>{"buffer~ files: " + verb + ": cannot " + verb +
                                                    " x.wav: audio files are not available in "
                                                    "this build of the host"},
              "a buffer refuses " + verb + " PATH with a line: no audio files here", join(lines));
    }
    vhost::console_clear();
    check(vhost::buffer_frames(b) == 4 && vhost::buffer_samples(b) != nullptr,
          "the buffer is as it was, its samples readable");
    vhost::buffer_free(b);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plenwick_loader MODULE.dll RESOURCE_FILE\n");
        return 2;
    }
    const char *module_path = argv[1];
    std::string module_name = module_path;
    module_name = module_name.substr(module_name.find_last_of("/\\") + 1);
    vhost::console_set_echo(false);

    HMODULE module = LoadLibraryA(module_path);
    if (!check(module != nullptr, "LoadLibrary loads the module with the host and engine DLLs",
               last_error())) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    // DllMain asked the loader to leave out thread notices; ask again to see
    // the loader's answer, which depends on the module's TLS directory.
    bool tls = has_tls_directory(module);
    SetLastError(0);
    BOOL disabled = DisableThreadLibraryCalls(module);
    std::printf("note: the module %s a TLS directory; DisableThreadLibraryCalls on it returns %s%s\n",
                tls ? "has" : "has no", disabled ? "TRUE" : "FALSE",
                disabled ? "" : (" (" + last_error() + ")").c_str());

    check_resource(module, argv[2]);

    using entry_fn = void (*)(void *);
    auto ext_main = reinterpret_cast<entry_fn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, "ext_main")));
    if (check(ext_main != nullptr, "GetProcAddress finds ext_main", last_error())) {
        vhost::trace_enable(true);
        ext_main(nullptr);
        std::vector<std::string> calls = vhost::trace_take();
        vhost::trace_enable(false);
        const std::vector<std::string> expected = {
            "common_symbols_gettable", "class_new plenwick", "class_addmethod jsextension",
            "class_addmethod notify",  "gensym box",         "class_register box"};
        check(calls == expected, "ext_main makes its host calls in order", join(calls));
        check_registration(module);
    }
    check_file_messages();

    check(FreeLibrary(module) != 0, "FreeLibrary unloads the module", last_error());
    check(GetModuleHandleA(module_name.c_str()) == nullptr, "the module is no longer loaded");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
