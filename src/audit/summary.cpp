// The audit of one key about to be stored, and the plain text of a finding.
#include <memory>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/blocklist.h"

std::string audit_finding_text(const AuditFinding& finding)
{
    std::string text(finding.check);
    if (!finding.subtest.empty())
        text += "/" + std::string(finding.subtest);
    text += finding.severity == AuditSeverity::Vulnerable ? " vulnerable: " : " warning: ";
    return text + finding.detail;
}

std::vector<AuditFinding> audit_key_to_store(const RSAPrivateKey& key)
{
    // The shipped lists, looked for anew: a key is stored once a run. Not
    // found, the key is checked without them: a key just made cannot be in
    // them, and -a warns of lists that are missing.
    auto shipped = std::make_shared<Blocklist>();
    BlocklistError error;
    const bool listed = shipped->add_shipped(blocklist_shipped_directories(), &error) == 1;
    AuditChecker checker(listed ? shipped.get() : nullptr);
    std::vector<AuditFinding> findings;
    checker.check({key.n, key.e, key.d, key.p, key.q, true}, &findings);
    std::erase_if(findings, [](const AuditFinding& f) { return f.severity != AuditSeverity::Vulnerable; });
    // A blocklist finding names its collection out of the lists, which
    // must then last as long as it does.
    for (AuditFinding& finding : findings) {
        if (!finding.list.empty())
            finding.keeps = shipped;
    }
    return findings;
}
