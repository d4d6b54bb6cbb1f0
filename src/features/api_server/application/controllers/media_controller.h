#pragma once
// Answers the media routes: lists a patient's photographs, takes an upload or its edited version,
// deletes one, and sends its thumbnail, preview or uploaded file. Each handler turns the request into
// one call of the media repository and announces every change to the user's WebSocket connections
// before it answers. It also chooses where an upload's body streams to while it arrives. Everything
// here runs on the app loop.
#include "core/http/body_sink.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "features/api_server/domain/entities/entities.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace orvane::log {
class ILogRepository;
}

namespace orvane::api {

class IMediaRepository;
class IPatientRepository;
class WebSocketHub;
struct RequestNames;

class MediaController {
public:
    // Uploads write their bytes on `diskExecutor` as they arrive.
    MediaController(log::ILogRepository& logRepository, IPatientRepository& patientRepository,
                    IMediaRepository& mediaRepository, WebSocketHub& hub,
                    boost::asio::any_io_executor diskExecutor);

    // Path parameters arrive as they stand in the path; each handler decodes the user id itself and
    // answers its own failures.
    boost::asio::awaitable<http::HttpResponse> listMedia(const http::HttpRequest& request, std::string userId,
                                                         std::string patientId);
    boost::asio::awaitable<http::HttpResponse> uploadMedia(const http::HttpRequest& request,
                                                           std::string userId, std::string patientId);
    boost::asio::awaitable<http::HttpResponse> uploadEditedMedia(const http::HttpRequest& request,
                                                                 std::string userId, std::string patientId,
                                                                 std::string mediaId);
    boost::asio::awaitable<http::HttpResponse> deleteMedia(const http::HttpRequest& request,
                                                           std::string userId, std::string patientId,
                                                           std::string mediaId);
    boost::asio::awaitable<http::HttpResponse> thumbnail(const http::HttpRequest& request, std::string userId,
                                                         std::string patientId, std::string mediaId);
    boost::asio::awaitable<http::HttpResponse> preview(const http::HttpRequest& request, std::string userId,
                                                       std::string patientId, std::string mediaId);
    boost::asio::awaitable<http::HttpResponse> raw(const http::HttpRequest& request, std::string userId,
                                                   std::string patientId, std::string mediaId);

    // Where an upload's body goes, chosen once its header is read: a StreamedUpload staging it out of
    // the patient's folder, or, when that cannot be (no multipart form, a user folder or patient that
    // is missing, no staging place), a RefusedUpload that drops it. Never null: no upload is held in
    // memory.
    boost::asio::awaitable<std::shared_ptr<http::BodySink>>
    uploadSink(const http::HttpRequest& request, std::string userId, std::string patientId);

private:
    // An upload request's device id and form, or the 400 that refuses it.
    struct ReceivedUpload;
    ReceivedUpload _readUpload(const http::HttpRequest& request, bool needsNameAndType) const;
    // Tells the user's devices, under `eventType`, that `media` of the patient is stored (the event
    // carries the patient as it now is), and answers with the media.
    boost::asio::awaitable<http::HttpResponse> _announceStoredMedia(const char* eventType,
                                                                    const RequestNames& names,
                                                                    MediaEntity media,
                                                                    std::optional<std::string> deviceId);
    // One of the routes that answer a media's bytes (thumbnail, preview, raw).
    struct MediaBytesRoute;
    // Opens the file the route names and answers it (validators, conditional GETs, ranges where the
    // route allows them), the 404 naming what is missing, or the route's logged 500.
    boost::asio::awaitable<http::HttpResponse>
    _serveMediaBytes(const MediaBytesRoute& route, const http::HttpRequest& request,
                     const std::string& userId, const std::string& patientId, const std::string& mediaId);

    log::ILogRepository& logRepository_;
    IPatientRepository& patientRepository_;
    IMediaRepository& mediaRepository_;
    WebSocketHub& hub_;
    boost::asio::any_io_executor diskExecutor_;
};

} // namespace orvane::api
