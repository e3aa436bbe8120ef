// The whole command line is checked before any work: every option against
// every command, the conflicts between passphrase options, the form of a
// passphrase source. A refused line changes nothing and says why in one
// line on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/harness.h"

namespace {

struct CommandArgs {
    const char* name;                // as the refusal names it
    std::vector<std::string> args;   // the command switch
};

// "missing" does not exist and "nodir/k" cannot be saved: every accepted
// line stops at once at the file, before any key is made or read.
const CommandArgs COMMANDS[] = {
    {"a new key", {"-f", "nodir/k"}},
    {"-p", {"-p", "-f", "missing"}},
    {"-c", {"-c", "-f", "missing"}},
    {"-l", {"-l", "-f", "missing"}},
    {"-e", {"-e", "pub", "-f", "missing"}},
    {"-i", {"-i", "missing", "-f", "nodir/k"}},
    {"-a", {"-a", "-f", "missing"}},
};

struct OptionCase {
    std::vector<std::string> args;
    const char* shown;
    const char* applies_to;  // letters of the commands that take it: n p c l e i a
};

// The help's table, written out: each option, and where it is accepted
// (the classic commands n p c accept each other's -b -f -P -N -C).
const OptionCase OPTIONS[] = {
    {{"-b", "2048"}, "-b", "npc"},
    {{"-P", "x"}, "-P", "npcei"},
    {{"-N", "x"}, "-N", "npcei"},
    {{"--passin", "pass:x"}, "--passin", "pcleia"},
    {{"--passout", "pass:x"}, "--passout", "npei"},
    {{"-C", "c"}, "-C", "npci"},
    {{"--comment", "c"}, "--comment", "npci"},
    {{"-o", "out"}, "-o", "e"},
    {{"--json"}, "--json", "la"},
    {{"--moduli", "missing2"}, "--moduli", "a"},
    {{"-w"}, "-w", "a"},
    {{"--warnings"}, "--warnings", "a"},
    {{"--all"}, "--all", "a"},
    {{"--deep"}, "--deep", "a"},
    {{"--show-factors"}, "--show-factors", "a"},
    {{"--max-memory", "1G"}, "--max-memory", "a"},
    {{"--quiet"}, "--quiet", "nia"},
};

// The letter of each of COMMANDS.
constexpr char COMMAND_LETTERS[] = "npcleia";

TEST(Invocation, EveryOptionIsCheckedAgainstEveryCommand)
{
    FakeUser user;
    for (const OptionCase& option : OPTIONS) {
        for (size_t c = 0; c < std::size(COMMANDS); ++c) {
            const CommandArgs& command = COMMANDS[c];
            const char which = COMMAND_LETTERS[c];
            std::vector<std::string> args = command.args;
            args.insert(args.end(), option.args.begin(), option.args.end());
            const RunResult run = run_morvik(user, args);
            const bool applies = std::string(option.applies_to).find(which) != std::string::npos;
            SCOPED_TRACE(testing::PrintToString(args));
            const std::string refusal = std::string(option.shown) + " does not apply to " + command.name + ".\n";
            if (applies) {
                EXPECT_EQ(run.err.find("does not apply"), std::string::npos) << run.err;
                EXPECT_NE(run.status, 0);  // it went on to the missing file
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, refusal);
                EXPECT_EQ(run.out, "");
            }
        }
    }
}

TEST(Invocation, ConflictsAndSourcesAreRefusedBeforeAnyWork)
{
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"-p", "-f", "missing", "-P", "a", "--passin", "pass:b"}, "-P and --passin cannot be used together.\n"},
        {{"-e", "pkcs8", "-f", "missing", "-o", "out", "--new-passphrase", "a", "--passout", "env:X"},
         "--new-passphrase and --passout cannot be used together.\n"},
        {{"-i", "missing", "--passphrase=a", "--passin", "stdin"}, "--passphrase and --passin cannot be used together.\n"},
        // A source is checked for its form even where the key needs no passphrase.
        {{"-c", "-f", "missing", "--passin", "nonsense"},
         "Unknown passphrase source 'nonsense': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n"},
        {{"-f", "nodir/k", "--passout", "fd:x"},
         "Unknown passphrase source 'fd': use pass:TEXT, env:VAR, file:PATH, fd:N or stdin.\n"},
        // An option that does not apply wins over a conflict.
        {{"-l", "-f", "missing", "-P", "a", "--passin", "pass:b"}, "-P does not apply to -l.\n"},
    };
    FakeUser user;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = run_morvik(user, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// A new key whose file cannot be saved says so before the key is made, with
// the message a failed save gives.
TEST(Invocation, ANewKeyChecksItsDirectoryFirst)
{
    FakeUser user;
    write_file(user.work() + "/plain", "x");
    struct Case {
        std::string file;
        const char* reason;
    };
    const Case cases[] = {
        {user.work() + "/nodir/k", "No such file or directory"},
        {user.work() + "/plain/k", "Not a directory"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"-b", "-i"}) {
            std::vector<std::string> args = {"-f", c.file, "-N", ""};
            if (std::string(command) == "-b")
                args.insert(args.end(), {"-b", "8192"});
            else
                args.insert(args.end(), {"-i", "missing"});
            const RunResult run = run_morvik(user, args);
            SCOPED_TRACE(testing::PrintToString(args));
            EXPECT_EQ(run.status, 1);
            const std::string said = "Saving the key failed: " + c.file + ": " + c.reason + ".\n";
            if (std::string(command) == "-b") {
                EXPECT_EQ(run.out, said);  // no "Initializing": nothing was generated
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.err, said);
            }
        }
    }
}

// End of input at a question of the new key command and of the commands
// beyond the classic ones is said on standard error; -p and -c end silently
// as they always have.
TEST(Invocation, EndOfInputIsSaid)
{
    FakeUser user;
    struct Case {
        std::vector<std::string> args;
        const char* said;  // null: nothing said
    };
    const Case cases[] = {
        {{"-b", "512", "-C", "c"}, "End of input at \"Enter file in which to save the key ($HOME/zef/identity)\".\n"},
        {{"-e", "pub"}, "End of input at \"Enter file in which the key is ($HOME/zef/identity)\".\n"},
        {{"-a"}, "End of input at \"Enter file in which the key is ($HOME/zef/identity)\".\n"},
        {{"-p"}, nullptr},
        {{"-c"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult run = run_morvik(user, c.args, "");
        EXPECT_EQ(run.status, 1);
        if (c.said == nullptr)
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

}  // namespace
