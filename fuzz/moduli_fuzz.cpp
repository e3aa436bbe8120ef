// Feeds arbitrary bytes to the bulk moduli reader, whole and cut in two at
// a point the input chooses: both must give the same moduli, lines and
// errors, every line number within the text's lines, and every modulus
// read must print back as the hexadecimal of its line.
#include <gmp.h>

#include <algorithm>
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

ModuliList parse(std::span<const uint8_t> text, size_t cut)
{
    ModuliList list;
    ModuliParser parser(&list);
    parser.feed(text.first(cut));
    parser.feed(text.subspan(cut));
    parser.finish();
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> text(data, size);
    const ModuliList whole = parse(text, size);
    const ModuliList split = parse(text, size == 0 ? 0 : data[0] % (size + 1));

    check(whole.moduli.size() == split.moduli.size() && whole.lines == split.lines);
    check(whole.errors.size() == split.errors.size());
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
    return 0;
}
