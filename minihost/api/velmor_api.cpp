// libVelmorAPI of the minimal host: symbols, classes, objects, messages,
// memory, atoms and the console, kept small and strict.  Every misuse that the
// real host would let pass silently ends the process here with a clear line,
// so that a fault in a module shows up in its tests.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host_internal.h"

struct vel_class {
    std::string name;
    vel_method newfn = nullptr;
    vel_method freefn = nullptr;
    int64_t size = 0;
    struct Method {
        vel_method fn;
        vel_argtype type;
    };
    std::map<std::string, Method> methods;
    bool host_owned = false;
};

namespace {

constexpr uint64_t kObjectMagic = 0x76656c6d6f72626aULL;  // "velmorbj"
constexpr size_t kCommonSymbolCount = 1024;

// All state lives in one object that is never destroyed: engine finalizers may
// call into the host while the process winds down.
struct State {
    std::mutex mutex;  // guards symbols; the rest is used from the script thread
    std::unordered_map<std::string, std::unique_ptr<vel_symbol>> symbols;
    std::vector<vel_symbol *> common;
    std::map<vel_symbol *, std::map<std::string, vel_class *>> namespaces;
    std::unordered_map<const void *, vel_class *> objects;
    std::unordered_map<const void *, int64_t> blocks;
    std::vector<std::string> console;
    bool echo = false;
    vhost::console_listener listener = nullptr;
    void *listener_data = nullptr;
    vhost::message_listener message_listener = nullptr;
    void *message_listener_data = nullptr;
    std::vector<std::string> trace;
    bool tracing = false;
};

State &state() {
    static State *s = new State;
    return *s;
}

vel_symbol *intern_text(const char *text) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &slot = s.symbols[text];
    if (!slot) {
        slot = std::make_unique<vel_symbol>();
        char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
        if (!copy) vhost::protocol_error("out of memory while interning a symbol");
        std::strcpy(copy, text);
        slot->s_name = copy;
    }
    return slot.get();
}

void *allocate(int64_t size, bool clear, const char *op) {
    if (size < 0) vhost::protocol_error(std::string(op) + " of a negative size");
    // A block of size 0 is still a distinct block that can be released.
    size_t bytes = size == 0 ? 1 : static_cast<size_t>(size);
    if (static_cast<int64_t>(bytes) != (size == 0 ? 1 : size))
        vhost::protocol_error(std::string(op) + " of a size this machine cannot address");
    void *p = clear ? std::calloc(1, bytes) : std::malloc(bytes);
    if (p && !clear) std::memset(p, 0xA5, bytes);  // what a caller never set is not 0
    if (!p) {
        std::fflush(stdout);  // what the script wrote before is not lost
        std::fprintf(stderr, "velmor host: out of memory (%s of %lld bytes)\n", op,
                     static_cast<long long>(size));
        std::fflush(stderr);
        std::_Exit(vhost::kProtocolErrorStatus);
    }
    state().blocks[p] = size;
    return p;
}

std::vector<vel_argtype> read_types(vel_argtype first, va_list ap) {
    std::vector<vel_argtype> types;
    for (int t = first; t != VEL_ARG_END; t = va_arg(ap, int)) {
        types.push_back(static_cast<vel_argtype>(t));
        if (types.size() > 16) vhost::protocol_error("argument-type list not ended by 0");
    }
    return types;
}

vel_class *live_class_of(const void *object, const char *op) {
    auto it = state().objects.find(object);
    if (it == state().objects.end())
        vhost::protocol_error(std::string(op) + " on something that is not a live host object");
    return it->second;
}

}  // namespace

