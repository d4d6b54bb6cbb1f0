// The media endpoints of ApiServerService: list a patient's photographs, upload one or its edited
// version, delete one, and fetch its thumbnail, preview or uploaded file. Each handler turns the
// request into one call of the media repository, answers with JSON or bytes, and announces every
// change to the user's WebSocket connections before it answers.
#include "features/api_server/application/services/api_server_service.h"

#include "core/errors/errors.h"
#include "features/api_server/application/http/file_answer.h"
#include "features/api_server/application/http/multipart_reader.h"
#include "features/api_server/application/http/percent_decoding.h"
#include "features/api_server/application/upload/upload_form.h"
#include "features/api_server/domain/repositories/i_media_repository.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/log/domain/i_log_repository.h"

#include <boost/json/array.hpp>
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
        return percentDecode(userId);
    } catch (const core::ArgumentError& error) {
        throw core::GeneralError(error.message());
    }
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

} // namespace

struct ApiServerService::MediaFailureAnswers {
    MediaFailureAnswers(std::string internal, std::string user, std::string patient)
        : internalMessage(std::move(internal)), userId(std::move(user)), patientId(std::move(patient)) {}

    // Answer used when nothing more specific applies (500).
    std::string internalMessage;
    // The (decoded) user id and the patient id of the request, for the not-found answers.
    std::string userId;
    std::string patientId;
    // Invalid-argument errors: 400 with their message, or this text when they have none. Without it
    // they are answered with the 500.
    std::optional<std::string> invalidArgumentFallback;
    // State errors naming a missing user or patient folder: 404 USER_NOT_FOUND or PATIENT_NOT_FOUND.
    bool folderNotFound = true;
    // Any other state error that says "not found": 404 PATIENT_NOT_FOUND with its own message.
    bool otherNotFound = false;
    // MediaAlreadyExistsException: 409 MEDIA_ALREADY_EXISTS.
    bool alreadyExists = false;
};

HttpResponse ApiServerService::_mediaFailureResponse(const std::exception_ptr& failure,
                                                     const MediaFailureAnswers& answers) {
    try {
        std::rethrow_exception(failure);
    } catch (const core::ArgumentError& error) {
        if (answers.invalidArgumentFallback) {
            const auto& message =
                error.message().empty() ? *answers.invalidArgumentFallback : error.message();
            return HttpResponse::json(400, _errorResponse(ApiErrorCode::invalidRequest, message));
        }
    } catch (const core::StateError& error) {
        const auto& message = error.message();
        if (answers.folderNotFound && contains(message, "User folder not found")) {
            return _userNotFoundResponse(answers.userId);
        }
        if (answers.folderNotFound && contains(message, "Patient folder not found")) {
            return _patientNotFoundResponse(answers.patientId);
        }
        if (answers.otherNotFound && contains(message, "not found")) {
            return HttpResponse::json(404, _errorResponse(ApiErrorCode::patientNotFound, message));
        }
    } catch (const core::MediaAlreadyExistsException& error) {
        if (answers.alreadyExists) {
            return HttpResponse::json(409, _errorResponse(ApiErrorCode::mediaAlreadyExists, error.message()));
        }
    } catch (...) {
    }
    return HttpResponse::json(500, _errorResponse(ApiErrorCode::internalError, answers.internalMessage));
}

