// A stream read up to a limit never makes its buffer larger than the limit
// and its spare byte, however it ends: a reader given part of the memory
// of a run holds no more than that part.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "keyfile/buffer.h"
#include "keyfile/input.h"

namespace {

constexpr uint32_t LIMIT = 1u << 20;

struct Case {
    const char* name;
    uint64_t bytes;  // written to the pipe
    ReadResult result;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class StreamLimit : public testing::TestWithParam<Case> {};

TEST_P(StreamLimit, StorageStaysWithinTheLimit)
{
    const Case& c = GetParam();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(ends[0]);
        const std::vector<uint8_t> chunk(4096, 'x');
        for (uint64_t done = 0; done < c.bytes;) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk.size(), c.bytes - done));
            if (::write(ends[1], chunk.data(), size) <= 0)
                ::_exit(0);  // the reader stopped
            done += size;
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    Buffer out;
    buffer_init(&out);
    const ReadResult result = keyfile_read_descriptor(ends[0], LIMIT, &out);
    const uint32_t allocated = out.allocated, length = buffer_length(&out);
    buffer_free(&out);
    ::close(ends[0]);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(result, c.result);
    if (result == READ_OK) {
        EXPECT_EQ(length, c.bytes);
    }
    EXPECT_LE(allocated, LIMIT + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamLimit,
                         testing::Values(Case{"half_the_limit", LIMIT / 2, READ_OK},
                                         Case{"exactly_the_limit", LIMIT, READ_OK},
                                         Case{"one_byte_over", LIMIT + 1, READ_TOO_BIG},
                                         Case{"far_over", 16ull * LIMIT, READ_TOO_BIG}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
