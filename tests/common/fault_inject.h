// Failures on demand from the system calls that write files, for the tests
// of the savers: the test programs that include fault_inject.cpp are linked
// with --wrap for each call below, so that every call the code under test
// makes (and the test's own) goes through a wrapper here. With no fault set
// the wrappers only pass the call on. A test records the sequence of calls
// one save makes, then makes the N-th call of that sequence fail with an
// error or raise a signal, for every N.
#pragma once

#include <string>
#include <vector>

enum class FaultCall { open, openat, write, fsync, fchmod, close, renameat, renameat2, linkat, flock, unlinkat };

const char* fault_call_name(FaultCall call);

// What happens at the faulty call.
struct Fault {
    size_t index;    // which call of the sequence, counting from 0
    int error = 0;   // when not 0: the call fails with this errno and does nothing
    int signo = 0;   // when not 0: this signal is raised, then the call is made
};

// Starts recording the calls from now on, forgetting earlier ones.
void fault_record();

// The calls made since fault_record or fault_inject, in order.
std::vector<FaultCall> fault_recorded();

// Records as fault_record does, and applies fault to the call it names.
void fault_inject(const Fault& fault);

// Stops recording and injecting.
void fault_stop();

// While set, every open of an unnamed file (O_TMPFILE) fails with
// EOPNOTSUPP, as on a file system that has none; it is not recorded. Off
// again at fault_stop.
void fault_no_unnamed_files();

// An errno that the call may fail with in real life, for the tables.
int fault_typical_error(FaultCall call);

// Stops recording and injecting at scope exit.
class FaultScope {
public:
    FaultScope() = default;
    ~FaultScope() { fault_stop(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};