awaitable<HttpResponse> ApiServerService::_handleGetMedia(const HttpRequest&, std::string userId,
                                                          std::string patientId) {
    std::exception_ptr failure;
    std::string decodedUserId;
    try {
        decodedUserId = decodeUserId(userId);
        auto media = co_await mediaRepository_.listMedia(decodedUserId, patientId);
        boost::json::array items;
        items.reserve(media.size());
        for (const auto& entity : media) {
            items.emplace_back(entity.toJson());
        }
        boost::json::object body;
        body["media"] = std::move(items);
        co_return HttpResponse::json(200, toJsonText(body));
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException(
        "[DEBUG] ApiServerService: Error in GET /api/users/{userId}/patients/{patientId}/medias", failure);
    co_return _mediaFailureResponse(failure, {"Failed to retrieve media", decodedUserId, patientId});
}

awaitable<HttpResponse> ApiServerService::_handleUploadMedia(const HttpRequest& request, std::string userId,
                                                             std::string patientId) {
    std::exception_ptr failure;
    std::string decodedUserId;
    try {
        decodedUserId = decodeUserId(userId);
        // Read before anything is stored, so that a device id that cannot be decoded stores nothing.
        auto deviceId = _extractDeviceId(request);
        auto boundary = MultipartReader::boundaryOf(request.headers.get("content-type"));
        if (!boundary) {
            co_return HttpResponse::json(400, _errorResponse(ApiErrorCode::invalidRequest,
                                                             "Content-Type must be multipart/form-data"));
        }
        // The file bytes stay where the body put them (a view into it, or the staged file) up to the
        // disk write: no copy of the photograph.
        auto upload = UploadForm::read(request, *boundary);
        if (!upload.hasFile) {
            co_return HttpResponse::json(
                400, _errorResponse(ApiErrorCode::invalidRequest, "No file data found in request"));
        }
        if (!upload.contentType) {
            co_return HttpResponse::json(400,
                                         _errorResponse(ApiErrorCode::invalidRequest,
                                                        "No Content-Type header found for uploaded file"));
        }
        if (!upload.fileName || upload.fileName->empty()) {
            co_return HttpResponse::json(400,
                                         _errorResponse(ApiErrorCode::invalidRequest,
                                                        "No filename found in Content-Disposition header"));
        }
        MediaEntity media;
        if (upload.staged) {
            media = co_await mediaRepository_.uploadStagedMedia(
                std::move(*upload.staged), *upload.contentType, *upload.fileName, patientId, decodedUserId);
        } else {
            media = co_await mediaRepository_.uploadMedia(*upload.bytes, *upload.contentType,
                                                          *upload.fileName, patientId, decodedUserId);
        }
        auto patient = co_await patientRepository_.getPatientById(decodedUserId, patientId);
        _broadcastEvent(WebSocketEventEntity{"media_uploaded", decodedUserId, std::nullopt, patient, media,
                                             std::nullopt, deviceId},
                        decodedUserId);
        co_return HttpResponse::json(200, toJsonText(media.toJson()));
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException(
        "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/{patientId}/medias", failure);
    MediaFailureAnswers answers{"Failed to upload media", decodedUserId, patientId};
    answers.invalidArgumentFallback = "Invalid file extension";
    answers.alreadyExists = true;
    co_return _mediaFailureResponse(failure, answers);
}

awaitable<HttpResponse> ApiServerService::_handleUploadEditedMedia(const HttpRequest& request,
                                                                   std::string userId, std::string patientId,
                                                                   std::string mediaId) {
    std::exception_ptr failure;
    std::string decodedUserId;
    try {
        decodedUserId = decodeUserId(userId);
        auto deviceId = _extractDeviceId(request);
        auto boundary = MultipartReader::boundaryOf(request.headers.get("content-type"));
        if (!boundary) {
            co_return HttpResponse::json(400, _errorResponse(ApiErrorCode::invalidRequest,
                                                             "Content-Type must be multipart/form-data"));
        }
        auto upload = UploadForm::read(request, *boundary);
        if (!upload.hasFile) {
            co_return HttpResponse::json(
                400, _errorResponse(ApiErrorCode::invalidRequest, "No file data found in request"));
        }
        MediaEntity media;
        if (upload.staged) {
            media = co_await mediaRepository_.uploadStagedEditedMedia(std::move(*upload.staged), mediaId,
                                                                      patientId, decodedUserId);
        } else {
            media =
                co_await mediaRepository_.uploadEditedMedia(*upload.bytes, mediaId, patientId, decodedUserId);
        }
        auto patient = co_await patientRepository_.getPatientById(decodedUserId, patientId);
        _broadcastEvent(WebSocketEventEntity{"media_updated", decodedUserId, std::nullopt, patient, media,
                                             std::nullopt, deviceId},
                        decodedUserId);
        co_return HttpResponse::json(200, toJsonText(media.toJson()));
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException("[DEBUG] ApiServerService: Error in PUT "
                                "/api/users/{userId}/patients/{patientId}/medias/{mediaId}/edited",
                                failure);
    MediaFailureAnswers answers{"Failed to upload edited media", decodedUserId, patientId};
    answers.invalidArgumentFallback = "Invalid request";
    answers.otherNotFound = true;
    co_return _mediaFailureResponse(failure, answers);
}

awaitable<HttpResponse> ApiServerService::_handleDeleteMedia(const HttpRequest& request, std::string userId,
                                                             std::string patientId, std::string mediaId) {
    std::exception_ptr failure;
    std::string decodedUserId;
    try {
        decodedUserId = decodeUserId(userId);
        auto deviceId = _extractDeviceId(request);
        // Read before the deletion, so that the event can carry the patient.
        auto patient = co_await patientRepository_.getPatientById(decodedUserId, patientId);
        co_await mediaRepository_.deleteMedia(decodedUserId, patientId, mediaId);
        // The event names the media as the client sent it, still percent-encoded.
        _broadcastEvent(WebSocketEventEntity{"media_deleted", decodedUserId, std::nullopt, patient,
                                             std::nullopt, mediaId, deviceId},
                        decodedUserId);
        co_return HttpResponse::empty(204);
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException(
        "[DEBUG] ApiServerService: Error in DELETE /api/users/{userId}/patients/{patientId}/medias/{mediaId}",
        failure);
    co_return _mediaFailureResponse(failure, {"Failed to delete media", decodedUserId, patientId});
}

struct ApiServerService::MediaBytesRoute {
    awaitable<std::optional<core::FileHandle>> (IMediaRepository::*open)(std::string, std::string,
                                                                         std::string);
    FileAnswerOptions answer;
    // Names what is missing in the 404: "<missingWhat> not found for media '<mediaId>'".
    const char* missingWhat;
    const char* logMessage;
    const char* failureMessage;
};

awaitable<HttpResponse> ApiServerService::_serveMediaBytes(const MediaBytesRoute& route,
                                                           const HttpRequest& request,
                                                           const std::string& userId,
                                                           const std::string& patientId,
                                                           const std::string& mediaId) {
    std::exception_ptr failure;
    try {
        auto decodedUserId = decodeUserId(userId);
        auto file = co_await (mediaRepository_.*route.open)(decodedUserId, patientId, mediaId);
        if (!file) {
            co_return HttpResponse::json(404, _errorResponse(ApiErrorCode::patientNotFound,
                                                             std::string(route.missingWhat) +
                                                                 " not found for media '" + mediaId + "'"));
        }
        // The bytes are sent by the server from the open file (or the cached copy): none are read here.
        co_return FileAnswer::make(request, *file, route.answer);
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException(route.logMessage, failure);
    co_return HttpResponse::json(500, _errorResponse(ApiErrorCode::internalError, route.failureMessage));
}

awaitable<HttpResponse> ApiServerService::_handleGetThumbnail(const HttpRequest& request, std::string userId,
                                                              std::string patientId, std::string mediaId) {
    static const MediaBytesRoute route{&IMediaRepository::openThumbnail,
                                       {"image/jpeg", false},
                                       "Thumbnail",
                                       "[DEBUG] ApiServerService: Error in GET thumbnail",
                                       "Failed to retrieve thumbnail"};
    co_return co_await _serveMediaBytes(route, request, userId, patientId, mediaId);
}

awaitable<HttpResponse> ApiServerService::_handleGetPreview(const HttpRequest& request, std::string userId,
                                                            std::string patientId, std::string mediaId) {
    static const MediaBytesRoute route{&IMediaRepository::openPreview,
                                       {"image/jpeg", false},
                                       "Preview",
                                       "[DEBUG] ApiServerService: Error in GET preview",
                                       "Failed to retrieve preview"};
    co_return co_await _serveMediaBytes(route, request, userId, patientId, mediaId);
}

awaitable<HttpResponse> ApiServerService::_handleGetRaw(const HttpRequest& request, std::string userId,
                                                        std::string patientId, std::string mediaId) {
    // Only the original can be large, and only its download may be interrupted and resumed.
    static const MediaBytesRoute route{&IMediaRepository::openRaw,
                                       {"application/octet-stream", true},
                                       "Raw media",
                                       "[DEBUG] ApiServerService: Error in GET raw",
                                       "Failed to retrieve raw media"};
    co_return co_await _serveMediaBytes(route, request, userId, patientId, mediaId);
}

} // namespace orvane::api
