// The progress line of an audit on standard error, for a person watching
// a terminal (nothing at all when standard error is not one): the keys
// read, the stage and its share done, the time the run has taken and,
// once an estimate means something, the time left. It appears once the
// run has taken a second, stays on one line under 80 columns, is redrawn
// twice a second while the search or the checks run (so it moves even
// while one multiplication takes several seconds), and is cleared before
// any finding is printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audit/batch_gcd.h"

class WorkerTicker;

enum class AuditStage : uint8_t { reading, search, checking };

// What one drawing of the line shows.
struct AuditProgressView {
    uint64_t keys = 0;
    AuditStage stage = AuditStage::reading;
    BatchProgress search{};   // the search's phase and groups (stage search)
    double done = 0;          // the stage's fraction done, 0 to 1
    double run_seconds = 0;   // since the run began
    double stage_seconds = 0; // since the stage began
};

// The line for view, without the carriage return; at most 79 columns.
std::string audit_progress_line(const AuditProgressView& view);

class AuditProgress {
public:
    // The run's clock starts here. Shows nothing unless shown is true and
    // standard error is a terminal.
    explicit AuditProgress(bool shown = true);
    // Clears the line.
    ~AuditProgress();
    AuditProgress(const AuditProgress&) = delete;
    AuditProgress& operator=(const AuditProgress&) = delete;

    // The updates; each shows the line again after a clear().
    void read(uint64_t keys);
    void search(const BatchProgress& at);
    void check(double done);

    // The same as callbacks of the audit (BatchGcdOptions::progress,
    // AuditRunOptions::check_progress), context an AuditProgress: a run
    // over ranks hands the slowest rank's progress to on_search.
    static void on_search(void* context, const BatchProgress& at);
    static void on_check(void* context, double done);

    // Whether anything is shown at all: standard error is a terminal.
    bool shown() const { return on_terminal_; }

    // Clears the line, before findings or a message are printed to the
    // same terminal; it stays away until the next update.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    void enter(AuditStage stage);         // under lock_
    void draw(Clock::time_point now);     // under lock_
    void tick();

    bool on_terminal_;
    std::mutex lock_;
    Clock::time_point start_;
    Clock::time_point stage_start_;
    AuditProgressView view_;
    bool hidden_ = false;
    std::string shown_;  // the line on the terminal now, empty when none
    std::unique_ptr<WorkerTicker> ticker_;
};
