// The one reader of whole input files: only regular files are read, and
// nothing at a name can make it wait (a FIFO without a writer would hang a
// blocking open forever).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/file_setup.h"
#include "keyfile/buffer.h"
#include "keyfile/input.h"
#include "keyfile_fixture.h"

namespace {

constexpr uint32_t LIMIT = 64;
const std::vector<uint8_t> CONTENT(LIMIT, 0x5a);

struct InputCase {
    const char* name;
    // Makes dir/in (dir/file holds CONTENT); returns the path to read.
    std::function<std::string(const TempDir&)> make;
    ReadResult plain;       // keyfile_read_file
    ReadResult for_update;  // keyfile_read_for_update
    int error = 0;          // errno for READ_FAILED
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

const InputCase CASES[] = {
    {"regular_file", [](const TempDir& d) { return d.file("file"); }, READ_OK, READ_OK},
    {"empty_file",
     [](const TempDir& d) {
         write_bytes(d.file("in"), {});
         return d.file("in");
     },
     READ_OK, READ_OK},
    {"one_byte_over_the_limit",
     [](const TempDir& d) {
         write_bytes(d.file("in"), std::vector<uint8_t>(LIMIT + 1, 1));
         return d.file("in");
     },
     READ_TOO_BIG, READ_TOO_BIG},
    {"link_to_a_file",
     [](const TempDir& d) {
         EXPECT_EQ(::symlink("file", d.file("in").c_str()), 0);
         return d.file("in");
     },
     READ_OK, READ_LINK},
    {"fifo_without_writer",
     [](const TempDir& d) {
         EXPECT_EQ(::mkfifo(d.file("in").c_str(), 0600), 0);
         return d.file("in");
     },
     READ_NOT_REGULAR, READ_NOT_REGULAR},
    {"link_to_a_fifo",
     [](const TempDir& d) {
         EXPECT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
         EXPECT_EQ(::symlink("fifo", d.file("in").c_str()), 0);
         return d.file("in");
     },
     READ_NOT_REGULAR, READ_LINK},
    {"directory", [](const TempDir& d) { return d.path(); }, READ_NOT_REGULAR, READ_NOT_REGULAR},
    {"device", [](const TempDir&) { return std::string("/dev/null"); }, READ_NOT_REGULAR, READ_NOT_REGULAR},
    {"terminal_device", [](const TempDir&) { return std::string("/dev/tty"); }, READ_NOT_REGULAR, READ_NOT_REGULAR},
    {"socket",
     [](const TempDir& d) {
         EXPECT_TRUE(make_socket(d.file("in")));
         return d.file("in");
     },
     READ_NOT_REGULAR, READ_NOT_REGULAR},
    {"missing", [](const TempDir& d) { return d.file("in"); }, READ_FAILED, READ_FAILED, ENOENT},
    {"dangling_link",
     [](const TempDir& d) {
         EXPECT_EQ(::symlink("nothing", d.file("in").c_str()), 0);
         return d.file("in");
     },
     READ_FAILED, READ_LINK, ENOENT},
};

class InputFile : public testing::TestWithParam<InputCase> {};

TEST_P(InputFile, IsReadWholeOnlyWhenItIsARegularFile)
{
    const InputCase& c = GetParam();
    const TempDir dir;
    write_bytes(dir.file("file"), CONTENT);
    const std::string path = c.make(dir);

    Buffer out;
    buffer_init(&out);
    FileIdentity identity;
    errno = 0;
    EXPECT_EQ(keyfile_read_file(path.c_str(), LIMIT, &out, &identity), c.plain);
    if (c.plain == READ_FAILED) {
        EXPECT_EQ(errno, c.error);
    }
    if (c.plain == READ_OK) {
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(identity, file_identity(info));
        EXPECT_EQ(std::vector<uint8_t>(buffer_data(&out), buffer_data(&out) + buffer_length(&out)), read_bytes(path));
    }
    buffer_free(&out);

    buffer_init(&out);
    ReadKey read{};
    errno = 0;
    EXPECT_EQ(keyfile_read_for_update(path.c_str(), LIMIT, &out, &read), c.for_update);
    if (c.for_update == READ_FAILED) {
        EXPECT_EQ(errno, c.error);
    }
    if (c.for_update == READ_OK) {
        EXPECT_EQ(read.identity, file_identity([&] {
                      struct stat info {};
                      EXPECT_EQ(::lstat(path.c_str(), &info), 0);
                      return info;
                  }()));
        EXPECT_EQ(std::vector<uint8_t>(read.content.begin(), read.content.end()), read_bytes(path));
    }
    buffer_free(&out);
}

INSTANTIATE_TEST_SUITE_P(Cases, InputFile, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// Bytes already in the caller's buffer stay in front; the read's span covers
// only what this read appended.
TEST(InputBuffer, AppendsToWhatTheBufferHolds)
{
    const TempDir dir;
    write_bytes(dir.file("file"), CONTENT);
    Buffer out;
    buffer_init(&out);
    buffer_append(&out, "head", 4);
    ReadKey read{};
    ASSERT_EQ(keyfile_read_for_update(dir.file("file").c_str(), LIMIT, &out, &read), READ_OK);
    EXPECT_EQ(buffer_length(&out), 4 + LIMIT);
    EXPECT_EQ(read.content.data(), buffer_data(&out) + 4);
    EXPECT_EQ(std::vector<uint8_t>(read.content.begin(), read.content.end()), CONTENT);
    buffer_free(&out);
}

}  // namespace
