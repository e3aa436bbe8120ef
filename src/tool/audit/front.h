// The audit's front end, one for morvik -a and for the audit spread over
// MPI ranks: the lists of known-compromised keys loaded, the inputs read,
// the run planned and made, each key reported as it comes, then the
// status bits and the summary. Each program supplies only how it loads,
// reads and runs (in one process, or over ranks); everything said and the
// status come from here, so both programs say the same.
#pragma once

#include <cstdint>
#include <functional>

#include "audit/blocklist.h"
#include "tool/audit/inputs.h"
#include "tool/audit/progress.h"
#include "tool/audit/report.h"
#include "tool/cli/invocation.h"

// What reading gave.
struct AuditFrontRead {
    // The inputs as the report names them (where the report is made; null
    // on the processes that say nothing).
    const AuditInputs* inputs = nullptr;
    uint64_t keys = 0;    // the keys of the whole run
    int status = 0;       // the status bits of reading
    bool failed = false;  // a fault ended the run, said already
};

// How the run ended.
enum class AuditRunEnd : uint8_t {
    done,
    shared_failed,  // the shared primes could not be looked for (shared_errno); the rest was checked
    failed,         // nothing was reported: refused or a fault, said already
};

struct AuditRunOutcome {
    AuditRunEnd end = AuditRunEnd::done;
    int shared_errno = 0;
};

// What the steps share with the front end: how the keys are shown and
// the progress line.
class AuditFront {
public:
    // speaks: this process makes the report (every process but the ranks
    // other than 0 of a run over MPI).
    AuditFront(const Invocation& invocation, bool speaks);

    const AuditReportMode& mode() const { return mode_; }
    AuditProgress& progress() { return progress_; }
    const AuditTally& tally() const { return tally_; }

    // Prints one key's findings as the mode asks, the progress line
    // cleared first, and counts it.
    void report(const AuditReportedKey& key, const KeyName& name_of);

private:
    AuditReportMode mode_;
    AuditProgress progress_;
    AuditTally tally_;
};

struct AuditFrontSteps {
    // Loads the lists of known-compromised keys: 1, or 0 after the message.
    std::function<int(Blocklist* blocklist)> load_blocklists;
    std::function<AuditFrontRead(AuditFront& front)> read;
    // Plans and runs the checks, reporting each key through front.report.
    std::function<AuditRunOutcome(AuditFront& front, const Blocklist& blocklist)> run;
};

// The memory the run may take: --max-memory when given, else
// default_memory. 1 with *max_memory set; 0 when the size given is not
// one (said when speaks).
int audit_front_max_memory(const Invocation& invocation, uint64_t default_memory, bool speaks,
                           uint64_t* max_memory);

// The whole audit: returns the status bits to end with (0 on the
// processes that do not speak, when nothing failed).
int audit_front(const Invocation& invocation, bool speaks, const AuditFrontSteps& steps);
