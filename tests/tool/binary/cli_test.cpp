// The command line as a user meets it: the checks, their order, the usage,
// the user lookup and the per-user directory. None of these runs makes a key.
#include <gtest/gtest.h>

#include <fstream>

#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string USAGE =
    "morvik version os/2-1.2.13-03\n"
    "Usage: morvik [-b bits] [-p] [-c] [-f file] [-P pass] [-N new-pass] [-C comment]\n"
    "       morvik -l [--json] [-f file]... [file...]\n"
    "       morvik -e pub|pem|pkcs8 [-f file] [-o out-file] [-P pass] [-N export-pass]\n"
    "       morvik -i pem-file [-f file] [-P pem-pass] [-N new-pass] [-C comment]\n"
    "       morvik -a [--json] [-w] [--all] [--deep] [--show-factors] [--max-memory size] [--moduli file]...\n"
    "          [--blocklist file]... [file...]\n"
    "       morvik --help | --version\n";

const std::string TWO_COMMANDS = "Can only have one of -p, -c, -l, -e, -i and -a.\n";

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;         // exact standard output
    std::string err_part;    // text standard error must hold ("" = must be empty)
};

void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << c.name;
}


// "missing" does not exist: a run that reaches -p or -c ends at its stat.
const std::string MISSING_ERR = "missing: No such file or directory\n";

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, PrintsAndEndsWithStatusOne)
{
    const CommandLineCase& c = GetParam();
    FakeUser user;
    const RunResult run = run_morvik(user, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    if (c.err_part.empty())
        EXPECT_EQ(run.err, "");
    else
        EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        CommandLineCase{"unknown_option", {"-x"}, USAGE, "morvik: invalid option -- 'x'"},
        CommandLineCase{"missing_argument", {"-f"}, USAGE, "morvik: option requires an argument -- 'f'"},
        CommandLineCase{"bits_511", {"-b", "511"}, "Bits has bad value.\n", ""},
        CommandLineCase{"bits_32769", {"-b", "32769"}, "Bits has bad value.\n", ""},
        CommandLineCase{"bits_hex_reads_as_zero", {"-b", "0x400"}, "Bits has bad value.\n", ""},
        CommandLineCase{"bits_not_a_number", {"-b", "abc"}, "Bits has bad value.\n", ""},
        CommandLineCase{"bits_negative", {"-b", "-1024"}, "Bits has bad value.\n", ""},
        CommandLineCase{"bits_beyond_int_do_not_wrap", {"-b", "4294968320"}, "Bits has bad value.\n", ""},
        CommandLineCase{"bits_beyond_long_do_not_wrap", {"-b", "36893488147419104256"}, "Bits has bad value.\n", ""},
        CommandLineCase{"bad_bits_before_unknown_option", {"-b", "100", "-x"}, "Bits has bad value.\n", ""},
        CommandLineCase{"unknown_option_before_bad_bits", {"-x", "-b", "100"}, USAGE, "invalid option"},
        CommandLineCase{"later_bits_checked_too", {"-b", "1024", "-b", "100", "-p"}, "Bits has bad value.\n", ""},
        CommandLineCase{"bits_checked_with_p", {"-p", "-b", "100"}, "Bits has bad value.\n", ""},
        CommandLineCase{"p_and_c", {"-p", "-c"}, "Can only have one of -p and -c.\n", ""},
        CommandLineCase{"pc_bundled", {"-pc"}, "Can only have one of -p and -c.\n", ""},
        CommandLineCase{"operand_wins_over_conflict", {"-p", "-c", "extra"}, "Too many arguments.\n", ""},
        CommandLineCase{"parsing_stops_at_operand", {"foo", "-p"}, "Too many arguments.\n", ""},
        CommandLineCase{"lone_dash_is_an_operand", {"-p", "-"}, "Too many arguments.\n", ""},
        CommandLineCase{"operand_after_double_dash", {"-p", "--", "-c"}, "Too many arguments.\n", ""},
        CommandLineCase{"unknown_option_after_operand_unseen", {"-p", "x", "-q"}, "Too many arguments.\n", ""},
        CommandLineCase{"missing_export_format", {"-e"}, USAGE, "option requires an argument -- 'e'"},
        CommandLineCase{"missing_import_file", {"-i"}, USAGE, "option requires an argument -- 'i'"},
        CommandLineCase{"missing_output_file", {"-l", "-o"}, USAGE, "option requires an argument -- 'o'"},
        CommandLineCase{"p_and_l", {"-p", "-l"}, TWO_COMMANDS, ""},
        CommandLineCase{"c_and_e", {"-c", "-e", "pub"}, TWO_COMMANDS, ""},
        CommandLineCase{"l_and_i", {"-l", "-i", "x"}, TWO_COMMANDS, ""},
        CommandLineCase{"e_and_i", {"-e", "pem", "-i", "x"}, TWO_COMMANDS, ""},
        CommandLineCase{"a_and_l", {"-a", "x", "-l"}, TWO_COMMANDS, ""},
        CommandLineCase{"a_operands_then_unknown_option", {"-a", "x", "-q"}, USAGE, "invalid option -- 'q'"},
        CommandLineCase{"p_c_and_l_keeps_the_old_message", {"-l", "-p", "-c"}, "Can only have one of -p and -c.\n", ""},
        CommandLineCase{"operand_wins_over_two_commands", {"-e", "pub", "-i", "x", "extra"}, "Too many arguments.\n", ""},
        CommandLineCase{"bad_bits_wins_over_two_commands", {"-l", "-e", "pem", "-b", "1"}, "Bits has bad value.\n", ""},
        CommandLineCase{"unknown_export_format", {"-e", "der"}, "", "Unknown export format 'der': use pub, pem or pkcs8.\n"},
        CommandLineCase{"later_e_replaces", {"-e", "pkcs8", "-e", "pub", "-f", "missing"}, "", MISSING_ERR},
        CommandLineCase{"o_refused_by_l", {"-l", "-o", "out", "-f", "missing"}, "", "-o does not apply to -l.\n"},
        CommandLineCase{"o_refused_by_p", {"-p", "-o", "out", "-f", "missing"}, "", "-o does not apply to -p.\n"},
        // Accepted lines reach the command, which stops at the missing file.
        CommandLineCase{"bits_512_accepted", {"-b", "512", "-p", "-f", "missing"}, "", MISSING_ERR},
        CommandLineCase{"bits_32768_accepted", {"-b", "32768", "-p", "-f", "missing"}, "", MISSING_ERR},
        CommandLineCase{"bits_trailing_text_ignored", {"-b", "1024x", "-c", "-f", "missing"}, "", MISSING_ERR},
        CommandLineCase{"bits_leading_blank", {"-b", " 600", "-p", "-f", "missing"}, "", MISSING_ERR},
        CommandLineCase{"double_dash_ends_options", {"-p", "-f", "missing", "--"}, "", MISSING_ERR},
        CommandLineCase{"attached_arguments", {"-pfmissing", "-Psecret"}, "", MISSING_ERR},
        CommandLineCase{"repeated_f_replaces", {"-c", "-f", "other", "-f", "missing"}, "", MISSING_ERR},
        CommandLineCase{"foreign_options_ignored", {"-p", "-b", "2048", "-C", "x", "-f", "missing"}, "", MISSING_ERR}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

struct ProgramNameCase {
    const char* argv0;
    const char* shown;
};

void PrintTo(const ProgramNameCase& c, std::ostream* os)
{
    *os << c.argv0;
}


class ProgramName : public testing::TestWithParam<ProgramNameCase> {};

// The rewritten name shows in the usage line and in the option parser's complaint.
TEST_P(ProgramName, ShowsInUsageAndDiagnostics)
{
    FakeUser user;
    const RunResult run = run_morvik(user, {"-x"}, "", GetParam().argv0);
    const std::string shown = GetParam().shown;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\nUsage: " + shown + " [-b bits]"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind(shown + ": invalid option", 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Names, ProgramName,
                         testing::Values(ProgramNameCase{"/usr/local/bin/MORVIK.EXE", "morvik"},
                                         ProgramNameCase{"C:\\TOOLS\\KEYS.NEW.EXE", "keys.new"},
                                         ProgramNameCase{"d:Mixed_Case-9", "mixed_case-9"},
                                         ProgramNameCase{"./.hidden", ".hidden"},
                                         ProgramNameCase{"morvik", "morvik"}));

TEST(UserLookup, UnknownUidIsRefused)
{
    FakeUser user(false);
    const RunResult run = run_morvik(user, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "You don't exist, go away!\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(file_exists(user.home() + "/zef"));
}

TEST(UserDirectory, MadeOnEveryRunEvenForTheUsage)
{
    FakeUser user;
    const RunResult run = run_morvik(user, {"-x"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(file_mode(user.home() + "/zef"), 0755u);
    EXPECT_EQ(run.err.find("Could not create"), std::string::npos);
}

TEST(UserDirectory, FailureIsReportedAndTheRunGoesOn)
{
    TempDir scratch;
    const std::string home = scratch.path() + "/no/such/home";
    FakeUser user(true, home);
    const RunResult run = run_morvik(user, {"-x"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Could not create directory '" + home + "/zef'.\n", 0), 0u) << run.err;
    EXPECT_EQ(run.out, USAGE);
}

TEST(UserDirectory, ExistingOneIsLeftAlone)
{
    FakeUser user;
    write_file(user.home() + "/zef", "not a directory");
    const RunResult run = run_morvik(user, {"-x"});
    EXPECT_EQ(run.err.find("Could not create"), std::string::npos);
    EXPECT_EQ(read_file(user.home() + "/zef"), "not a directory");
}

// The -P and -N texts, and the text of a pass: source, are copied and
// blanked in the argument vector, so the process list does not show them
// while the tool waits at a prompt, for every command that takes them and
// in both spellings of a long option.
TEST(SecretArguments, LeaveTheProcessList)
{
    struct Case {
        std::vector<std::string> args;
        const char* prompt;  // reached after the options were parsed
    };
    const Case cases[] = {
        {{"-c", "-Psecret-one", "-N", "secret-two", "-C", "visible"}, "Enter file in which the key is"},
        {{"-e", "pkcs8", "-o", "visible", "-Psecret-one", "-N", "secret-two"}, "Enter file in which the key is"},
        {{"-i", "visible.pem", "-Psecret-one", "-N", "secret-two"}, "Enter file in which to save the key"},
        {{"-c", "--passin", "pass:secret-one", "-C", "visible"}, "Enter file in which the key is"},
        {{"-e", "pkcs8", "-o", "visible", "--passin=pass:secret-one", "--passout", "pass:secret-two"},
         "Enter file in which the key is"},
        {{"-i", "visible.pem", "--passin=pass:secret-one", "--passout=pass:secret-two"},
         "Enter file in which to save the key"},
        {{"-p", "--passin", "pass:secret-one", "--passout=pass:secret-two", "-C", "visible"},
         "Enter file in which the key is"},
    };
    for (const Case& c : cases) {
        FakeUser user;
        give_seed_file(user);
        ASSERT_EQ(run_peer("openssl genrsa -out " + user.work() + "/visible.pem 512 2>/dev/null").status, 0);
        auto child = spawn_morvik_on_pty(user, c.args);
        ASSERT_TRUE(child->expect(c.prompt)) << child->screen();
        const std::string cmdline = read_file("/proc/" + std::to_string(child->pid()) + "/cmdline");
        EXPECT_EQ(cmdline.find("secret"), std::string::npos) << c.args[0];
        EXPECT_NE(cmdline.find("visible"), std::string::npos) << c.args[0];
        child->send("\x04");  // end of input
        EXPECT_EQ(child->wait().status, 1);
    }
}

}  // namespace
