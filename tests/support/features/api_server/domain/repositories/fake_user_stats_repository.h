#pragma once
// The statistics a test sets, answered for every user.
#include "features/api_server/domain/repositories/i_user_stats_repository.h"

namespace orvane::test {

class FakeUserStatsRepository : public api::IUserStatsRepository {
public:
    api::UserStats stats;
    boost::asio::awaitable<api::UserStats> getUserStats(std::string) override { co_return stats; }
};

} // namespace orvane::test
