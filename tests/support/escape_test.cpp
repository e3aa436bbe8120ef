// What a stored comment looks like on the terminal: every byte a terminal
// would act on is spelled out, everything printable stays as it is. And a
// name quoted for the shell, read back by the shell itself.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/escape.h"

namespace {

struct EscapeCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

const EscapeCase CASES[] = {
    {"ordinary_comment", "alice@host.example", "alice@host.example"},
    {"every_printable_byte",
     " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
     " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
    {"backslash_stays", "DOMAIN\\user", "DOMAIN\\user"},
    {"empty", "", ""},
    {"named_controls", "a\rb\nc\td", "a\\rb\\nc\\td"},
    // The attack from the field: go back to the line start and print
    // someone else's fingerprint over ours, then clear the rest.
    {"overwrite_the_line", "x\r2048 sha256:00ff eve@host\x1b[K", "x\\r2048 sha256:00ff eve@host\\x1b[K"},
    {"other_c0_controls", std::string("\x00\x01\x07\x08\x0b\x0c\x1b\x1f", 8),
     "\\x00\\x01\\x07\\x08\\x0b\\x0c\\x1b\\x1f"},
    {"delete", "a\x7f", "a\\x7f"},
    {"c1_csi_and_high_bytes", "\x9b" "2J\x80\xff", "\\x9b2J\\x80\\xff"},
    {"utf8_is_shown_by_value", "caf\xc3\xa9", "caf\\xc3\\xa9"},
};

class TerminalEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalEscape, ShowsTheBytesWithoutActingOnThem)
{
    const std::string shown = escape_for_terminal(GetParam().bytes);
    EXPECT_EQ(shown, GetParam().shown);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << static_cast<int>(byte);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalEscape, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Under a UTF-8 locale: characters are shown as characters, but whatever a
// display acts on, and bytes that are not UTF-8, are spelled out as above.
TEST(Utf8TerminalEscape, KeepsCharactersAndSpellsOutTheRest)
{
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"plain ascii@host", "plain ascii@host"},
        {"Jos\xc3\xa9 M\xc3\xbcller", "Jos\xc3\xa9 M\xc3\xbcller"},
        {"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91"},
        {"a\rb\x1b[K\x7f", "a\\rb\\x1b[K\\x7f"},
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                                  // C1 CSI written in UTF-8
        {"evil\xe2\x80\xaetxt.exe", "evil\\xe2\\x80\\xaetxt.exe"},         // right-to-left override
        {"a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8b"},                        // line separator
        {"\xc3\x28", "\\xc3("},                                               // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                                          // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                              // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                  // beyond U+10FFFF
        {"\x9b", "\\x9b"},                                                    // a bare C1 byte
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_for_utf8_terminal(c.bytes), c.shown) << escape_for_terminal(c.bytes);
}

// What /bin/sh makes of a word: it prints it back with printf.
std::string word_as_the_shell_reads_it(const std::string& word)
{
    int out[2];
    if (::pipe(out) != 0)
        return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        const std::string script = "printf %s " + word;
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string got;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0)
        got.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return got;
}

// Plain names stay as they are; any other is quoted so that the shell
// reads back exactly the name, with ".pub" after it as the repair hint
// writes it.
TEST(ShellQuote, TheShellReadsBackTheName)
{
    struct Case {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"/home/alice/zef/identity", true},
        {"key_1@host%2+x=y:z,w.-", true},
        {"my key's", false},
        {"'", false},
        {"''", false},
        {"a\\b", false},
        {"$HOME`id`\"*?[x]~{a,b}", false},
        {"new\nline\ttab\x1b[31m", false},
        {"-", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quoted = shell_quote(c.name);
        EXPECT_EQ(quoted == c.name, c.plain) << quoted;
        EXPECT_EQ(word_as_the_shell_reads_it(quoted), c.name);
        EXPECT_EQ(word_as_the_shell_reads_it(quoted + ".pub"), c.name + ".pub");
    }
}

}  // namespace
