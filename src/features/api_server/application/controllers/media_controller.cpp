#include "features/api_server/application/controllers/media_controller.h"

#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/http/multipart_reader.h"
#include "core/text/percent_decoding.h"
#include "features/api_server/application/http/entity_list_answer.h"
#include "features/api_server/application/http/error_answer.h"
#include "features/api_server/application/http/file_answer.h"
#include "features/api_server/application/http/route_failures.h"
#include "features/api_server/application/upload/refused_upload.h"
#include "features/api_server/application/upload/streamed_upload.h"
#include "features/api_server/application/upload/upload_form.h"
#include "features/api_server/application/websocket/web_socket_hub.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/log/domain/i_log_repository.h"

#include <boost/json/object.hpp>

// GCC12-WORKAROUND: false warning. -Wmismatched-new-delete for the frames of the larger Asio
// coroutines below in optimised builds: the frame's allocation and release do match.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orvane::api {

namespace {

using boost::asio::awaitable;

// The user id of a request path, percent-decoded. Text that is not percent-encoded UTF-8 fails as a
// general error, which every media handler answers with its own 500.
std::string decodeUserId(const std::string& userId) {
    try {
        return core::percentDecode(userId);
    } catch (const core::ArgumentError& error) {
        throw core::GeneralError(error.message());
    }
}

using NotFound = RouteFailures::NotFound;

// How each route answers its failures. A missing user or patient folder is a 404 where the client
// addressed a patient's photographs as a whole; the fetch routes answer every failure with their 500.
const RouteFailures kGetMedia{.internalMessage = "Failed to retrieve media",
                              .notFound = NotFound::userFolderOrPatient};
const RouteFailures kUploadMedia{.internalMessage = "Failed to upload media",
                                 .notFound = NotFound::userFolderOrPatient,
                                 .invalidArgument = "Invalid file extension",
                                 .mediaAlreadyExists = true};
const RouteFailures kUploadEditedMedia{.internalMessage = "Failed to upload edited media",
                                       .notFound = NotFound::anything,
                                       .invalidArgument = "Invalid request"};
const RouteFailures kDeleteMedia{.internalMessage = "Failed to delete media",
                                 .notFound = NotFound::userFolderOrPatient};

} // namespace

MediaController::MediaController(log::ILogRepository& logRepository, IPatientRepository& patientRepository,
                                 IMediaRepository& mediaRepository, WebSocketHub& hub,
                                 boost::asio::any_io_executor diskExecutor)
    : logRepository_(logRepository), patientRepository_(patientRepository), mediaRepository_(mediaRepository),
      hub_(hub), diskExecutor_(std::move(diskExecutor)) {}

awaitable<std::shared_ptr<http::BodySink>>
MediaController::uploadSink(const http::HttpRequest& request, std::string userId, std::string patientId) {
    std::optional<std::string> boundary;
    std::string decodedUserId;
    std::exception_ptr refusal;
    try {
        boundary = http::MultipartReader::boundaryOf(request.headers.get("content-type"));
        decodedUserId = core::percentDecode(userId);
    } catch (...) {
        refusal = std::current_exception(); // the handler refuses this request whatever its body holds
        logRepository_.logWarning("[DEBUG] ApiServerService: Upload request unusable, its body is dropped: " +
                                  core::describeError(refusal));
    }
    if (!refusal && !boundary) {
        // The handler answers its 400 before it looks at the body.
        refusal = std::make_exception_ptr(core::ArgumentError("Content-Type must be multipart/form-data"));
    }
    if (!refusal) {
        try {
            auto folder = co_await mediaRepository_.stagingFolder(decodedUserId, patientId);
            co_return std::make_shared<StreamedUpload>(std::move(*boundary), std::move(folder),
                                                       diskExecutor_);
        } catch (...) {
            // A missing user folder or patient, or no staging place (which the repository logged).
            refusal = std::current_exception();
        }
    }
    // Nothing the body holds could be stored: it is dropped as it arrives, and the handler answers the
    // refusal (at once to a client that waits for "100 Continue").
    co_return std::make_shared<RefusedUpload>(std::move(refusal));
}

struct MediaController::ReceivedUpload {
    // Set when the request is refused; nothing else is then.
    std::optional<http::HttpResponse> refusal;
    std::optional<std::string> deviceId;
    UploadForm form;
};

