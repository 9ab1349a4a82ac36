// Buffer.prototype.send: the message and atoms that reach the buffer object,
// the host calls that make them, and the calls that send nothing.
#include "fixture.h"

namespace {

using Trace = std::vector<std::string>;

// One message as the listener saw it. The atoms are turned into text on arrival, so nothing here
// points into the argument array after the call returns.
struct Received {
    void *receiver;
    vel_symbol *message;
    std::vector<std::string> atoms;  // "int:3", "float:2.5", "sym:abc"
};

// The prefix keeps the atom's type visible, so an integer 3 and a float 3 do not compare equal. A
// type that is neither integer nor symbol is read as a float.
std::string atom_text(const vel_atom &a) {
    if (a.a_type == VEL_ATOM_INT) return "int:" + std::to_string(a.a_w.w_int);
    if (a.a_type == VEL_ATOM_SYMBOL) return std::string("sym:") + a.a_w.w_sym->s_name;
    return "float:" + shortest(a.a_w.w_float);
}

// Records the messages that arrive at host objects, so a test can look at what was delivered as
// well as at what the script got back.
class SendTest : public ScriptTest {
  protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // The fixture passes itself as the listener's data, and record() casts it back to reach
        // the list.
        vhost::set_message_listener(&SendTest::record, this);
    }
    void TearDown() override {
        // Unregistered before the base class tears down, so a message sent during that cannot
        // reach a fixture on its way out.
        vhost::set_message_listener(nullptr, nullptr);
        ScriptTest::TearDown();
    }

    // Messages in order of arrival. Tests that make several calls clear it before each.
    std::vector<Received> received;

  private:
    // Static because the host takes a plain function and a data pointer, which a member function
    // would not fit.
    static void record(void *receiver, vel_symbol *message, int32_t argc, const vel_atom *argv,
                       void *data) {
        Received r{receiver, message, {}};
        for (int32_t i = 0; i < argc; ++i) r.atoms.push_back(atom_text(argv[i]));
        static_cast<SendTest *>(data)->received.push_back(r);
    }
};

// The kind of atom follows from how the engine holds the value. Whole numbers within 32 bits
// become integers: 2147483647 does, 2147483648 becomes a float. -0 also goes as a float, since an
// integer cannot carry its sign. A value with no atom of its own, such as null or an object,
// becomes integer 0 instead of being left out, which would shift the arguments after it.
TEST_F(SendTest, ArgumentsBecomeAtomsByHowTheEngineHoldsThem) {
    using Atoms = std::vector<std::string>;
    struct Case {
        const char *call;
        const char *message;
        Atoms atoms;
    } cases[] = {
        {"b.send('ping')", "ping", {}},
        {"b.send('set', 3, 2.5, 'abc')", "set", {"int:3", "float:2.5", "sym:abc"}},
        {"b.send('set', -1)", "set", {"int:-1"}},
        {"b.send('set', 2147483647, 2147483648, -2147483648, -2147483649, 2 ** 31)",
         "set",
         {"int:2147483647", "float:2147483648", "int:-2147483648", "float:-2147483649",
          "float:2147483648"}},
        {"b.send('set', -0, 1 / 0, -1 / 0, NaN, 0, 0.1)",
         "set",
         {"float:-0", "float:Infinity", "float:-Infinity", "float:NaN", "int:0", "float:0.1"}},
        {"b.send('list', 1, 2, 3, 4, 5, 6, 7)",
         "list",
         {"int:1", "int:2", "int:3", "int:4", "int:5", "int:6", "int:7"}},
        {"b.send('set', 1)", "set", {"int:1"}},
        // Neither numbers nor strings: integers, each keeping its place.
        {"b.send('kinds', true, false, null, undefined, {}, [7], function () { return 7; },"
         " Symbol('s'), 10n, new String('s'), new Number(7), 'after', 8)",
         "kinds",
         {"int:1", "int:0", "int:0", "int:0", "int:0", "int:0", "int:0", "int:0", "int:0",
          "int:0", "int:0", "sym:after", "int:8"}},
        {"b.send('')", "", {}},
        {"b.send('', '')", "", {"sym:"}},
        {"b.send('gr\\u00fc\\u00df', '\\u266b', 'caf' + 'e\\u0301')",
         "gr\xc3\xbc\xc3\x9f",
         {"sym:\xe2\x99\xab", "sym:cafe\xcc\x81"}},
    };
    vel_buffer *target = make_buffer("send", 1, 4);
    run("var b = new Buffer('send');");
    for (const Case &c : cases) {
        received.clear();
        vhost::console_clear();
        // Taken just before the call, so the comparison after it shows that the block of atoms was
        // freed.
        int64_t blocks = vhost::live_blocks();
        EXPECT_EQ(describe(c.call), "int:0") << c.call;
        EXPECT_EQ(vhost::live_blocks(), blocks) << c.call;
        // Fatal, because the checks below read the first entry.
        ASSERT_EQ(received.size(), 1u) << c.call;
        EXPECT_EQ(received[0].receiver, target) << c.call;
        // Compares symbol pointers: the message must be the very symbol that gensym gives for this
        // name.
        EXPECT_EQ(received[0].message, gensym(c.message)) << c.call;
        EXPECT_EQ(received[0].atoms, c.atoms) << c.call;
        // None of these is a buffer message: the buffer object itself says so.
        EXPECT_EQ(vhost::console_lines(),
                  Trace{std::string("buffer~ send: doesn't understand \"") + c.message + "\""})
            << c.call;
    }
}

