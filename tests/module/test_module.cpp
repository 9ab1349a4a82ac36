// The module toward the host: what ext_main registers, the companion's new,
// free and notify, and the reference rule.
#include "fixture.h"
#include "companion.h"

namespace {

using Trace = std::vector<std::string>;

class ModuleTest : public ScriptTest {
  protected:
    vel_class *plenwick() const { return testing_host::module().plenwick(); }
    // The caller owns the companion and must pass it to object_free; TearDown-style cleanup is not
    // done here, so each test ends its companion itself.
    Companion *make(vel_symbol *name) {
        return static_cast<Companion *>(vhost::object_new(plenwick(), name));
    }
    // A direct method is refused as a message, so the function is looked up by name and called
    // through a pointer. The cast is unchecked: vel_notify_fn has to match the signature the
    // module registered.
    void *notify(Companion *x, vel_symbol *name, const char *message, void *sender) {
        auto fn = reinterpret_cast<vel_notify_fn>(vhost::find_method(plenwick(), "notify"));
        return fn(x, name, vhost::intern(message), sender, nullptr);
    }
};

TEST_F(ModuleTest, RegistersTwoDirectOnlyMethodsThatAreRefusedAsMessages) {
    ASSERT_EQ(vhost::method_names(plenwick()), (Trace{"jsextension", "notify"}));
    Companion *x = make(nullptr);
    for (const char *name : {"jsextension", "notify"}) {
        EXPECT_EQ(vhost::method_type(plenwick(), name), VEL_ARG_DIRECT) << name;
        // Emptied on each pass, so that the exact comparison below sees the refusal of this method
        // alone and not the previous one's line too.
        vhost::console_clear();
        EXPECT_NE(object_method_typed(x, vhost::intern(name), 0, nullptr, nullptr), VEL_ERR_NONE);
        EXPECT_EQ(vhost::console_lines(),
                  Trace{std::string("plenwick: \"") + name + "\" cannot be sent as a message"});
    }
    object_free(x);
}

TEST_F(ModuleTest, ReferenceRule) {
    vel_symbol *sentinel = common_symbols_gettable()[VEL_SENTINEL_SYMBOL_INDEX];
    ASSERT_EQ(sentinel, vhost::intern(""));
    struct Case {
        const char *what;
        vel_symbol *name;
        // True for "not-yet", which gives one live reference and the trace "object_alloc",
        // "buffer_ref_new not-yet"; the other two cases stop after "object_alloc".
        bool gives_ref;
    } cases[] = {
        {"a name", vhost::intern("not-yet"), true},
        {"null", nullptr, false},
        {"the sentinel", sentinel, false},
    };
    for (const Case &c : cases) {
        vhost::trace_enable(true);
        Companion *x = make(c.name);
        // Taking the trace here leaves only the entries of object_free for the second comparison.
        Trace made = vhost::trace_take();
        EXPECT_EQ(x->ref != nullptr, c.gives_ref) << c.what;
        EXPECT_EQ(vhost::live_buffer_refs(), c.gives_ref ? 1 : 0) << c.what;
        Trace expected{"object_alloc"};
        if (c.gives_ref) expected.push_back(std::string("buffer_ref_new ") + c.name->s_name);
        EXPECT_EQ(made, expected) << c.what;
        // Freeing the companion releases its reference, null or not, once.
        object_free(x);
        EXPECT_EQ(vhost::trace_take(), (Trace{"object_free", "object_free"})) << c.what;
        EXPECT_EQ(vhost::live_buffer_refs(), 0) << c.what;
        EXPECT_EQ(vhost::live_objects("plenwick"), 0) << c.what;
    }
}

TEST_F(ModuleTest, ReferenceFollowsNoticesWhetherOrNotTheBufferExistsYet) {
    // The companion has to come before the buffer: the reference is then non-null but unbound, and
    // only a later notice can bind it.
    Companion *x = make(vhost::intern("later"));
    EXPECT_FALSE(buffer_ref_exists(x->ref));
    vel_buffer *b = make_buffer("later", 1, 4);  // the host's notice binds it
    EXPECT_TRUE(buffer_ref_exists(x->ref));
    EXPECT_EQ(buffer_ref_getobject(x->ref), b);
    object_free(x);
}

TEST_F(ModuleTest, NotifyPassesItsArgumentsAndResultThrough) {
    vel_buffer *b = make_buffer("told", 1, 4);
    vel_symbol *name = vhost::intern("told");
    Companion *x = make(name);
    vhost::trace_enable(true);
    // The buffer itself stays alive throughout; the notice alone unbinds the reference, and the
    // next one binds it again.
    EXPECT_EQ(notify(x, name, "buffer_unbind", b), nullptr);
    EXPECT_FALSE(buffer_ref_exists(x->ref));
    EXPECT_EQ(notify(x, name, "buffer_bind", b), b);
    EXPECT_TRUE(buffer_ref_exists(x->ref));
    // A notice about another name leaves the reference as it is.
    EXPECT_EQ(notify(x, vhost::intern("other"), "buffer_unbind", b), b);
    // The test's own two buffer_ref_exists calls are traced as well, between the three notices.
    EXPECT_EQ(vhost::trace_take(),
              (Trace{"buffer_ref_notify", "buffer_ref_exists", "buffer_ref_notify",
                     "buffer_ref_exists", "buffer_ref_notify"}));
    object_free(x);

    Companion *none = make(nullptr);
    // Drops what freeing the first companion and making this one recorded.
    vhost::trace_take();
    // Even with a null reference the notice is still passed on, as the single trace entry shows,
    // and the result is null.
    EXPECT_EQ(notify(none, name, "buffer_bind", b), nullptr);
    EXPECT_EQ(vhost::trace_take(), Trace{"buffer_ref_notify"});
    object_free(none);
}

}  // namespace