// Refuses, with a 400, a request that is not multipart or holds no file part, and when
// `needsNameAndType` a file part without its content type or file name.
MediaController::ReceivedUpload MediaController::_readUpload(const http::HttpRequest& request,
                                                             bool needsNameAndType) const {
    auto refused = [](const char* message) {
        return ReceivedUpload{ErrorAnswer::make(ApiErrorCode::invalidRequest, message), std::nullopt, {}};
    };
    // Read before anything is stored, so that a device id that cannot be decoded stores nothing.
    ReceivedUpload upload{std::nullopt, WebSocketHub::extractDeviceId(request), {}};
    auto boundary = http::MultipartReader::boundaryOf(request.headers.get("content-type"));
    if (!boundary) {
        return refused("Content-Type must be multipart/form-data");
    }
    // The file bytes stay in the staged file up to the commit: no copy of the photograph.
    upload.form = UploadForm::read(request);
    if (!upload.form.hasFile) {
        return refused("No file data found in request");
    }
    if (needsNameAndType && !upload.form.contentType) {
        return refused("No Content-Type header found for uploaded file");
    }
    if (needsNameAndType && (!upload.form.fileName || upload.form.fileName->empty())) {
        return refused("No filename found in Content-Disposition header");
    }
    return upload;
}

awaitable<http::HttpResponse> MediaController::_announceStoredMedia(const char* eventType,
                                                                    const RequestNames& names,
                                                                    MediaEntity media,
                                                                    std::optional<std::string> deviceId) {
    auto patient = co_await patientRepository_.getPatientById(names.userId, names.patientId);
    hub_.broadcastEvent(WebSocketEventEntity{eventType, names.userId, std::nullopt, patient, media,
                                             std::nullopt, std::move(deviceId)},
                        names.userId);
    co_return http::HttpResponse::json(200, toJsonText(media.toJson()));
}

awaitable<http::HttpResponse> MediaController::listMedia(const http::HttpRequest&, std::string userId,
                                                         std::string patientId) {
    RequestNames names{.patientId = patientId};
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = decodeUserId(userId);
        const std::vector<MediaEntity> media = co_await mediaRepository_.listMedia(names.userId, patientId);
        co_return entityListAnswer("media", media);
    };
    co_return co_await answered(
        logRepository_, work,
        "[DEBUG] ApiServerService: Error in GET /api/users/{userId}/patients/{patientId}/medias", kGetMedia,
        names);
}

awaitable<http::HttpResponse> MediaController::uploadMedia(const http::HttpRequest& request,
                                                           std::string userId, std::string patientId) {
    RequestNames names{.patientId = patientId};
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = decodeUserId(userId);
        auto upload = _readUpload(request, /*needsNameAndType=*/true);
        if (upload.refusal) {
            co_return std::move(*upload.refusal);
        }
        auto& form = upload.form;
        MediaEntity media = co_await mediaRepository_.uploadMedia(std::move(*form.staged), *form.contentType,
                                                                  *form.fileName, patientId, names.userId);
        co_return co_await _announceStoredMedia("media_uploaded", names, std::move(media),
                                                std::move(upload.deviceId));
    };
    co_return co_await answered(
        logRepository_, work,
        "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/{patientId}/medias",
        kUploadMedia, names);
}

awaitable<http::HttpResponse> MediaController::uploadEditedMedia(const http::HttpRequest& request,
                                                                 std::string userId, std::string patientId,
                                                                 std::string mediaId) {
    RequestNames names{.patientId = patientId};
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = decodeUserId(userId);
        auto upload = _readUpload(request, /*needsNameAndType=*/false);
        if (upload.refusal) {
            co_return std::move(*upload.refusal);
        }
        MediaEntity media = co_await mediaRepository_.uploadEditedMedia(std::move(*upload.form.staged),
                                                                        mediaId, patientId, names.userId);
        co_return co_await _announceStoredMedia("media_updated", names, std::move(media),
                                                std::move(upload.deviceId));
    };
    co_return co_await answered(logRepository_, work,
                                "[DEBUG] ApiServerService: Error in PUT "
                                "/api/users/{userId}/patients/{patientId}/medias/{mediaId}/edited",
                                kUploadEditedMedia, names);
}

