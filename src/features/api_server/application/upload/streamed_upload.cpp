/*
 * Stages the file part of a multipart upload in a temporary file while the body streams in. Each
 * chunk from write feeds parser_, which calls partBegins, partBytes and partEnds back on this
 * object. File bytes gather in gathered_, and the first StagedMedia::kHeadSize of them also go
 * into head_. Gathered bytes go to disk on the disk executor once kWriteSize is reached, and once
 * more in finish. The first failure is kept and later bytes are dropped; takeStaged, called after
 * finish, rethrows it or hands over the file and its head.
 */
#include "features/api_server/application/upload/streamed_upload.h"

#include "core/async/offload.h"

#include <utility>

namespace orvane::api {

StreamedUpload::StreamedUpload(std::string boundary, std::filesystem::path stagingFolder,
                               boost::asio::any_io_executor diskExecutor)
    : parser_(boundary, *this), stagingFolder_(std::move(stagingFolder)),
      diskExecutor_(std::move(diskExecutor)) {}

boost::asio::awaitable<void> StreamedUpload::write(std::string_view bytes) {
    if (failure_) {
        co_return; // the rest of a failed form is read and dropped
    }
    try {
        parser_.feed(bytes);
    } catch (...) {
        failure_ = std::current_exception();
        co_return;
    }
    // gathered_ can pass kWriteSize by up to one chunk before it is flushed.
    if (gathered_.size() >= kWriteSize) {
        co_await _flush();
    }
}

boost::asio::awaitable<void> StreamedUpload::finish() {
    if (!failure_) {
        try {
            parser_.finish();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    if (!failure_ && sawFile_) {
        co_await _flush();
    }
    finished_ = true;
}

boost::asio::awaitable<void> StreamedUpload::_flush() {
    try {
        // Captured by reference: this frame outlives the work it waits for, and nothing else touches
        // these members until it is done (the server hands over no bytes meanwhile).
        co_await core::offload(diskExecutor_, [this] {
            if (!file_) {
                file_ = core::TemporaryFile::create(stagingFolder_);
            } else if (restart_) {
                file_->clear();
            }
            restart_ = false;
            file_->append(gathered_);
        });
        gathered_.clear();
    } catch (...) {
        failure_ = std::current_exception();
        gathered_.clear();
        // After a failure nothing more is gathered, so the buffer's memory is given back at once.
        gathered_.shrink_to_fit();
    }
}

void StreamedUpload::partBegins(const http::MultipartPart& headers) {
    auto disposition = headers.header("content-disposition");
    inFilePart_ = disposition && disposition->find("filename=") != std::string::npos;
    if (!inFilePart_) {
        return;
    }
    sawFile_ = true;
    contentType_ = headers.header("content-type");
    if (auto name = http::MultipartUpload::fileNameIn(*disposition)) {
        fileName_ = std::string(*name);
    }
    gathered_.clear();
    head_.clear();
    // A later file part sets restart_, so the next flush empties the file first; only the last
    // file part is kept.
    restart_ = true;
}

void StreamedUpload::partBytes(std::string_view bytes) {
    if (!inFilePart_) {
        return;
    }
    if (head_.size() < StagedMedia::kHeadSize) {
        head_.append(bytes.substr(0, StagedMedia::kHeadSize - head_.size()));
    }
    gathered_.append(bytes);
}

void StreamedUpload::partEnds() {
    inFilePart_ = false;
}

std::optional<StagedMedia> StreamedUpload::takeStaged() {
    // The file is taken out before any throw, so afterwards the object holds no file whatever the
    // outcome.
    auto file = std::exchange(file_, std::nullopt);
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    if (!finished_) {
        throw http::MultipartFormatError("Multipart body not received whole");
    }
    if (!sawFile_ || !file) {
        return std::nullopt;
    }
    return StagedMedia{std::move(*file), std::move(head_)};
}

} // namespace orvane::api
