// The bulk moduli reader: what each kind of line gives, the same result
// however the text is cut into pieces, and reading from a descriptor.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "audit/moduli_reader.h"
#include "audit_keys.h"

namespace {

// What a text reads as: "LINE:HEX" for each modulus, "LINE!REASON" for
// each bad line, in order of the lines.
std::vector<std::string> outline(const ModuliList& list)
{
    std::vector<std::string> out;
    size_t m = 0, e = 0;
    while (m < list.moduli.size() || e < list.errors.size()) {
        if (e == list.errors.size() || (m < list.moduli.size() && list.lines[m] < list.errors[e].line)) {
            out.push_back(std::to_string(list.lines[m]) + ":" + audit_test::hex(list.moduli[m].v));
            ++m;
        } else {
            out.push_back(std::to_string(list.errors[e].line) + "!" + std::string(list.errors[e].reason));
            ++e;
        }
    }
    return out;
}

ModuliList read_in_pieces(const std::string& text, size_t piece)
{
    ModuliList list;
    ModuliParser parser(&list);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size(); at += piece)
        parser.feed(std::span<const uint8_t>(bytes + at, std::min(piece, text.size() - at)));
    parser.finish();
    return list;
}

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

const std::string LONGEST(MODULI_MAX_DIGITS, 'f');

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"plain lines", "c5\nabcdef\n", {"1:c5", "2:abcdef"}},
        {"no end on the last line", "c5\nabcdef", {"1:c5", "2:abcdef"}},
        {"prefix and either case", "0xC5\n0XaBcD\n00ff\n", {"1:c5", "2:abcd", "3:ff"}},
        {"CRLF and blanks around", " \tc5 \r\n\tff\t\r\n", {"1:c5", "2:ff"}},
        {"blank lines skipped, numbered", "\n  \n\r\nc5\n\n", {"4:c5"}},
        {"not hexadecimal", "c5\nxyz\n12 34\n0x\n-5\n+5\n0xx5\nc5h\n",
         {"1:c5", "2!not hexadecimal", "3!not hexadecimal", "4!not hexadecimal", "5!not hexadecimal",
          "6!not hexadecimal", "7!not hexadecimal", "8!not hexadecimal"}},
        {"a NUL and a lone CR inside", std::string("c\0" "5\nc\r5\nff\n", 11),
         {"1!not hexadecimal", "2!not hexadecimal", "3:ff"}},
        {"zero reads as zero", "0\n", {"1:0"}},
        {"longest line", LONGEST + "\n", {"1:" + LONGEST}},
        {"a digit too many", LONGEST + "f\nc5\n", {"1!too long", "2:c5"}},
        {"far too long, then on", std::string(300000, '1') + "\nc5", {"1!too long", "2:c5"}},
        // What comes past the longest line is not kept but still looked at.
        {"a zero byte far into a long line", std::string(300000, '1') + std::string(1, '\0') + "1\nc5",
         {"1!not hexadecimal", "2:c5"}},
        {"blanks far into a long line", std::string(300000, '1') + " \t\r\nc5", {"1!too long", "2:c5"}},
        {"empty text", "", {}},
    };
    return table;
}

TEST(ModuliReader, EachKindOfLineWhateverThePieces)
{
    for (const Case& c : cases()) {
        for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, c.text.size() + 1})
            EXPECT_EQ(outline(read_in_pieces(c.text, piece)), c.expected) << c.name << ", pieces of " << piece;
    }
}

TEST(ModuliReader, BadLinesPastTheFirstThousandAreCountedNotKept)
{
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += i % 2 == 0 ? "zz\n" : "c5\n";
    const ModuliList list = read_in_pieces(text, 4096);
    EXPECT_EQ(list.moduli.size(), 1250u);
    ASSERT_EQ(list.errors.size(), MODULI_MAX_ERRORS);
    EXPECT_EQ(list.errors_total, 1250u);
    EXPECT_EQ(list.errors.back().line, 2 * MODULI_MAX_ERRORS - 1);
}

// The text through a pipe, written by another thread, read within a limit.
int read_through_pipe(const std::string& text, uint64_t limit, ModuliList* list)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        // A reader that stops early must end the writer, not the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        size_t at = 0;
        while (at < text.size()) {
            const ssize_t put = ::write(fds[1], text.data() + at, text.size() - at);
            if (put <= 0)
                break;
            at += static_cast<size_t>(put);
        }
        ::close(fds[1]);
    });
    errno = 0;
    const int read = audit_read_moduli(fds[0], limit, list);
    const int saved = errno;
    ::close(fds[0]);
    writer.join();
    errno = saved;
    return read;
}

TEST(ModuliReader, ATextAsLongAsTheLimitIsReadOneByteMoreIsNot)
{
    // Lines long enough that their moduli take less memory than their text.
    const std::string first(400, 'c'), second(400, 'a');
    const std::string text = first + "\n" + second + "\n";
    ModuliList whole;
    EXPECT_EQ(read_through_pipe(text, text.size(), &whole), 1);
    EXPECT_EQ(whole.moduli.size(), 2u);
    EXPECT_LT(whole.held_bytes, text.size());
    // Cut inside the second line: it is dropped, not read as a shorter one.
    ModuliList cut;
    EXPECT_EQ(read_through_pipe(text, text.size() - 4, &cut), 0);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(outline(cut), std::vector<std::string>{"1:" + first});
    ModuliList none;
    EXPECT_EQ(read_through_pipe(text, 0, &none), 0);
    EXPECT_TRUE(none.moduli.empty());
}

// Short lines take more memory than text: 100 000 lines of one digit are
// 200 000 bytes, and their moduli more than a megabyte.
TEST(ModuliReader, MemoryHeldIsBoundedToo)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "3\n";
    ModuliList list;
    EXPECT_EQ(read_through_pipe(text, 1u << 20, &list), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_LE(list.held_bytes, (1u << 20) + 65536 * 40);
    EXPECT_GT(list.moduli.size(), 10000u);
    EXPECT_LT(list.moduli.size(), 100000u);
    ModuliList all;
    EXPECT_EQ(read_through_pipe(text, 64u << 20, &all), 1);
    EXPECT_EQ(all.moduli.size(), 100000u);
    EXPECT_EQ(all.held_bytes, 100000 * (audit_number_bytes(2) + 8));
}

TEST(ModuliReader, ReadsADescriptorToItsEnd)
{
    // More than one read's worth through a pipe, written by another thread.
    std::string text;
    for (int i = 1; i <= 20000; ++i)
        text += (i % 1000 == 0 ? "junk" : std::to_string(i)) + "\r\n";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        size_t at = 0;
        while (at < text.size()) {
            const ssize_t put = ::write(fds[1], text.data() + at, text.size() - at);
            if (put <= 0)
                break;
            at += static_cast<size_t>(put);
        }
        ::close(fds[1]);
    });
    ModuliList list;
    EXPECT_EQ(audit_read_moduli(fds[0], UINT64_MAX, &list), 1);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(list.moduli.size(), 19980u);
    ASSERT_EQ(list.errors.size(), 20u);
    EXPECT_EQ(list.errors[0].line, 1000u);
    EXPECT_EQ(list.lines.back(), 19999u);
    EXPECT_EQ(audit_test::hex(list.moduli.back().v), "19999");  // read as hexadecimal

    EXPECT_EQ(audit_read_moduli(-1, UINT64_MAX, &list), 0);
}

}  // namespace
