// The readers of whole input files: the file reader reads only regular
// files, and nothing at a name can make it wait (a FIFO without a writer
// would hang a blocking open forever); the input reader of the listing and
// auditing commands also reads pipes and named pipes, still without ever
// waiting for a writer that is not there, and tells devices and directories
// apart without reading them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
    ReadResult input;       // keyfile_read_input (a named pipe without a writer reads as empty)
    int error = 0;          // errno for READ_FAILED
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

const InputCase CASES[] = {
    {"regular_file", [](const TempDir& d) { return d.file("file"); }, READ_OK, READ_OK, READ_OK},
    {"empty_file",
     [](const TempDir& d) {
         write_bytes(d.file("in"), {});
         return d.file("in");
     },
     READ_OK, READ_OK, READ_OK},
    {"one_byte_over_the_limit",
     [](const TempDir& d) {
         write_bytes(d.file("in"), std::vector<uint8_t>(LIMIT + 1, 1));
         return d.file("in");
     },
     READ_TOO_BIG, READ_TOO_BIG, READ_TOO_BIG},
    {"link_to_a_file",
     [](const TempDir& d) {
         EXPECT_EQ(::symlink("file", d.file("in").c_str()), 0);
         return d.file("in");
     },
     READ_OK, READ_LINK, READ_OK},
    {"fifo_without_writer",
     [](const TempDir& d) {
         EXPECT_EQ(::mkfifo(d.file("in").c_str(), 0600), 0);
         return d.file("in");
     },
     READ_NOT_REGULAR, READ_NOT_REGULAR, READ_OK},
    {"link_to_a_fifo",
     [](const TempDir& d) {
         EXPECT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
         EXPECT_EQ(::symlink("fifo", d.file("in").c_str()), 0);
         return d.file("in");
     },
     READ_NOT_REGULAR, READ_LINK, READ_OK},
    {"directory", [](const TempDir& d) { return d.path(); }, READ_NOT_REGULAR, READ_NOT_REGULAR, READ_DIRECTORY},
    {"device", [](const TempDir&) { return std::string("/dev/null"); }, READ_NOT_REGULAR, READ_NOT_REGULAR,
     READ_DEVICE},
    {"endless_device", [](const TempDir&) { return std::string("/dev/zero"); }, READ_NOT_REGULAR, READ_NOT_REGULAR,
     READ_DEVICE},
    {"terminal_device", [](const TempDir&) { return std::string("/dev/tty"); }, READ_NOT_REGULAR, READ_NOT_REGULAR,
     READ_DEVICE},
    {"socket",
     [](const TempDir& d) {
         EXPECT_TRUE(make_socket(d.file("in")));
         return d.file("in");
     },
     READ_NOT_REGULAR, READ_NOT_REGULAR, READ_FAILED, ENXIO},
    {"missing", [](const TempDir& d) { return d.file("in"); }, READ_FAILED, READ_FAILED, READ_FAILED, ENOENT},
    {"dangling_link",
     [](const TempDir& d) {
         EXPECT_EQ(::symlink("nothing", d.file("in").c_str()), 0);
         return d.file("in");
     },
     READ_FAILED, READ_LINK, READ_FAILED, ENOENT},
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

    // In a child under a hang guard: a reader that waited for a writer
    // would never come back.
    const std::vector<uint8_t> expected = c.input == READ_OK && c.plain == READ_OK ? read_bytes(path)
                                                                                    : std::vector<uint8_t>();
    const ChildResult child = run_in_child([&] {
        ::alarm(10);
        Buffer in;
        buffer_init(&in);
        errno = 0;
        const ReadResult result = keyfile_read_input(path.c_str(), LIMIT, &in, nullptr);
        const int error = errno;
        int status = 0;
        if (result != c.input || (result == READ_FAILED && error != c.error))
            status = 1;
        if (result == READ_OK && std::vector<uint8_t>(buffer_data(&in), buffer_data(&in) + buffer_length(&in)) != expected)
            status = 2;
        if (status != 0)
            std::fprintf(stderr, "result %d, errno %d\n", result, error);
        buffer_free(&in);
        return status;
    });
    EXPECT_EQ(child.status, 0) << "(-14: stopped by the guard) " << child.error_output;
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

// Streams with a writer at the other end: a named pipe, a pipe named by
// /dev/fd/N as a process substitution names it, and a pipe handed over as
// a descriptor (standard input). The writer is a process of its own that
// writes its pieces with pauses between them, so that the reader has to
// wait for each; an endless writer is cut by the limit.
enum class Via : uint8_t { named_pipe, fd_path, descriptor };

struct StreamCase {
    const char* name;
    Via via;
    std::vector<std::string> pieces;
    bool endless;
    ReadResult result;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

const StreamCase STREAMS[] = {
    {"named_pipe_slow_writer", Via::named_pipe, {"first ", "second"}, false, READ_OK},
    {"named_pipe_writer_that_closes_at_once", Via::named_pipe, {}, false, READ_OK},
    {"named_pipe_over_the_limit", Via::named_pipe, {"start", std::string(LIMIT, 'x')}, false, READ_TOO_BIG},
    {"process_substitution_slow_writer", Via::fd_path, {"first ", "second"}, false, READ_OK},
    {"process_substitution_just_at_the_limit", Via::fd_path, {std::string(LIMIT, 'x')}, false, READ_OK},
    {"process_substitution_over_the_limit", Via::fd_path, {std::string(LIMIT + 1, 'x')}, false, READ_TOO_BIG},
    {"process_substitution_endless", Via::fd_path, {}, true, READ_TOO_BIG},
    {"descriptor_slow_writer_without_blocking", Via::descriptor, {"first ", "second"}, false, READ_OK},
    {"descriptor_endless", Via::descriptor, {}, true, READ_TOO_BIG},
};

// The writer's side: pieces with a pause before each, or bytes for ever
// (until the reader closes its end).
[[noreturn]] void write_pieces(int fd, const StreamCase& c)
{
    for (const std::string& piece : c.pieces) {
        ::usleep(150000);
        if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
            ::_exit(1);
    }
    const std::string chunk(4096, 'y');
    while (c.endless && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::_exit(0);
}

// Sets up the stream, starts its writer and reads it. Returns 0 when the
// outcome and the bytes are as the case says.
int read_stream(const StreamCase& c, const std::string& fifo)
{
    int write_end = -1;
    int read_end = -1;
    std::string path = fifo;
    if (c.via == Via::named_pipe) {
        // Open for reading and writing, which never waits: a writer is
        // there before the reader opens, as with a shell's redirection.
        write_end = ::open(fifo.c_str(), O_RDWR);
    } else {
        int ends[2];
        if (::pipe(ends) != 0)
            return 3;
        read_end = ends[0];
        write_end = ends[1];
        path = "/dev/fd/" + std::to_string(read_end);
        if (c.via == Via::descriptor)
            ::fcntl(read_end, F_SETFL, O_NONBLOCK);
    }
    const pid_t writer = ::fork();
    if (writer == 0) {
        if (read_end >= 0)
            ::close(read_end);
        write_pieces(write_end, c);
    }
    ::close(write_end);
    Buffer out;
    buffer_init(&out);
    const ReadResult result = c.via == Via::descriptor ? keyfile_read_descriptor(read_end, LIMIT, &out)
                                                       : keyfile_read_input(path.c_str(), LIMIT, &out, nullptr);
    const std::string got(reinterpret_cast<const char*>(buffer_data(&out)), buffer_length(&out));
    buffer_free(&out);
    if (read_end >= 0)
        ::close(read_end);  // an endless writer ends here
    ::waitpid(writer, nullptr, 0);
    std::string whole;
    for (const std::string& piece : c.pieces)
        whole += piece;
    if (result != c.result || (result == READ_OK && got != whole)) {
        std::fprintf(stderr, "result %d, %zu bytes\n", result, got.size());
        return 1;
    }
    return 0;
}

class InputStream : public testing::TestWithParam<StreamCase> {};

TEST_P(InputStream, IsReadToItsEndWithinTheLimit)
{
    const TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const ChildResult child = run_in_child([&] {
        ::alarm(10);
        return read_stream(GetParam(), dir.file("fifo"));
    });
    EXPECT_EQ(child.status, 0) << "(-14: stopped by the guard) " << child.error_output;
}

INSTANTIATE_TEST_SUITE_P(Cases, InputStream, testing::ValuesIn(STREAMS),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Standard input may be anything the shell connects: a regular file is read
// from where it stands, a directory is told apart, and a device that never
// ends is cut by the limit (whether a device is fit to read is the caller's
// decision).
TEST(InputDescriptor, ReadsFromWhereItStandsAndTellsADirectory)
{
    const TempDir dir;
    write_bytes(dir.file("file"), {'a', 'b', 'c', 'd', 'e'});
    const struct {
        std::string path;
        off_t offset;
        ReadResult result;
        std::string content;
    } cases[] = {
        {dir.file("file"), 2, READ_OK, "cde"},
        {dir.path(), 0, READ_DIRECTORY, ""},
        {"/dev/zero", 0, READ_TOO_BIG, ""},
        {"/dev/null", 0, READ_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
        Buffer out;
        buffer_init(&out);
        EXPECT_EQ(keyfile_read_descriptor(fd, LIMIT, &out), c.result);
        if (c.result == READ_OK) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer_data(&out)), buffer_length(&out)), c.content);
        }
        buffer_free(&out);
        ::close(fd);
    }
}

}  // namespace
