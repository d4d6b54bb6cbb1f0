#pragma once
// The body sink of the upload endpoints: reads the multipart form as it arrives and writes the bytes
// of its file part straight to a temporary file in the staging folder (on the disk executor, never
// the app loop), so that a photograph of hundreds of megabytes is never held in memory and storing it
// is a rename. What it takes from the form follows MultipartUpload: the last file part wins.
#include "core/http/body_sink.h"
#include "core/http/multipart_stream_parser.h"
#include "features/api_server/domain/entities/staged_media.h"

#include <boost/asio/any_io_executor.hpp>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::api {

class StreamedUpload : public http::BodySink, private http::MultipartStreamParser::Listener {
public:
    // Bytes gathered in memory before they are written out.
    static constexpr std::size_t kWriteSize = 1024 * 1024;

    StreamedUpload(std::string boundary, std::filesystem::path stagingFolder,
                   boost::asio::any_io_executor diskExecutor);

    boost::asio::awaitable<void> write(std::string_view bytes) override;
    boost::asio::awaitable<void> finish() override;

    // The file part's bytes, staged (an empty part as an empty file), once the whole body has arrived;
    // nothing when the form has no file part. Throws what went wrong on the way (a MultipartFormatError
    // for a broken form, std::system_error for a failed write), having removed the staged file. Once:
    // afterwards this object holds no file.
    std::optional<StagedMedia> takeStaged();
    const std::optional<std::string>& contentType() const { return contentType_; }
    const std::optional<std::string>& fileName() const { return fileName_; }

private:
    void partBegins(const http::MultipartPart& headers) override;
    void partBytes(std::string_view bytes) override;
    void partEnds() override;

    // Writes what is gathered to the temporary file (made at the first write) on the disk executor.
    boost::asio::awaitable<void> _flush();

    http::MultipartStreamParser parser_;
    std::filesystem::path stagingFolder_;
    boost::asio::any_io_executor diskExecutor_;

    bool sawFile_ = false;
    bool inFilePart_ = false;
    std::optional<std::string> contentType_;
    std::optional<std::string> fileName_;
    std::string gathered_;
    std::string head_;
    // A later file part replaces what an earlier one wrote.
    bool restart_ = false;
    std::optional<core::TemporaryFile> file_;
    bool finished_ = false;
    std::exception_ptr failure_;
};

} // namespace orvane::api
