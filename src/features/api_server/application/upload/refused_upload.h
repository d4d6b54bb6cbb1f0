#pragma once
// The body sink of an upload that fails whatever its body holds (no multipart form, or its user folder,
// its patient or a staging place is missing when its header arrives): the server drops the body as it
// arrives, holding none of it, or answers a client that waits for "100 Continue" at once; the handler
// then answers the failure kept here, as it would had the upload been stored.
#include "core/http/body_sink.h"

#include <exception>

namespace orvane::api {

class RefusedUpload : public http::BodySink {
public:
    explicit RefusedUpload(std::exception_ptr failure) : failure_(std::move(failure)) {}

    boost::asio::awaitable<void> write(std::string_view bytes) override;
    boost::asio::awaitable<void> finish() override;
    bool discards() const override { return true; }

    // Throws the failure the upload met.
    [[noreturn]] void rethrow() const { std::rethrow_exception(failure_); }

private:
    std::exception_ptr failure_;
};

} // namespace orvane::api
