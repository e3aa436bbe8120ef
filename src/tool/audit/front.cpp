// see front.h
#include "tool/audit/front.h"

#include <cstdio>
#include <cstring>

#include "tool/terminal/ask.h"

AuditFront::AuditFront(const Invocation& invocation, bool speaks)
    : mode_{invocation.json, invocation.warnings || invocation.all, invocation.all, invocation.show_factors},
      progress_(speaks)
{
}

void AuditFront::report(const AuditReportedKey& key, const KeyName& name_of)
{
    progress_.clear();
    audit_report_key(key, mode_, name_of, &tally_);
}

int audit_front_max_memory(const Invocation& invocation, uint64_t default_memory, bool speaks,
                           uint64_t* max_memory)
{
    *max_memory = default_memory;
    if (invocation.max_memory == nullptr || audit_parse_memory_size(invocation.max_memory, max_memory))
        return 1;
    if (speaks)
        std::fprintf(stderr, MSG_AUDIT_BAD_MAX_MEMORY, terminal_text(invocation.max_memory).c_str());
    return 0;
}

int audit_front(const Invocation& invocation, bool speaks, const AuditFrontSteps& steps)
{
    // Before any key is read, so that a list that cannot be read ends the
    // run with nothing checked; it outlives the report, whose findings
    // point into it.
    Blocklist blocklist;
    if (!steps.load_blocklists(&blocklist))
        return AUDIT_STATUS_ERROR;
    AuditFront front(invocation, speaks);
    const AuditFrontRead read = steps.read(front);
    // The messages from here on begin on a line of their own.
    front.progress().clear();
    int status = read.status;
    if (read.failed)
        return status | AUDIT_STATUS_ERROR;
    if (speaks)
        status |= audit_say_if_no_keys(*read.inputs, read.keys);
    const AuditRunOutcome outcome = steps.run(front, blocklist);
    front.progress().clear();
    if (outcome.end == AuditRunEnd::failed)
        return status | AUDIT_STATUS_ERROR;
    if (!speaks)
        return 0;
    if (outcome.end == AuditRunEnd::shared_failed) {
        std::fprintf(stderr, MSG_AUDIT_SHARED_FAILED, std::strerror(outcome.shared_errno));
        status |= AUDIT_STATUS_ERROR;
    }
    if (front.tally().vulnerable > 0)
        status |= AUDIT_STATUS_VULNERABLE;
    // The findings before the summary, where both streams go to one file.
    std::fflush(stdout);
    audit_summarize(front.tally(), *read.inputs, invocation.json, invocation.quiet);
    return status;
}
