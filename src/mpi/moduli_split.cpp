// see moduli_split.h
#include "mpi/moduli_split.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "keyfile/libcrypto_loader.h"

namespace {

constexpr int TAG_ERRORS = 9101;
constexpr int TAG_COPIES = 9102;

// What rank 0 found when it opened the file, sent to the others.
enum class Kind : uint64_t { Unreadable, Regular, RankZeroAlone };

struct Opened {
    Kind kind = Kind::Unreadable;
    uint64_t size = 0;  // Regular: its size; Unreadable: errno
};

// The bytes [from, to) of the file a rank read its share from: its moduli
// depend on these alone.
struct Span {
    uint64_t from = 0;
    uint64_t to = 0;
};

// Closes the descriptor on every path (but standard input, and one the
// caller opened).
struct FdGuard {
    int fd = -1;
    bool owned = true;
    ~FdGuard()
    {
        if (fd >= 0 && fd != STDIN_FILENO && owned)
            ::close(fd);
    }
};

int open_file(const char* path)
{
    if (std::strcmp(path, "-") == 0)
        return STDIN_FILENO;
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

Opened open_on_rank_zero(const char* path, int given_fd, FdGuard* fd)
{
    Opened opened;
    fd->owned = given_fd < 0;
    fd->fd = given_fd >= 0 ? given_fd : open_file(path);
    struct stat st {};
    if (fd->fd < 0 || ::fstat(fd->fd, &st) != 0) {
        opened.size = static_cast<uint64_t>(errno);
        return opened;
    }
    opened.kind = S_ISREG(st.st_mode) && fd->fd != STDIN_FILENO ? Kind::Regular : Kind::RankZeroAlone;
    opened.size = static_cast<uint64_t>(st.st_size);
    return opened;
}

std::string reason_of(const char* path, int error)
{
    return std::string(path) + ": " + std::strerror(error);
}

// Opens the file on a rank other than 0 and checks it is the one rank 0 saw.
std::string open_elsewhere(const char* path, uint64_t size, FdGuard* fd)
{
    fd->fd = open_file(path);
    struct stat st {};
    if (fd->fd < 0 || ::fstat(fd->fd, &st) != 0)
        return reason_of(path, errno);
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size)
        return std::string(path) + ": not the file rank 0 sees (another size or type)";
    return {};
}

uint64_t range_edge(uint64_t size, int rank, int ranks)
{
    const auto k = static_cast<uint64_t>(ranks), r = static_cast<uint64_t>(rank);
    return size / k * r + size % k * r / k;
}

// pread, again when a signal cut it short.
ssize_t read_at(int fd, uint8_t* buffer, size_t size, uint64_t pos)
{
    ssize_t got;
    do
        got = ::pread(fd, buffer, size, static_cast<off_t>(pos));
    while (got < 0 && errno == EINTR);
    return got;
}

// The first line start at or after begin: begin itself when a line ends
// just before it. *at gets it (size when none). 1: done; 0: a read failed.
int first_line_start(int fd, uint64_t begin, uint64_t size, uint64_t* at)
{
    uint8_t buffer[65536];
    uint64_t pos = begin == 0 ? 0 : begin - 1;
    if (begin == 0) {
        *at = 0;
        return 1;
    }
    while (pos < size) {
        const ssize_t got = read_at(fd, buffer, sizeof buffer, pos);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        const auto* nl = static_cast<const uint8_t*>(std::memchr(buffer, '\n', static_cast<size_t>(got)));
        if (nl != nullptr) {
            *at = pos + static_cast<uint64_t>(nl - buffer) + 1;
            return 1;
        }
        pos += static_cast<uint64_t>(got);
    }
    *at = size;
    return 1;
}

// Feeds the lines that begin in [start, end) to parser: up to the first
// line end at or after end - 1, or the end of the file. *lines gets the
// lines fed, *stop where the last one ends. 1: done; 0: a read failed
// (errno), or the moduli read take more than limit (errno ENOMEM: read no
// further).
int feed_range(int fd, uint64_t start, uint64_t end, uint64_t limit, const ModuliList& list, ModuliParser* parser,
               uint64_t* lines, uint64_t* stop)
{
    // A line running past end is read to its end by this rank.
    uint8_t buffer[65536];
    uint64_t pos = start;
    bool last_was_end = true;
    *lines = 0;
    for (;;) {
        const ssize_t got = read_at(fd, buffer, sizeof buffer, pos);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        size_t take = static_cast<size_t>(got);
        bool done = false;
        if (pos + take >= end) {
            const size_t from = end - 1 > pos ? static_cast<size_t>(end - 1 - pos) : 0;
            const auto* nl = static_cast<const uint8_t*>(std::memchr(buffer + from, '\n', take - from));
            if (nl != nullptr) {
                take = static_cast<size_t>(nl - buffer) + 1;
                done = true;
            }
        }
        const std::span<const uint8_t> piece(buffer, take);
        *lines += static_cast<uint64_t>(std::count(piece.begin(), piece.end(), uint8_t{'\n'}));
        last_was_end = piece.back() == '\n';
        parser->feed(piece);
        pos += take;
        *stop = pos;
        if (list.held_bytes > limit) {
            errno = ENOMEM;
            return 0;
        }
        if (done)
            break;
    }
    parser->finish();
    if (!last_was_end)
        ++*lines;
    if (list.held_bytes > limit) {
        errno = ENOMEM;
        return 0;
    }
    return 1;
}

// Reads this rank's range of a regular file; *read gets the bytes its
// moduli came from (from the byte before the range on, where the first
// line start was looked for). Returns "" or the reason.
std::string read_range(const MpiRun& run, const char* path, int fd, uint64_t size, uint64_t limit,
                       ModuliList* list, uint64_t* lines, Span* read)
{
    const uint64_t begin = range_edge(size, run.rank, run.ranks);
    const uint64_t end = range_edge(size, run.rank + 1, run.ranks);
    uint64_t start = 0;
    ModuliParser parser(list);
    *lines = 0;
    if (!first_line_start(fd, begin, size, &start))
        return reason_of(path, errno);
    read->from = begin == 0 ? 0 : begin - 1;
    read->to = start;
    if (start < end && !feed_range(fd, start, end, limit, *list, &parser, lines, &read->to)) {
        // Reading on would go past this rank's memory; stopping would leave lines of the file unchecked.
        if (errno == ENOMEM)
            return std::string(path) + ": its share of the moduli takes more memory than --max-memory gives a rank";
        return reason_of(path, errno);
    }
    return {};
}

// When the file was last changed, to see whether it changed while read.
struct Stamp {
    uint64_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return {static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// SHA-256 of the bytes span covers in the file (fewer when the file ends
// before). 1, or 0 when a read failed (errno) or libcrypto did (errno 0).
int digest_span(int fd, Span span, uint8_t digest[STDKEY_SHA256_SIZE])
{
    StdkeySha256Stream sha;
    uint8_t buffer[65536];
    for (uint64_t pos = span.from; pos < span.to;) {
        const auto want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, span.to - pos));
        const ssize_t got = read_at(fd, buffer, want, pos);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        sha.add(std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
        pos += static_cast<uint64_t>(got);
    }
    errno = 0;
    return sha.finish(digest);
}

// Whether the copies of a regular file the ranks read are the same where
// it matters: each rank's span is digested on its own copy and on the copy
// of the rank before it (rank K - 1 for rank 0), so any byte a rank's
// moduli come from is compared with another rank's copy before a result
// is made, at the cost of reading the file once more. A difference is laid
// to the rank that read the span (the one whose moduli would be wrong), or
// to the other one when that is rank 0, whose copy the run goes by.
// Returns "" or this rank's reason.
std::string compare_copies(const MpiRun& run, const char* path, int fd, Span mine)
{
    const int before = (run.rank + run.ranks - 1) % run.ranks, after = (run.rank + 1) % run.ranks;
    uint64_t sent[2] = {mine.from, mine.to}, got[2] = {0, 0};
    MPI_Sendrecv(sent, 2, MPI_UINT64_T, before, TAG_COPIES, got, 2, MPI_UINT64_T, after, TAG_COPIES, run.comm,
                 MPI_STATUS_IGNORE);
    const Span next = {got[0], got[1]};
    // Own span's digest, then the next rank's span's on this copy.
    uint8_t digests[2][STDKEY_SHA256_SIZE] = {};
    std::string reason;
    if (!digest_span(fd, mine, digests[0]) || !digest_span(fd, next, digests[1]))
        reason = errno != 0 ? reason_of(path, errno) : std::string(path) + ": its bytes could not be digested";
    // Each side of a span gets the other side's digest of it.
    uint8_t theirs[2][STDKEY_SHA256_SIZE] = {};
    MPI_Sendrecv(digests[0], STDKEY_SHA256_SIZE, MPI_BYTE, before, TAG_COPIES, theirs[1], STDKEY_SHA256_SIZE,
                 MPI_BYTE, after, TAG_COPIES, run.comm, MPI_STATUS_IGNORE);
    MPI_Sendrecv(digests[1], STDKEY_SHA256_SIZE, MPI_BYTE, after, TAG_COPIES, theirs[0], STDKEY_SHA256_SIZE,
                 MPI_BYTE, before, TAG_COPIES, run.comm, MPI_STATUS_IGNORE);
    if (!reason.empty())
        return reason;
    const auto differs = [&](int which) {
        return std::memcmp(digests[which], theirs[which], STDKEY_SHA256_SIZE) != 0;
    };
    const auto named = [&](int other, Span span) {
        return std::string(path) + ": not the file rank " + std::to_string(other) + " sees (they differ within bytes " +
               std::to_string(span.from) + " to " + std::to_string(span.to == 0 ? 0 : span.to - 1) + ")";
    };
    if (run.rank != 0 && differs(0))
        return named(before, mine);
    if (after == 0 && differs(1))
        return named(0, next);
    return {};
}

// Why the copies cannot be compared on this rank ("" when they can).
std::string digest_unavailable(const char* path)
{
    StdkeyError error;
    if (libcrypto_loader_open(&error))
        return {};
    return std::string(path) + ": its copies on the ranks cannot be compared: " + error.text;
}

// The errors of every rank to rank 0, in rank order, up to the limit.
void gather_errors(const MpiRun& run, MpiModuliFile* out)
{
    if (run.rank != 0) {
        std::vector<uint8_t> bytes;
        for (const ModuliLineError& error : out->list.errors) {
            mpi_put_u64(&bytes, error.line);
            mpi_put_text(&bytes, error.reason);
        }
        mpi_send_bytes(run, 0, TAG_ERRORS, bytes);
        out->list.errors.clear();
        return;
    }
    for (int from = 1; from < run.ranks; ++from) {
        std::vector<uint8_t> bytes;
        mpi_recv_bytes(run, from, TAG_ERRORS, &bytes);
        size_t at = 0;
        uint64_t line = 0;
        std::string reason;
        while (mpi_get_u64(bytes, &at, &line) && mpi_get_text(bytes, &at, &reason)) {
            if (out->list.errors.size() < MODULI_MAX_ERRORS)
                out->list.errors.push_back({line, *out->reasons.insert(reason).first});
        }
    }
}

// Line numbers and indices made global: the lines and moduli of the ranks
// before this one are added in.
void number_globally(const MpiRun& run, uint64_t lines, MpiModuliFile* out)
{
    const uint64_t mine[2] = {lines, out->list.moduli.size()};
    uint64_t before[2] = {0, 0};
    MPI_Exscan(mine, before, 2, MPI_UINT64_T, MPI_SUM, run.comm);
    if (run.rank == 0)
        before[0] = before[1] = 0;
    for (uint64_t& line : out->list.lines)
        line += before[0];
    for (ModuliLineError& error : out->list.errors)
        error.line += before[0];
    out->first = before[1];
    const uint64_t counts[2] = {out->list.moduli.size(), out->list.errors_total};
    uint64_t totals[2] = {0, 0};
    MPI_Allreduce(counts, totals, 2, MPI_UINT64_T, MPI_SUM, run.comm);
    out->total = totals[0];
    out->list.errors_total = totals[1];
}

}  // namespace

int mpi_read_moduli(const MpiRun& run, const char* path, int rank_zero_fd, MpiModuliFile* out,
                    std::string* failure)
{
    FdGuard fd;
    Opened opened;
    if (run.rank == 0)
        opened = open_on_rank_zero(path, rank_zero_fd, &fd);
    uint64_t header[2] = {static_cast<uint64_t>(opened.kind), opened.size};
    MPI_Bcast(header, 2, MPI_UINT64_T, 0, run.comm);
    opened = {static_cast<Kind>(header[0]), header[1]};
    if (opened.kind == Kind::Unreadable) {
        out->unreadable_errno = static_cast<int>(opened.size);
        return 1;
    }
    // The copies are compared after the read; a run that cannot compare
    // them stops before reading.
    const bool compared = opened.kind == Kind::Regular && run.ranks > 1;
    if (compared && !mpi_agree(run, digest_unavailable(path), failure))
        return 0;
    std::string reason;
    uint64_t lines = 0;
    Span read;
    Stamp stamp;
    if (opened.kind == Kind::Regular) {
        if (run.rank != 0)
            reason = open_elsewhere(path, opened.size, &fd);
        stamp = stamp_of(fd.fd);
        if (reason.empty())
            reason = read_range(run, path, fd.fd, opened.size, out->limit, &out->list, &lines, &read);
    } else if (run.rank == 0) {
        if (!audit_read_moduli(fd.fd, out->limit, &out->list))
            out->unreadable_errno = errno;
        lines = out->list.lines.empty() ? 0 : out->list.lines.back();
    }
    if (!mpi_agree(run, reason, failure))
        return 0;
    if (compared) {
        reason = compare_copies(run, path, fd.fd, read);
        if (reason.empty() && !(stamp_of(fd.fd) == stamp))
            reason = std::string(path) + ": changed while it was read";
        if (!mpi_agree(run, reason, failure))
            return 0;
    }
    number_globally(run, lines, out);
    gather_errors(run, out);
    return 1;
}
