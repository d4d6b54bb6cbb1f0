#pragma once
// Per-user counts of patients and photographs.
#include "features/api_server/domain/entities/entities.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace orvane::api {

class IUserStatsRepository {
public:
    virtual ~IUserStatsRepository() = default;
    virtual boost::asio::awaitable<UserStats> getUserStats(std::string userId) = 0;
};

} // namespace orvane::api
