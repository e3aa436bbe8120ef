// The progress line: every field in its place, the time left only once it
// means something, and never wider than a terminal of 80 columns.
#include "tool/audit/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

AuditProgressView search_view(BatchPhase phase, uint32_t group, uint32_t groups, double done)
{
    AuditProgressView view;
    view.stage = AuditStage::search;
    view.search = {phase, group, groups, done};
    view.done = done;
    return view;
}

TEST(AuditProgressLine, ShowsKeysStageShareAndTimes)
{
    struct Case {
        AuditProgressView view;
        double run, stage;
        const char* line;
    };
    AuditProgressView reading;
    reading.keys = 1200;
    AuditProgressView checking;
    checking.keys = 60000;
    checking.stage = AuditStage::checking;
    checking.done = 0.5;
    const Case cases[] = {
        {reading, 3.2, 3.2, "1200 keys, reading, 0:03"},
        {search_view(BatchPhase::ProductTree, 0, 1, 0.1), 1.5, 1.5, "0 keys, product tree: 10%, 0:01"},
        // One group is not named; several are, as n/N.
        {search_view(BatchPhase::RemainderTree, 1, 4, 0.24), 21, 20, "0 keys, remainder tree 2/4: 24%, 0:21, about 63 s left"},
        {search_view(BatchPhase::GroupProducts, 0, 4, 0.05), 125, 120, "0 keys, group products 1/4: 5%, 2:05, about 38 min left"},
        {search_view(BatchPhase::RemainderTree, 0, 1, 0.02), 4000, 3600, "0 keys, remainder tree: 2%, 1:06:40, about 49 h left"},
        {checking, 40, 10, "60000 keys, checking: 50%, 0:40, about 10 s left"},
        // Too soon, too little done, or done: no estimate.
        {checking, 40, 1.9, "60000 keys, checking: 50%, 0:40"},
        {search_view(BatchPhase::ProductTree, 0, 1, 0.009), 30, 30, "0 keys, product tree: 0%, 0:30"},
        {search_view(BatchPhase::RemainderTree, 0, 1, 1), 30, 30, "0 keys, remainder tree: 100%, 0:30"},
    };
    for (const Case& c : cases) {
        AuditProgressView view = c.view;
        view.run_seconds = c.run;
        view.stage_seconds = c.stage;
        EXPECT_EQ(audit_progress_line(view), c.line);
    }
}

TEST(AuditProgressLine, FitsOnALineWhateverTheFigures)
{
    AuditProgressView view = search_view(BatchPhase::RemainderTree, 63, 64, 0.999);
    view.keys = UINT64_MAX;
    view.run_seconds = 1e9;
    view.stage_seconds = 1e9;
    EXPECT_LE(audit_progress_line(view).size(), 79u);
    view.done = 0.011;
    EXPECT_LE(audit_progress_line(view).size(), 79u);
}

}  // namespace
