// The progress line of a long audit on a terminal: it shows the keys, the
// stage and its share, the time taken and the time left, and moves at
// least once a second even while the share stands still; it is cleared
// before each finding and the summary; and nothing of it reaches a
// standard error that is not a terminal.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "../../../bench/moduli_generator.h"
#include "tool/harness.h"

namespace {

constexpr size_t MODULI = 20000;

// In the child: one processor, the first it may use, so that the run
// takes seconds (about 7 s here) on any machine, however many processors
// it has, and leaves the others alone.
void on_one_processor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            ::sched_setaffinity(0, sizeof set, &set);
            return;
        }
    }
}

// MODULI distinct 1024-bit moduli without small factors, one a line; two
// pairs share a prime.
void write_moduli(const std::string& path)
{
    const bench::Moduli made = bench::make_moduli(MODULI, 1024, 2, 3);
    std::string text;
    std::vector<char> digits(1024 / 4 + 2);
    for (const AuditNumber& n : made.moduli)
        text += std::string(mpz_get_str(digits.data(), 16, n.v)) + "\n";
    write_file(path, text);
}

// The least --max-memory of the run, as its refusal names it: at the
// least, the search is cut into groups and takes several seconds.
std::string least_memory(const FakeUser& user)
{
    const RunResult asked =
        run_morvik(user, {"-a", "--max-memory", "30M", "--moduli", "moduli.txt"}, "", "", on_one_processor);
    const std::string given = "--max-memory 30M is less than this run needs: give at least ";
    EXPECT_EQ(asked.err.rfind(given, 0), 0u) << asked.err;
    return std::to_string(std::stol(asked.err.substr(given.size()))) + "M";
}

TEST(AuditProgress, MovesOnATerminalAndStaysOffAPipe)
{
    FakeUser user;
    write_moduli(user.work() + "/moduli.txt");
    const std::vector<std::string> args = {"-a", "--max-memory", least_memory(user), "--moduli", "moduli.txt"};
    const std::string summary = std::to_string(MODULI) + " keys checked, 4 vulnerable";

    auto child = spawn_morvik_on_pty(user, args, on_one_processor);
    // Each drawing of the line names the keys. Twice a second by design:
    // a wait of a second and a half for the next leaves room for a busy
    // machine, and only the end of the run may take longer.
    const std::string mark = std::to_string(MODULI) + " keys, ";
    ASSERT_TRUE(child->expect(mark, 60000)) << child->screen();
    size_t drawings = 1;
    while (child->expect(mark, 1500))
        ++drawings;
    const RunResult run = child->wait();
    EXPECT_EQ(run.status, 4);
    ASSERT_NE(child->screen().find(summary), std::string::npos) << "no drawing for 1.5 s: " << child->screen();
    EXPECT_GE(drawings, 4u) << "the run should take several seconds: " << child->screen();

    const std::string& screen = child->screen();
    const std::regex drawing(mark + "(product tree|group products|remainder tree)( [0-9]+/[0-9]+)?: [0-9]+%, "
                                    "[0-9]+:[0-9][0-9](, about [0-9]+ (s|min|h) left)?");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), drawing); it != std::sregex_iterator(); ++it)
        lines.push_back(it->str());
    ASSERT_GE(lines.size(), 3u) << screen;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(" left") != std::string::npos; }))
        << "a time left once the search has run a while: " << screen;
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i], lines[i - 1]) << "a drawing repeats the one before";
    // Cleared (spaces over the line) before each finding and the summary,
    // which begin where a line begins, never after a drawing's text.
    size_t findings = 0;
    const std::string finding = " sharedprimes vulnerable";
    for (size_t at = screen.find(finding); at != std::string::npos; at = screen.find(finding, at + 1)) {
        ++findings;
        const size_t name = screen.rfind("moduli.txt:", at);
        ASSERT_TRUE(name != std::string::npos && name > 0);
        EXPECT_TRUE(screen[name - 1] == ' ' || screen[name - 1] == '\n')
            << screen.substr(name > 80 ? name - 80 : 0, 100);
    }
    EXPECT_EQ(findings, 4u);
    const size_t at = screen.find(summary);
    ASSERT_TRUE(at != std::string::npos && at > 0) << screen;
    EXPECT_TRUE(screen[at - 1] == ' ' || screen[at - 1] == '\n') << screen.substr(at > 80 ? at - 80 : 0, 100);

    const RunResult piped = run_morvik(user, args, "", "", on_one_processor);
    EXPECT_EQ(piped.status, 4);
    EXPECT_EQ(piped.err.rfind(summary, 0), 0u) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos);
    EXPECT_EQ(piped.err.find(" keys, "), std::string::npos);
}

}  // namespace