awaitable<http::HttpResponse> MediaController::deleteMedia(const http::HttpRequest& request,
                                                           std::string userId, std::string patientId,
                                                           std::string mediaId) {
    RequestNames names{.patientId = patientId};
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = decodeUserId(userId);
        auto deviceId = WebSocketHub::extractDeviceId(request);
        // Read before the deletion, so that the event can carry the patient.
        auto patient = co_await patientRepository_.getPatientById(names.userId, patientId);
        co_await mediaRepository_.deleteMedia(names.userId, patientId, mediaId);
        // The event names the media as the client sent it, still percent-encoded.
        hub_.broadcastEvent(WebSocketEventEntity{"media_deleted", names.userId, std::nullopt, patient,
                                                 std::nullopt, mediaId, deviceId},
                            names.userId);
        co_return http::HttpResponse::empty(204);
    };
    co_return co_await answered(
        logRepository_, work,
        "[DEBUG] ApiServerService: Error in DELETE /api/users/{userId}/patients/{patientId}/medias/{mediaId}",
        kDeleteMedia, names);
}

struct MediaController::MediaBytesRoute {
    awaitable<std::optional<core::FileHandle>> (IMediaRepository::*open)(std::string, std::string,
                                                                         std::string);
    FileAnswerOptions answer;
    // Names what is missing in the 404: "<missingWhat> not found for media '<mediaId>'".
    const char* missingWhat;
    const char* logMessage;
    // Every failure is the route's 500.
    RouteFailures failures;
};

awaitable<http::HttpResponse> MediaController::_serveMediaBytes(const MediaBytesRoute& route,
                                                                const http::HttpRequest& request,
                                                                const std::string& userId,
                                                                const std::string& patientId,
                                                                const std::string& mediaId) {
    // Run for every thumbnail of a grid: the body is not wrapped in `answered`, which would cost a
    // std::function and one more coroutine frame per request.
    std::exception_ptr failure;
    try {
        auto decodedUserId = decodeUserId(userId);
        auto file = co_await (mediaRepository_.*route.open)(decodedUserId, patientId, mediaId);
        if (!file) {
            co_return ErrorAnswer::make(ApiErrorCode::patientNotFound, std::string(route.missingWhat) +
                                                                           " not found for media '" +
                                                                           mediaId + "'");
        }
        // The bytes are sent by the server from the open file (or the cached copy): none are read here.
        co_return FileAnswer::make(request, *file, route.answer);
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException(route.logMessage, failure);
    co_return route.failures.answer(failure, RequestNames{});
}

awaitable<http::HttpResponse> MediaController::thumbnail(const http::HttpRequest& request, std::string userId,
                                                         std::string patientId, std::string mediaId) {
    static const MediaBytesRoute route{&IMediaRepository::openThumbnail,
                                       {"image/jpeg", false},
                                       "Thumbnail",
                                       "[DEBUG] ApiServerService: Error in GET thumbnail",
                                       {.internalMessage = "Failed to retrieve thumbnail"}};
    co_return co_await _serveMediaBytes(route, request, userId, patientId, mediaId);
}

awaitable<http::HttpResponse> MediaController::preview(const http::HttpRequest& request, std::string userId,
                                                       std::string patientId, std::string mediaId) {
    static const MediaBytesRoute route{&IMediaRepository::openPreview,
                                       {"image/jpeg", false},
                                       "Preview",
                                       "[DEBUG] ApiServerService: Error in GET preview",
                                       {.internalMessage = "Failed to retrieve preview"}};
    co_return co_await _serveMediaBytes(route, request, userId, patientId, mediaId);
}

awaitable<http::HttpResponse> MediaController::raw(const http::HttpRequest& request, std::string userId,
                                                   std::string patientId, std::string mediaId) {
    // Only the original can be large, and only its download may be interrupted and resumed.
    static const MediaBytesRoute route{&IMediaRepository::openRaw,
                                       {"application/octet-stream", true},
                                       "Raw media",
                                       "[DEBUG] ApiServerService: Error in GET raw",
                                       {.internalMessage = "Failed to retrieve raw media"}};
    co_return co_await _serveMediaBytes(route, request, userId, patientId, mediaId);
}

} // namespace orvane::api
