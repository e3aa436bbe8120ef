// The audit of one key about to be stored, and the plain text of a finding.
#include <string>
#include <vector>

#include "audit/audit.h"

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
    AuditChecker checker;
    std::vector<AuditFinding> findings;
    checker.check({key.n, key.e, key.d, key.p, key.q, true}, &findings);
    std::erase_if(findings, [](const AuditFinding& f) { return f.severity != AuditSeverity::Vulnerable; });
    return findings;
}
