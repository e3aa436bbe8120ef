// What every record reader's fuzzer checks of each entry: a key has both
// its numbers, a damaged or revoked entry says why, and nothing else has a
// problem.
#pragma once

#include <cstdlib>

#include "keyfile/record.h"

inline void check_record(const RecordKey& found)
{
    const bool has_problem = found.problem != nullptr;
    switch (found.kind) {
    case RecordKind::rsa:
        if (found.n.empty() || found.e.empty() || has_problem)
            std::abort();
        if (found.has_private && (found.d.bytes.empty() || found.p.bytes.empty() || found.q.bytes.empty()))
            std::abort();
        return;
    case RecordKind::rsa_der:
        if (found.der.empty() || has_problem)
            std::abort();
        return;
    case RecordKind::other_algorithm:
        if (has_problem)
            std::abort();
        return;
    case RecordKind::revoked:
    case RecordKind::damaged:
        if (!has_problem)
            std::abort();
        return;
    }
    std::abort();
}
