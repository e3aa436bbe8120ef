// Feeds arbitrary bytes to the bulk moduli reader, whole and cut in two at
// a point the input chooses: both must give the same moduli, lines and
// errors, every line number within the text's lines, no more error reports
// kept than the cap and every bad line counted, and every modulus read
// within the size allowed. The same bytes through a pipe, read within a
// limit the input chooses, must give what the text up to that limit gives,
// or, when the moduli take more memory than the limit, the first of them.
#include <gmp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "audit/moduli_reader.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

ModuliList parse(std::span<const uint8_t> text, size_t cut, bool finish = true)
{
    ModuliList list;
    ModuliParser parser(&list);
    parser.feed(text.first(cut));
    parser.feed(text.subspan(cut));
    if (finish)
        parser.finish();
    return list;
}

bool same(const ModuliList& a, const ModuliList& b)
{
    bool equal = a.moduli.size() == b.moduli.size() && a.lines == b.lines && a.errors.size() == b.errors.size() &&
                 a.errors_total == b.errors_total;
    for (size_t i = 0; equal && i < a.moduli.size(); ++i)
        equal = mpz_cmp(a.moduli[i].v, b.moduli[i].v) == 0;
    for (size_t i = 0; equal && i < a.errors.size(); ++i)
        equal = a.errors[i].line == b.errors[i].line && a.errors[i].reason == b.errors[i].reason;
    return equal;
}

// The moduli and errors of a read cut short: the first ones of the whole.
bool prefix_of(const ModuliList& part, const ModuliList& whole)
{
    bool prefix = part.moduli.size() <= whole.moduli.size() && part.errors.size() <= whole.errors.size();
    for (size_t i = 0; prefix && i < part.moduli.size(); ++i)
        prefix = part.lines[i] == whole.lines[i] && mpz_cmp(part.moduli[i].v, whole.moduli[i].v) == 0;
    for (size_t i = 0; prefix && i < part.errors.size(); ++i)
        prefix = part.errors[i].line == whole.errors[i].line;
    return prefix;
}

// The text through a pipe (small enough to fit in it at once), read within
// a limit: to the end when the limit allows; else, when the text is longer,
// the text up to the limit with its last, cut line dropped, or, when its
// moduli take more memory than the limit (as the reader counts it while
// reading), the first of them.
void check_limit(std::span<const uint8_t> text, const ModuliList& whole)
{
    if (text.size() < 2 || text.size() > 32768)
        return;
    const uint64_t limit = (text[1] * 131u + text[0]) % (text.size() + 2);
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    check(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    ModuliList list;
    errno = 0;
    const int read = audit_read_moduli(fds[0], limit, &list);
    const int error = errno;
    ::close(fds[0]);
    if (read == 1) {
        check(limit >= text.size() && moduli_reading_bytes(whole) <= limit && same(list, whole));
        return;
    }
    check(error == EFBIG || error == ENOMEM);
    if (error == EFBIG)
        check(limit < text.size() && same(list, parse(text.first(limit), 0, false)));
    else
        check(moduli_reading_bytes(list) > limit && prefix_of(list, whole));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> text(data, size);
    const ModuliList whole = parse(text, size);
    const ModuliList split = parse(text, size == 0 ? 0 : data[0] % (size + 1));

    check(whole.moduli.size() == split.moduli.size() && whole.lines == split.lines);
    check(whole.errors.size() == split.errors.size() && whole.errors_total == split.errors_total);
    check(whole.errors.size() <= MODULI_MAX_ERRORS && whole.errors.size() <= whole.errors_total);
    check(whole.errors_total <= static_cast<uint64_t>(std::count(data, data + size, '\n')) + 1);
    for (size_t i = 0; i < whole.errors.size(); ++i)
        check(whole.errors[i].line == split.errors[i].line && whole.errors[i].reason == split.errors[i].reason);
    const uint64_t lines = static_cast<uint64_t>(std::count(data, data + size, '\n')) + 1;
    for (size_t i = 0; i < whole.moduli.size(); ++i) {
        check(mpz_cmp(whole.moduli[i].v, split.moduli[i].v) == 0);
        check(whole.lines[i] >= 1 && whole.lines[i] <= lines);
        check(mpz_sgn(whole.moduli[i].v) >= 0 && mpz_sizeinbase(whole.moduli[i].v, 16) <= MODULI_MAX_DIGITS);
    }
    for (const ModuliLineError& e : whole.errors)
        check(e.line >= 1 && e.line <= lines);
    check_limit(text, whole);
    return 0;
}
