// see findings.h
#include "tool/output/findings.h"

#include <gmp.h>

#include <algorithm>
#include <vector>

#include "tool/output/json.h"

namespace {

std::string hex_of(mpz_srcptr value)
{
    std::string text(mpz_sizeinbase(value, 16) + 1, '\0');
    mpz_get_str(text.data(), 16, value);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

const char* severity_name(AuditSeverity severity)
{
    return severity == AuditSeverity::Vulnerable ? "vulnerable" : "warning";
}

}  // namespace

std::string finding_text(const AuditFinding& finding, const KeyName& name_of, bool show_factors)
{
    std::string text = audit_finding_text(finding);
    if (!finding.others.empty()) {
        // A line a person reads: a few of the others, then how many more.
        const size_t named = std::min<size_t>(finding.others.size(), FINDING_OTHERS_SHOWN);
        text += " (";
        for (size_t i = 0; i < named; ++i)
            text += (i == 0 ? "" : ", ") + name_of(finding.others[i]);
        const uint64_t rest = std::max<uint64_t>(finding.others_total, finding.others.size()) - named;
        if (rest > 0)
            text += " and " + std::to_string(rest) + (rest == 1 ? " other" : " others");
        text += ")";
    }
    if (show_factors && !finding.factors.empty()) {
        text += "; factors";
        for (size_t i = 0; i < finding.factors.size(); ++i)
            text += (i == 0 ? " " : ", ") + hex_of(finding.factors[i].v);
    }
    return text;
}

std::string finding_json(const AuditFinding& finding, const KeyName& name_of, bool show_factors)
{
    std::string json = "{\"check\":" + json_string(finding.check) + ",\"subtest\":" + json_string(finding.subtest) +
                       ",\"severity\":\"" + severity_name(finding.severity) + "\",\"detail\":" +
                       json_string(finding.detail) + ",\"others\":[";
    std::string bytes;
    bool any_bytes = false;
    for (size_t i = 0; i < finding.others.size(); ++i) {
        const std::string name = name_of(finding.others[i]);
        json += (i == 0 ? "" : ",") + json_string(name);
        bytes += (i == 0 ? "" : ",") + json_bytes_or_null(name);
        any_bytes = any_bytes || !json_valid_utf8(name);
    }
    json += "]";
    // Only when some name needs it, as file_bytes beside file.
    if (any_bytes)
        json += ",\"others_bytes\":[" + bytes + "]";
    json += ",\"others_total\":" + std::to_string(finding.others_total);
    if (!finding.list.empty())
        json += "," + json_text_members("list", finding.list);
    if (show_factors) {
        json += ",\"factors\":[";
        for (size_t i = 0; i < finding.factors.size(); ++i)
            json += (i == 0 ? "\"" : ",\"") + hex_of(finding.factors[i].v) + "\"";
        json += "]";
    }
    return json + "}";
}
