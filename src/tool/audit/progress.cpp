// see progress.h
#include "tool/audit/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "support/worker_pool.h"

namespace {

constexpr size_t LINE_MAX_COLUMNS = 79;

// How often the line is redrawn while the search or the checks run: at
// twice the pace of its clock, so the seconds shown never stand still.
constexpr std::chrono::milliseconds REDRAW_PERIOD{500};

// An estimate of the time left means something once the stage has run
// this long and done this share.
constexpr double ESTIMATE_AFTER_SECONDS = 2;
constexpr double ESTIMATE_AFTER_DONE = 0.01;

// "0:07", "12:34", "3:02:01"
std::string clock_text(double seconds)
{
    const auto total = static_cast<unsigned long long>(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    return text;
}

// "about 40 s left", "about 12 min left", "about 3 h left"
std::string left_text(double seconds)
{
    const auto round = [](double v) { return static_cast<unsigned long long>(v + 0.5); };
    std::string amount;
    // Never "0 s": the stage is not done yet.
    if (seconds < 100)
        amount = std::to_string(std::max(1ULL, round(seconds))) + " s";
    else if (seconds < 100 * 60)
        amount = std::to_string(round(seconds / 60)) + " min";
    else
        amount = std::to_string(round(seconds / 3600)) + " h";
    return "about " + amount + " left";
}

std::string stage_text(const AuditProgressView& view)
{
    static constexpr const char* PHASES[] = {"product tree", "group products", "remainder tree"};
    const auto percent = static_cast<unsigned>(view.done * 100);
    switch (view.stage) {
    case AuditStage::reading:
        return "reading";
    case AuditStage::checking:
        return "checking: " + std::to_string(percent) + "%";
    case AuditStage::search:
        break;
    }
    std::string text = PHASES[static_cast<size_t>(view.search.phase) % 3];
    if (view.search.groups > 1)
        text += " " + std::to_string(view.search.group + 1) + "/" + std::to_string(view.search.groups);
    return text + ": " + std::to_string(percent) + "%";
}

}  // namespace

std::string audit_progress_line(const AuditProgressView& view)
{
    std::string line = std::to_string(view.keys) + " keys, " + stage_text(view) + ", " + clock_text(view.run_seconds);
    if (view.stage != AuditStage::reading && view.stage_seconds >= ESTIMATE_AFTER_SECONDS &&
        view.done >= ESTIMATE_AFTER_DONE && view.done < 1)
        line += ", " + left_text(view.stage_seconds * (1 - view.done) / view.done);
    if (line.size() > LINE_MAX_COLUMNS)
        line.resize(LINE_MAX_COLUMNS);
    return line;
}

AuditProgress::AuditProgress(bool shown)
    : on_terminal_(shown && ::isatty(STDERR_FILENO) == 1), start_(Clock::now()), stage_start_(start_)
{
    if (on_terminal_)
        ticker_ = std::make_unique<WorkerTicker>(REDRAW_PERIOD, [this] { tick(); });
}

AuditProgress::~AuditProgress()
{
    // The ticker first: no redraw after the line is cleared.
    ticker_.reset();
    clear();
}

void AuditProgress::enter(AuditStage stage)
{
    if (view_.stage != stage) {
        view_.stage = stage;
        stage_start_ = Clock::now();
    }
    hidden_ = false;
}

void AuditProgress::read(uint64_t keys)
{
    const std::lock_guard<std::mutex> held(lock_);
    enter(AuditStage::reading);
    view_.keys = keys;
    // While reading, the line is drawn here alone: what the inputs say of
    // themselves comes between the updates.
    draw(Clock::now());
}

void AuditProgress::search(const BatchProgress& at)
{
    const std::lock_guard<std::mutex> held(lock_);
    enter(AuditStage::search);
    view_.search = at;
    view_.done = at.done;
    if (ticker_ == nullptr || !ticker_->running())
        draw(Clock::now());
}

void AuditProgress::check(double done)
{
    const std::lock_guard<std::mutex> held(lock_);
    enter(AuditStage::checking);
    view_.done = done;
    if (ticker_ == nullptr || !ticker_->running())
        draw(Clock::now());
}

void AuditProgress::on_search(void* context, const BatchProgress& at)
{
    static_cast<AuditProgress*>(context)->search(at);
}

void AuditProgress::on_check(void* context, double done)
{
    static_cast<AuditProgress*>(context)->check(done);
}

void AuditProgress::tick()
{
    const std::lock_guard<std::mutex> held(lock_);
    if (view_.stage != AuditStage::reading)
        draw(Clock::now());
}

void AuditProgress::draw(Clock::time_point now)
{
    using Seconds = std::chrono::duration<double>;
    if (!on_terminal_ || hidden_ || now - start_ < std::chrono::seconds(1))
        return;
    view_.run_seconds = Seconds(now - start_).count();
    view_.stage_seconds = Seconds(now - stage_start_).count();
    const std::string line = audit_progress_line(view_);
    if (line == shown_)
        return;
    // Spaces over what a longer line before left.
    const int padding = shown_.size() > line.size() ? static_cast<int>(shown_.size() - line.size()) : 0;
    std::fprintf(stderr, "\r%s%*s", line.c_str(), padding, "");
    std::fflush(stderr);
    shown_ = line;
}

void AuditProgress::clear()
{
    const std::lock_guard<std::mutex> held(lock_);
    hidden_ = true;
    if (shown_.empty())
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_.size()), "");
    std::fflush(stderr);
    shown_.clear();
}
