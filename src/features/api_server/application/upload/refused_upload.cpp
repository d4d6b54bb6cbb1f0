/*
 * Both sink steps do nothing: bytes handed to write are dropped unread.
 */
#include "features/api_server/application/upload/refused_upload.h"

namespace orvane::api {

boost::asio::awaitable<void> RefusedUpload::write(std::string_view) {
    co_return;
}

boost::asio::awaitable<void> RefusedUpload::finish() {
    co_return;
}

} // namespace orvane::api