// Both objects would set touched if they were converted. As an argument such an object becomes
// integer 0; as the message name it is refused with -1, even though its toString would give a
// usable name.
TEST_F(SendTest, ArgumentsAreNeverConvertedByScriptCode) {
    make_buffer("quiet", 1, 1);
    EXPECT_EQ(describe("var touched = false;"
                       "var sly = { valueOf() { touched = true; return 3; },"
                       "            toString() { touched = true; return 'x'; } };"
                       "var name = { toString() { touched = true; return 'ping'; } };"
                       "var b = new Buffer('quiet');"
                       "[b.send('set', sly), b.send(name), touched]"),
              "array[int:0,int:-1,false]");
    // The first send arrived and the second, with an object as its name, did not.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].atoms, std::vector<std::string>{"int:0"});
}

// Fixes the order of the host calls. The buffer is found before anything is interned; atoms are
// set in argument order, with a string interned right before its own atom; and the block is freed
// after delivery, since the receiver reads from it.
TEST_F(SendTest, HostCallsOfADeliveredMessage) {
    make_buffer("calls", 1, 4);
    run("var b = new Buffer('calls');");
    // Worked out from sizeof, so the expected text follows the atom's size on the platform.
    const std::string atoms3 = "sysmem_newptr " + std::to_string(3 * sizeof(vel_atom));
    EXPECT_EQ(trace_of("b.send('set', 3, 2.5, 'abc')"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "gensym set", atoms3,
                     "atom_setlong", "atom_setfloat", "gensym abc", "atom_setsym",
                     "object_method_typed set 3", "sysmem_freeptr"}));
    // Without arguments a block of zero bytes is still asked for and freed, so this case takes the
    // same path as the others.
    EXPECT_EQ(trace_of("b.send('ping')"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "gensym ping", "sysmem_newptr 0",
                     "object_method_typed ping 0", "sysmem_freeptr"}));
    const std::string atoms2 = "sysmem_newptr " + std::to_string(2 * sizeof(vel_atom));
    EXPECT_EQ(trace_of("b.send('set', true, null)"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "gensym set", atoms2,
                     "atom_setlong", "atom_setlong", "object_method_typed set 2",
                     "sysmem_freeptr"}));
}

