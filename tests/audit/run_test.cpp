// The whole-run driver: reported piece by piece, a run gives each key the
// findings a run holding them all gives.
#include "audit/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit_keys.h"

namespace {

using audit_test::Maker;

// A key's findings as one text: each finding and the keys it names.
std::string findings_text(const AuditedKey& key)
{
    std::string text;
    for (const AuditFinding& finding : key.findings) {
        text += audit_finding_text(finding);
        for (uint64_t other : finding.others)
            text += " " + std::to_string(other);
        text += " of " + std::to_string(finding.others_total) + "\n";
    }
    return text;
}

// Two and a half pieces of keys: a pair sharing a prime in the first and
// the last piece, copies of one modulus across all of them, and clean keys.
std::vector<AuditedKey> keys_across_pieces()
{
    Maker make(71);
    AuditNumber p, q, r, clean_p, clean_q;
    make.prime(p.v, 128);
    make.prime(q.v, 128);
    make.prime(r.v, 128);
    std::vector<AuditedKey> keys(2 * AUDIT_RUN_PIECE + AUDIT_RUN_PIECE / 2);
    for (size_t i = 0; i < keys.size(); ++i) {
        keys[i].line = i + 1;
        if (i == 3 || i == keys.size() - 2) {
            mpz_mul(keys[i].n.v, p.v, i == 3 ? q.v : r.v);
        } else if (i % 1000 == 7) {
            mpz_mul(keys[i].n.v, q.v, r.v);
        } else {
            make.prime(clean_p.v, 128);
            make.prime(clean_q.v, 128);
            mpz_mul(keys[i].n.v, clean_p.v, clean_q.v);
        }
        keys[i].e.emplace();
        mpz_set_ui(keys[i].e->v, 65537);
    }
    return keys;
}

TEST(AuditRun, PiecesCarryTheFindingsOfAWholeRunInOrder)
{
    std::vector<AuditedKey> whole = keys_across_pieces();
    std::vector<AuditedKey> pieces = keys_across_pieces();
    AuditRunOptions options;
    ASSERT_EQ(audit_run(whole, options), 1);
    std::vector<std::string> reported;
    options.report = [&](std::span<AuditedKey> piece) {
        EXPECT_LE(piece.size(), AUDIT_RUN_PIECE);
        EXPECT_EQ(piece.data(), pieces.data() + reported.size()) << "pieces out of order";
        for (const AuditedKey& key : piece)
            reported.push_back(findings_text(key));
    };
    ASSERT_EQ(audit_run(pieces, options), 1);
    ASSERT_EQ(reported.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(i));
        EXPECT_EQ(reported[i], findings_text(whole[i]));
        EXPECT_TRUE(pieces[i].findings.empty()) << "findings kept after their piece was reported";
    }
    // The shared pair across the first and last piece, the copies across all.
    EXPECT_NE(reported[3].find("sharedprimes"), std::string::npos) << reported[3];
    EXPECT_NE(reported[whole.size() - 2].find("sharedprimes"), std::string::npos);
    EXPECT_NE(reported[7].find("duplicate"), std::string::npos) << reported[7];
    EXPECT_NE(reported[whole.size() / 1000 * 1000 + 7].find("duplicate"), std::string::npos);
}

}  // namespace
