// What the lists of known-compromised keys cost a run; bench/blocklist_bench.sh
// runs it in fresh processes and takes medians.
//
//   blocklist_driver load FORM DIR     FORM: packed (the shipped records in
//                                      DIR), text (the collections' *.txt in
//                                      DIR, read as a user's text lists),
//                                      digest (libcrypto opened, no list),
//                                      records (DIR is a user's file of
//                                      records, its order checked)
//   blocklist_driver lookup DIR COUNT  per-key costs over COUNT fresh
//                                      2048-bit moduli, the packed lists of DIR
//
// load prints: microseconds from before the lists are added to after one
// key was looked up, and the resident memory that added (KiB).
// lookup prints: ns per key of the digest alone, of the search alone (the
// digest taken), and of both (Blocklist::find), and the keys found.
#include <gmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "audit/blocklist.h"

namespace {

double now_us()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Resident pages now, in KiB (second field of /proc/self/statm).
long resident_kib()
{
    std::FILE* const statm = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (statm == nullptr || std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    if (statm != nullptr)
        std::fclose(statm);
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<AuditNumber> moduli(size_t count, unsigned long seed)
{
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, seed);
    std::vector<AuditNumber> out(count);
    for (AuditNumber& n : out) {
        mpz_urandomb(n.v, state, 2048);
        mpz_setbit(n.v, 2047);
        mpz_setbit(n.v, 0);
    }
    gmp_randclear(state);
    return out;
}

int add(Blocklist* lists, const std::string& form, const std::string& dir)
{
    BlocklistError error;
    int ok = 1;
    if (form == "packed") {
        ok = lists->add_shipped(std::vector<std::string>{dir}, &error);
    } else if (form == "text") {
        for (const char* name : {"rfc-examples", "firmware", "packages", "web-pages", "git-repositories"})
            ok = ok && lists->add_text((dir + "/" + name + ".txt").c_str(), "", &error);
    } else if (form == "records") {
        ok = lists->add_records(dir.c_str(), nullptr, &error);
    } else if (form == "digest") {
        ok = lists->add_moduli({}, "none", "none", &error);
    } else {
        error = {form, "no such form"};
        ok = 0;
    }
    if (!ok)
        std::fprintf(stderr, "%s\n", blocklist_error_text(error).c_str());
    return ok;
}

int load(const std::string& form, const std::string& dir)
{
    const std::vector<AuditNumber> key = moduli(1, 1);
    const long before_kib = resident_kib();
    const double start = now_us();
    Blocklist lists;
    if (!add(&lists, form, dir))
        return 1;
    const bool listed = lists.find(key[0].v).listed();
    const double took = now_us() - start;
    std::printf("%.1f %ld%s\n", took, resident_kib() - before_kib, listed ? " listed?" : "");
    return 0;
}

int lookup(const std::string& dir, size_t count)
{
    const std::vector<AuditNumber> keys = moduli(count, 2);
    Blocklist lists;
    if (!add(&lists, "packed", dir))
        return 1;
    std::vector<uint8_t> digests(count * BLOCKLIST_SHA256_SIZE);
    double start = now_us();
    for (size_t i = 0; i < count; ++i)
        lists.digest(keys[i].v, std::span<uint8_t, 32>(digests.data() + i * 32, 32));
    const double digest_ns = (now_us() - start) * 1e3 / static_cast<double>(count);
    size_t found = 0;
    start = now_us();
    for (size_t i = 0; i < count; ++i)
        found += lists.find_digest(std::span<const uint8_t, 32>(digests.data() + i * 32, 32)).listed();
    const double search_ns = (now_us() - start) * 1e3 / static_cast<double>(count);
    start = now_us();
    for (size_t i = 0; i < count; ++i)
        found += lists.find(keys[i].v).listed();
    const double both_ns = (now_us() - start) * 1e3 / static_cast<double>(count);
    std::printf("%.0f %.0f %.0f %zu\n", digest_ns, search_ns, both_ns, found);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "load") == 0)
        return load(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "lookup") == 0)
        return lookup(argv[2], std::strtoul(argv[3], nullptr, 10));
    std::fprintf(stderr, "usage: %s load packed|text|records|digest DIR | lookup DIR COUNT\n", argv[0]);
    return 2;
}