// The calls fail for different reasons, a name that is not a string primitive or a buffer that is
// not there, yet they look alike from outside: one existence check, -1, and no console line. The
// row with a NUL in its string stays silent too, because the missing buffer is noticed before the
// strings are examined.
TEST_F(SendTest, NoBufferOrNoMessageNameSendsNothing) {
    make_buffer("here", 1, 4);
    run("var b = new Buffer('here'), gone = new Buffer('gone'), none = new Buffer('');");
    for (const char *call : {
             "b.send()",
             "b.send(5)",
             "b.send(null)",
             "b.send(undefined, 'ping')",
             "b.send(new String('ping'))",
             "b.send(['ping'], 1)",
             "b.send(Symbol('ping'))",
             "gone.send('ping', 1)",
             "gone.send('write', 'x.wav\\0.txt')",
             "gone.send(5)",
             "none.send('ping')",
             "Buffer.prototype.send('ping')",
             "Buffer.prototype.send.call({}, 'ping')",
         }) {
        received.clear();
        vhost::console_clear();
        int64_t blocks = vhost::live_blocks();
        // The call runs here and once more on the next line, so the empty lists below cover both
        // runs.
        EXPECT_EQ(trace_of(call), Trace{"buffer_ref_exists"}) << call;
        EXPECT_EQ(describe(call), "int:-1") << call;
        EXPECT_TRUE(received.empty()) << call;
        EXPECT_TRUE(vhost::console_lines().empty()) << call;
        EXPECT_EQ(vhost::live_blocks(), blocks) << call;
    }
}

// A host symbol ends at its first NUL: 'write' of 'x.wav\0.txt' would write
// x.wav.  Such a message is refused before anything is interned or made.
TEST_F(SendTest, StringsHoldingNulAreRefusedWithALine) {
    make_buffer("nul", 1, 4);
    run("var b = new Buffer('nul');");
    // The NUL sits in the message name, in a later argument and in the middle of a long string. In
    // all of them the good strings before it must not be interned either.
    for (const char *call : {
             "b.send('write', 'x.wav\\0.txt')",
             "b.send('ping\\0')",
             "b.send('\\0')",
             "b.send('set', 1, 'a', '\\u266b\\0', 2)",
             "b.send('set', 'ok', 'x'.repeat(40) + '\\0' + 'y'.repeat(40))",
         }) {
        received.clear();
        vhost::console_clear();
        int64_t blocks = vhost::live_blocks();
        EXPECT_EQ(describe(call), "int:-1") << call;
        // Checked before the call is traced, because that runs it a second time and adds another
        // line.
        EXPECT_EQ(vhost::console_lines(),
                  (Trace{"js: buffer send() cannot carry a NUL character in a string"}))
            << call;
        // Neither gensym nor sysmem_newptr appears, so the strings are examined before the first
        // symbol or block is made.
        EXPECT_EQ(trace_of(call), (Trace{"buffer_ref_exists", "object_error"})) << call;
        EXPECT_TRUE(received.empty()) << call;
        EXPECT_EQ(vhost::live_blocks(), blocks) << call;
    }
    // The script goes on, and NUL-free strings still go through.
    EXPECT_EQ(describe("b.send('set', 'x.wav')"), "int:0");
    // The list was cleared in the last round of the loop and the refused calls added nothing, so
    // the single entry is this message.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].atoms, std::vector<std::string>{"sym:x.wav"});
}

// The declared length is what scripts see and does not cap the arguments. The first of the 301 is
// the message name, so the atom at index i comes from loop step i: step 0 pushes 'a0' and step
// 299, being odd, pushes the number.
TEST_F(SendTest, DeclaredArityIsFiveAndNoLimit) {
    make_buffer("arity", 1, 1);
    EXPECT_EQ(describe("Buffer.prototype.send.length"), "int:5");
    int64_t blocks = vhost::live_blocks();
    EXPECT_EQ(describe("var b = new Buffer('arity'), args = ['many'];"
                       "for (var i = 0; i < 300; i++) args.push(i % 2 ? i : 'a' + i);"
                       "b.send.apply(b, args)"),
              "int:0");
    // The block for 300 atoms has to be freed just like a small one.
    EXPECT_EQ(vhost::live_blocks(), blocks);
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].atoms.size(), 300u);
    EXPECT_EQ(received[0].atoms[0], "sym:a0");
    EXPECT_EQ(received[0].atoms[299], "int:299");
}

}  // namespace
