#include "core/platform/open_file_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Puts the soft limit back as it was when the test ends.
class SoftLimitRestorer {
public:
    SoftLimitRestorer() { getrlimit(RLIMIT_NOFILE, &saved_); }
    ~SoftLimitRestorer() { setrlimit(RLIMIT_NOFILE, &saved_); }
    const rlimit& saved() const { return saved_; }

private:
    rlimit saved_{};
};

} // namespace

TEST(OpenFileLimitTest, RaisesTheSoftLimitToTheHardLimit) {
    SoftLimitRestorer restorer;
    const rlimit original = restorer.saved();
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 256) {
        GTEST_SKIP() << "hard limit too low to lower the soft one below it";
    }
    rlimit lowered = original;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ASSERT_EQ(core::openFileLimit(), 256u);

    const std::uint64_t raised = core::raiseOpenFileLimit();
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_EQ(raised, original.rlim_max == RLIM_INFINITY ? UINT64_MAX : original.rlim_max);
}

TEST(OpenFileLimitTest, ConnectionLimitKeepsAReserveForFilesAndStaysWithinItsBounds) {
    struct Case {
        std::uint64_t openFiles;
        std::size_t expected;
    };
    const Case cases[] = {
        {1024, 896},         // the usual soft limit: a reserve of 128 descriptors
        {65536, 16384},      // capped
        {UINT64_MAX, 16384}, // no limit at all
        {200, 100},          // too few for the full reserve: half of them
        {20, 16},            // never fewer than a handful
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::connectionLimitFor(c.openFiles), c.expected) << c.openFiles;
        EXPECT_LT(core::connectionLimitFor(c.openFiles), std::max<std::uint64_t>(c.openFiles, 17u));
    }
}
