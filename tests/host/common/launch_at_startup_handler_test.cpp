// The "launch_at_startup" channel over an XDG autostart entry in a temporary config folder.
#include "host/common/launch_at_startup_handler.h"

#include "support/core/channels/fake_executor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace orvane::host {
namespace {

using core::MethodReply;
using core::Value;
using core::ValueMap;

using test::FakeExecutor;

// Fixture giving each test its own temporary config folder. Members initialize in declaration
// order, so config_ exists before entry_ and handler_ take paths from it. The handler gets an
// executable path containing a space, so the Exec quoting is exercised in every test that enables.
class LaunchAtStartupHandlerTest : public ::testing::Test {
protected:
    // Registering in the constructor means every helper below reaches the handler only through the
    // channel, never by a direct call.
    LaunchAtStartupHandlerTest() { handler_.registerWith(messenger_, executor_); }

    // Sends one call, then runAll drains the fake executor, so the reply is already set when
    // control returns. If nothing answered, the expectation fails and NoHandlerReply is returned
    // so the test can go on.
    MethodReply call(const std::string& method, Value arguments = {}) {
        std::optional<MethodReply> reply;
        messenger_.send(LaunchAtStartupHandler::kChannelName, {method, std::move(arguments)},
                        [&](MethodReply r) { reply = std::move(r); });
        executor_.runAll();
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(core::NoHandlerReply{});
    }
    // Any reply other than a bool Value counts as false, with a recorded failure, so an error
    // reply cannot pass for "disabled".
    bool isEnabled() {
        MethodReply reply = call("launchAtStartupIsEnabled");
        const Value* value = std::get_if<Value>(&reply);
        EXPECT_TRUE(value != nullptr && value->is<bool>());
        return value != nullptr && value->is<bool>() && *value->get<bool>();
    }
    // Wraps the flag in a map under "setEnabledValue", the only argument shape the later tests
    // show being acted on.
    static Value setArgs(Value enabled) { return ValueMap{{"setEnabledValue", std::move(enabled)}}; }
    // True only for a Value reply holding null; error and not-implemented replies both give false.
    static bool answeredNull(const MethodReply& reply) {
        const Value* value = std::get_if<Value>(&reply);
        return value != nullptr && value->isNull();
    }

