// Standard output sent elsewhere for a while: the lower layers print their
// progress and self-test messages there, which a quiet run drops and a
// command that keeps standard output for data moves to standard error.
#pragma once

#include <cstdint>

enum class OutputTarget : uint8_t {
    unchanged,        // nothing is redirected
    standard_error,
    nowhere,          // /dev/null
};

// While it lives, what is written to standard output goes to target;
// stdio's buffer is flushed on both ends so nothing crosses over.
class RedirectedOutput {
public:
    explicit RedirectedOutput(OutputTarget target);
    ~RedirectedOutput();
    RedirectedOutput(const RedirectedOutput&) = delete;
    RedirectedOutput& operator=(const RedirectedOutput&) = delete;

private:
    int saved_ = -1;  // the real standard output while redirected
};