namespace vhost {

vel_symbol *intern(const char *text) { return intern_text(text); }

vel_class *make_class(const char *name, vel_free_fn freefn, int64_t size) {
    auto *c = new vel_class;
    c->name = name;
    c->freefn = reinterpret_cast<vel_method>(freefn);
    c->size = size;
    return c;
}

void add_method(vel_class *c, const char *name, vel_method fn, vel_argtype type) {
    c->methods[name] = {fn, type};
}

void set_host_owned(vel_class *c) { c->host_owned = true; }

void protocol_error(const std::string &what) {
    std::fflush(stdout);  // what the script wrote before is not lost
    std::fprintf(stderr, "velmor host: protocol error: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(kProtocolErrorStatus);
}

void post(const std::string &line) {
    State &s = state();
    s.console.push_back(line);
    if (s.listener) s.listener(line, s.listener_data);
    if (s.echo) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}
std::vector<std::string> console_lines() { return state().console; }
void console_clear() { state().console.clear(); }
void console_set_echo(bool to_stderr) { state().echo = to_stderr; }
void console_set_listener(console_listener fn, void *data) {
    state().listener = fn;
    state().listener_data = data;
}

void set_message_listener(message_listener fn, void *data) {
    state().message_listener = fn;
    state().message_listener_data = data;
}

void trace_enable(bool on) {
    state().tracing = on;
    state().trace.clear();
}
std::vector<std::string> trace_take() {
    std::vector<std::string> t;
    t.swap(state().trace);
    return t;
}
void trace(const char *name) {
    if (state().tracing) state().trace.emplace_back(name);
}
void trace(const char *name, const char *arg) {
    if (state().tracing) state().trace.push_back(std::string(name) + " " + (arg ? arg : "(null)"));
}
void trace(const char *name, int64_t arg) {
    if (state().tracing) state().trace.push_back(std::string(name) + " " + std::to_string(arg));
}
bool trace_on() { return state().tracing; }

int64_t live_blocks() { return static_cast<int64_t>(state().blocks.size()); }

int64_t live_objects(const char *name) {
    int64_t n = 0;
    for (auto &entry : state().objects)
        if (entry.second->name == name) ++n;
    return n;
}

bool object_is_live(const void *object) { return state().objects.count(object) != 0; }

vel_class *object_class(const void *object) {
    auto it = state().objects.find(object);
    return it == state().objects.end() ? nullptr : it->second;
}

void object_adopt(void *object, vel_class *c) {
    auto *header = static_cast<vel_object *>(object);
    header->o_class = c;
    header->o_magic = kObjectMagic;
    state().objects[object] = c;
}

void object_disown(void *object) {
    live_class_of(object, "object_disown");
    static_cast<vel_object *>(object)->o_magic = 0;
    state().objects.erase(object);
}

vel_class *find_class(const char *name_space, const char *name) {
    auto ns = state().namespaces.find(intern_text(name_space));
    if (ns == state().namespaces.end()) return nullptr;
    auto it = ns->second.find(name);
    return it == ns->second.end() ? nullptr : it->second;
}

vel_method find_method(const vel_class *c, const char *name) {
    auto it = c->methods.find(name);
    return it == c->methods.end() ? nullptr : it->second.fn;
}

vel_argtype method_type(const vel_class *c, const char *name) {
    auto it = c->methods.find(name);
    return it == c->methods.end() ? vel_argtype{VEL_ARG_END} : it->second.type;
}

std::vector<std::string> method_names(const vel_class *c) {
    std::vector<std::string> names;
    for (auto &m : c->methods) names.push_back(m.first);
    return names;
}

void *object_new(vel_class *c, vel_symbol *name) {
    if (!c->newfn) protocol_error("class " + c->name + " has no new function");
    void *object = reinterpret_cast<vel_new_fn>(c->newfn)(name);
    if (object_class(object) != c)
        protocol_error("the new function of " + c->name + " gave no instance of its class");
    return object;
}

}  // namespace vhost

namespace {

vel_symbol **common_table() {
    State &s = state();
    if (s.common.empty()) {
        s.common.resize(kCommonSymbolCount);
        for (size_t i = 0; i < kCommonSymbolCount; ++i)
            s.common[i] = intern_text(("#common" + std::to_string(i)).c_str());
        s.common[VEL_SENTINEL_SYMBOL_INDEX] = intern_text("");
    }
    return s.common.data();
}

}  // namespace

vel_symbol *vhost::sentinel_symbol() { return common_table()[VEL_SENTINEL_SYMBOL_INDEX]; }

extern "C" {

vel_symbol **common_symbols_gettable(void) {
    vhost::trace("common_symbols_gettable");
    return common_table();
}

vel_class *class_new(const char *name, vel_method newfn, vel_method freefn, int64_t size,
                     vel_method menufn, vel_argtype type, ...) {
    vhost::trace("class_new", name);
    if (!name || !*name) vhost::protocol_error("class_new without a class name");
    if (size < static_cast<int64_t>(sizeof(vel_object)))
        vhost::protocol_error("class_new: instance size smaller than the object header");
    if (menufn) vhost::protocol_error("class_new: this host has no menus");
    va_list ap;
    va_start(ap, type);
    std::vector<vel_argtype> types = read_types(type, ap);
    va_end(ap);
    for (vel_argtype t : types)
        if (t != VEL_ARG_OPTSYM) vhost::protocol_error("class_new: unsupported argument type");
    vel_class *c = vhost::make_class(name, reinterpret_cast<vel_free_fn>(freefn), size);
    c->newfn = newfn;
    return c;
}

vel_err class_addmethod(vel_class *c, vel_method m, const char *name, vel_argtype type, ...) {
    vhost::trace("class_addmethod", name);
    if (!c || !m || !name) vhost::protocol_error("class_addmethod with a null argument");
    va_list ap;
    va_start(ap, type);
    std::vector<vel_argtype> types = read_types(type, ap);
    va_end(ap);
    if (types.size() != 1 || (types[0] != VEL_ARG_DIRECT && types[0] != VEL_ARG_TYPED))
        vhost::protocol_error("class_addmethod: expected one type code, 8 or 9, then 0");
    if (c->methods.count(name)) return VEL_ERR_GENERIC;
    c->methods[name] = {m, types[0]};
    return VEL_ERR_NONE;
}

vel_err class_register(vel_symbol *name_space, vel_class *c) {
    vhost::trace("class_register", name_space ? name_space->s_name : nullptr);
    if (!name_space || !c) vhost::protocol_error("class_register with a null argument");
    auto &classes = state().namespaces[name_space];
    if (classes.count(c->name)) return VEL_ERR_GENERIC;
    classes[c->name] = c;
    return VEL_ERR_NONE;
}

void *object_alloc(vel_class *c) {
    vhost::trace("object_alloc");
    if (!c) vhost::protocol_error("object_alloc of a null class");
    void *object = std::calloc(1, static_cast<size_t>(c->size));
    if (!object) vhost::protocol_error("out of memory in object_alloc");
    vhost::object_adopt(object, c);
    return object;
}

void object_free(void *object) {
    vhost::trace("object_free");
    if (!object) return;
    vel_class *c = live_class_of(object, "object_free");
    if (c->host_owned) vhost::protocol_error("object_free of a " + c->name + ", which the host owns");
    if (c->freefn) reinterpret_cast<vel_free_fn>(c->freefn)(object);
    vhost::object_disown(object);
    std::free(object);
}

void object_error(void *object, const char *text) {
    vhost::trace("object_error");
    if (!text) vhost::protocol_error("object_error without text");
    if (object) {
        vel_class *c = live_class_of(object, "object_error");
        vhost::post(c->name + ": " + text);
        return;
    }
    vhost::post(text);
}

vel_err object_method_typed(void *receiver, vel_symbol *message, int32_t argc, vel_atom *argv,
                            vel_atom *result) {
    if (vhost::trace_on()) {
        std::string what = message ? message->s_name : "(null)";
        vhost::trace("object_method_typed", (what + " " + std::to_string(argc)).c_str());
    }
    if (!message) vhost::protocol_error("object_method_typed without a message");
    if (argc < 0 || (argc > 0 && !argv))
        vhost::protocol_error("object_method_typed with a bad atom list");
    vel_class *c = live_class_of(receiver, "object_method_typed");
    for (int32_t i = 0; i < argc; ++i)
        if (argv[i].a_type < VEL_ATOM_INT || argv[i].a_type > VEL_ATOM_SYMBOL)
            vhost::protocol_error("object_method_typed: atom " + std::to_string(i) +
                                  " was never set");
    if (State &s = state(); s.message_listener)
        s.message_listener(receiver, message, argc, argv, s.message_listener_data);
    if (result) result->a_type = VEL_ATOM_NONE;
    auto it = c->methods.find(message->s_name);
    if (it != c->methods.end() && it->second.type == VEL_ARG_DIRECT) {
        vhost::post(c->name + ": \"" + message->s_name + "\" cannot be sent as a message");
        return VEL_ERR_GENERIC;
    }
    if (it == c->methods.end()) it = c->methods.find("anything");
    if (it == c->methods.end() || it->second.type != VEL_ARG_TYPED) {
        vhost::post(c->name + ": doesn't understand \"" + message->s_name + "\"");
        return VEL_ERR_GENERIC;
    }
    return reinterpret_cast<vel_typed_fn>(it->second.fn)(receiver, message, argc, argv);
}

vel_symbol *gensym(const char *text) {
    if (!text) vhost::protocol_error("gensym of a null text");
    vhost::trace("gensym", text);
    return intern_text(text);
}

void *sysmem_newptr(int64_t size) {
    vhost::trace("sysmem_newptr", size);
    return allocate(size, false, "sysmem_newptr");
}

void *sysmem_newptrclear(int64_t size) {
    vhost::trace("sysmem_newptrclear", size);
    return allocate(size, true, "sysmem_newptrclear");
}

void sysmem_freeptr(void *block) {
    vhost::trace("sysmem_freeptr");
    if (!state().blocks.erase(block))
        vhost::protocol_error("sysmem_freeptr of a block the host did not allocate, or twice");
    std::free(block);
}

vel_err atom_setlong(vel_atom *a, int64_t value) {
    vhost::trace("atom_setlong");
    if (!a) vhost::protocol_error("atom_setlong on a null atom");
    a->a_type = VEL_ATOM_INT;
    a->a_w.w_int = value;
    return VEL_ERR_NONE;
}

vel_err atom_setfloat(vel_atom *a, double value) {
    vhost::trace("atom_setfloat");
    if (!a) vhost::protocol_error("atom_setfloat on a null atom");
    a->a_type = VEL_ATOM_FLOAT;
    a->a_w.w_float = value;
    return VEL_ERR_NONE;
}

vel_err atom_setsym(vel_atom *a, vel_symbol *value) {
    vhost::trace("atom_setsym");
    if (!a || !value) vhost::protocol_error("atom_setsym with a null argument");
    a->a_type = VEL_ATOM_SYMBOL;
    a->a_w.w_sym = value;
    return VEL_ERR_NONE;
}

}  // extern "C"