    test::TempDir config_;
    std::filesystem::path entry_ = config_.path() / "autostart" / "orvane-serveur.desktop";
    core::BinaryMessenger messenger_;
    FakeExecutor executor_;
    LaunchAtStartupHandler handler_{"/opt/Orvane Serveur/bin/orvane-serveur", config_.path() / "autostart"};
};

TEST_F(LaunchAtStartupHandlerTest, EnableWritesTheEntryAndDisableRemovesIt) {
    EXPECT_FALSE(isEnabled());

    EXPECT_TRUE(answeredNull(call("launchAtStartupSetEnabled", setArgs(true))));
    ASSERT_TRUE(std::filesystem::exists(entry_));
    const std::string text = test::readFile(entry_);
    // rfind with start position 0 can only match at the beginning, so this checks that the file
    // starts with the group header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The path holds a space, so it is one quoted argument.
    EXPECT_NE(text.find("\nExec=\"/opt/Orvane Serveur/bin/orvane-serveur\"\n"), std::string::npos);
    EXPECT_TRUE(isEnabled());

    // Enabling again keeps it enabled.
    EXPECT_TRUE(answeredNull(call("launchAtStartupSetEnabled", setArgs(true))));
    EXPECT_TRUE(isEnabled());

    EXPECT_TRUE(answeredNull(call("launchAtStartupSetEnabled", setArgs(false))));
    EXPECT_FALSE(std::filesystem::exists(entry_));
    EXPECT_FALSE(isEnabled());
    // Disabling when already disabled is quiet too.
    EXPECT_TRUE(answeredNull(call("launchAtStartupSetEnabled", setArgs(false))));
}

// The handler keeps no cached state: each isEnabled reads the file again. The cases show that
// blanks around "=" are allowed, only Hidden inside the [Desktop Entry] group counts, Hidden=false
// leaves it enabled, and a missing file reads as disabled.
TEST_F(LaunchAtStartupHandlerTest, ReadsTheEntryAfreshAfterAnOutsideChange) {
    call("launchAtStartupSetEnabled", setArgs(true));
    ASSERT_TRUE(isEnabled());

    // A session settings tool hides the entry instead of deleting it.
    test::writeFile(entry_, "[Desktop Entry]\nType=Application\nExec=x\nHidden = true\n");
    EXPECT_FALSE(isEnabled());
    // Hidden in another group does not count.
    test::writeFile(entry_, "[Desktop Entry]\nType=Application\nExec=x\n[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(isEnabled());
    test::writeFile(entry_, "[Desktop Entry]\nHidden=false\n");
    EXPECT_TRUE(isEnabled());

    std::filesystem::remove(entry_);
    EXPECT_FALSE(isEnabled());
}

// A null value, a bare bool, an empty map, a string "true", the integer 1 and a wrong key are each
// answered with null rather than an error.
TEST_F(LaunchAtStartupHandlerTest, UnusableArgumentsChangeNothingAndAnswerNull) {
    const Value badArguments[] = {
        Value(),
        Value(true),
        Value(ValueMap{}),
        Value(ValueMap{{"setEnabledValue", "true"}}),
        Value(ValueMap{{"setEnabledValue", 1}}),
        Value(ValueMap{{"enabled", true}}),
    };
    for (const Value& arguments : badArguments) {
        SCOPED_TRACE(arguments.toString());
        EXPECT_TRUE(answeredNull(call("launchAtStartupSetEnabled", arguments)));
        EXPECT_FALSE(std::filesystem::exists(entry_));
    }

    // Second pass with the entry present: none of the bad arguments may switch it off.
    call("launchAtStartupSetEnabled", setArgs(true));
    for (const Value& arguments : badArguments) {
        EXPECT_TRUE(answeredNull(call("launchAtStartupSetEnabled", arguments)));
        EXPECT_TRUE(isEnabled());
    }
}

// Method names outside the handler's own set, even close ones, get NotImplementedReply and write
// nothing.
TEST_F(LaunchAtStartupHandlerTest, OtherMethodsAreNotImplemented) {
    EXPECT_TRUE(std::holds_alternative<core::NotImplementedReply>(call("isEnabled")));
    EXPECT_TRUE(
        std::holds_alternative<core::NotImplementedReply>(call("launchAtStartupEnable", setArgs(true))));
    EXPECT_FALSE(std::filesystem::exists(entry_));
}

TEST(LaunchAtStartupHandlerPathTest, EntryFollowsXdgConfigHome) {
    const char* savedHome = std::getenv("HOME");
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // The getenv results are copied before any setenv, because setenv may invalidate the pointers
    // getenv returned.
    const std::string home = savedHome ? savedHome : "";
    const std::optional<std::string> config =
        savedConfig ? std::optional<std::string>(savedConfig) : std::nullopt;

    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/etc/someone-config", 1);
    // An absolute XDG_CONFIG_HOME is used as given, with "autostart" appended.
    EXPECT_EQ(LaunchAtStartupHandler::defaultAutostartFolder(), "/etc/someone-config/autostart");
    // Unset, empty or relative: the default under the home folder.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(LaunchAtStartupHandler::defaultAutostartFolder(), "/home/someone/.config/autostart");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(LaunchAtStartupHandler::defaultAutostartFolder(), "/home/someone/.config/autostart");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(LaunchAtStartupHandler::defaultAutostartFolder(), "/home/someone/.config/autostart");

    setenv("HOME", home.c_str(), 1);
    if (config) {
        setenv("XDG_CONFIG_HOME", config->c_str(), 1);
    }
}

TEST(LaunchAtStartupHandlerExecTest, SpecialCharactersInThePathAreEscaped) {
    test::TempDir config;
    LaunchAtStartupHandler handler(R"(/opt/a"b$c\d%e/run)", config.path());
    handler.setEnabled(true);
    const std::string text = test::readFile(handler.entryPath());
    // Quoting escapes ", $ and \ with a backslash and doubles %; the string escapes of desktop files
    // then double every backslash.
    EXPECT_NE(text.find(R"(Exec="/opt/a\\"b\\$c\\\\d%%e/run")"), std::string::npos) << text;
}

} // namespace
} // namespace orvane::host
