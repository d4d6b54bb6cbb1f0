// The user and patient endpoints of ApiServerService: register a user, list, read, create, rename and
// delete that user's patients, tell the user's devices which patient is on screen, and report the
// user's statistics. Changes are handed to the WebSocket hub before the answer goes out.
#include "features/api_server/application/services/api_server_service.h"

#include "core/errors/errors.h"
#include "core/services/version_service.h"
#include "core/text/utf8.h"
#include "features/api_server/application/http/percent_decoding.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/api_server/domain/repositories/i_user_stats_repository.h"
#include "features/log/domain/i_log_repository.h"

#include <QString>
#include <QSysInfo>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::api {

namespace {

using boost::asio::awaitable;

// The platform this server runs on, as the statistics report it.
#if defined(__APPLE__)
constexpr const char* kServerPlatform = "macos";
#else
constexpr const char* kServerPlatform = "linux";
#endif

// How a handler reads a failure: which "not found" state errors it answers with 404.
enum class NotFoundRule {
    // A state error naming "User folder not found" is USER_NOT_FOUND.
    userFolder,
    // A state error naming "not found" is USER_NOT_FOUND when it names "User folder", else
    // PATIENT_NOT_FOUND.
    userFolderOrPatient,
};

// The code a failure is answered with under `rule`: only state errors are recognised, by the words in
// their message; everything else is an internal error.
ApiErrorCode codeForFailure(const std::exception_ptr& failure, NotFoundRule rule) {
    // The message is kept outside the handlers because rethrowing is the only way to look inside
    // an exception_ptr. Rethrowing a null exception_ptr is undefined, so `failure` must hold an
    // exception.
    std::string message;
    try {
        std::rethrow_exception(failure);
    } catch (const core::StateError& error) {
        message = error.message();
    } catch (...) {
        return ApiErrorCode::internalError;
    }
    // A plain, case-sensitive substring search: a message reading "user folder not found" in lower
    // case matches neither rule.
    auto contains = [&](std::string_view words) {
        return message.find(words) != std::string::npos;
    };
    // Worked cases: under userFolderOrPatient, "Patient not found" gives PATIENT_NOT_FOUND and
    // "User folder not found" gives USER_NOT_FOUND. Under userFolder, "Patient not found" gives
    // INTERNAL_ERROR.
    switch (rule) {
    case NotFoundRule::userFolder:
        return contains("User folder not found") ? ApiErrorCode::userNotFound : ApiErrorCode::internalError;
    case NotFoundRule::userFolderOrPatient:
        if (!contains("not found")) {
            return ApiErrorCode::internalError;
        }
        return contains("User folder") ? ApiErrorCode::userNotFound : ApiErrorCode::patientNotFound;
    }
    // Reached only for a value outside the enum; it keeps every path returning a code.
    return ApiErrorCode::internalError;
}

// A change event as the handlers raise it; the hub gives it its event id.
WebSocketEventEntity changeEvent(std::string type, const std::string& userId,
                                 std::optional<PatientEntity> patient, std::optional<std::string> deviceId) {
    return WebSocketEventEntity{
        std::move(type), userId, "", std::move(patient), std::nullopt, std::nullopt, std::move(deviceId)};
}

// Only A to Z change, so "UTF-8" becomes "utf-8". Bytes of 0x80 and above pass through as they
// are, which keeps UTF-8 sequences whole.
std::string toLowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// Only spaces and tabs are cut, so "  a b\t" gives "a b". Empty or all-blank text gives an empty
// view. The result views `text` and must not outlive it.
std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The "charset" parameter of a Content-Type value ("application/json; charset=ISO-8859-1"), lower-cased
// and unquoted; nothing when the header or the parameter is missing.
std::optional<std::string> charsetOf(std::optional<std::string_view> contentType) {
    if (!contentType) {
        return std::nullopt;
    }
    std::string_view rest = *contentType;
    // The text before the first ';' is the media type and is never read as a parameter; a value
    // with no ';' has no charset.
    auto semicolon = rest.find(';');
    while (semicolon != std::string_view::npos) {
        rest.remove_prefix(semicolon + 1);
        semicolon = rest.find(';');
        // Each parameter runs up to the next ';', or to the end when there is none, since a length
        // of npos takes the rest.
        std::string_view parameter = trimmed(rest.substr(0, semicolon));
        auto equals = parameter.find('=');
        // A parameter without '=' is skipped, and its name is compared without regard to case.
        if (equals == std::string_view::npos ||
            toLowerAscii(trimmed(parameter.substr(0, equals))) != "charset") {
            continue;
        }
        // The first charset parameter wins. For example "application/json; Charset = \"UTF-8\";
        // charset=ascii" gives "utf-8".
        std::string_view value = trimmed(parameter.substr(equals + 1));
        // A lone '"' is too short to unquote and stays as the value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return toLowerAscii(value);
    }
    return std::nullopt;
}

// The comparison is exact, so `name` must already be lower case, as charsetOf makes it.
bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The request body as UTF-8 text, read in the character set its Content-Type names (UTF-8 when it
// names none). Bytes that are not text in that character set, or a character set this server does
// not know, fail.
std::string bodyAsText(const HttpRequest& request) {
    // No header, or a header without a charset parameter such as "application/json", reads as
    // UTF-8.
    const std::string charset = charsetOf(request.headers.get("Content-Type")).value_or("utf-8");
    const std::string& bytes = request.body;
    // UTF-8 bytes go back unchanged once they are shown to be valid.
    if (isOneOf(charset, {"utf-8", "utf8", "csutf8"})) {
        if (!core::isValidUtf8(bytes)) {
            throw core::GeneralError("Request body is not valid UTF-8 text");
        }
        return bytes;
    }
    if (isOneOf(charset, {"us-ascii", "ascii", "us", "iso646-us", "iso-ir-6", "ansi_x3.4-1968",
                          "ansi_x3.4-1986", "iso_646.irv:1991", "ibm367", "cp367", "csascii"})) {
        // Any byte with its high bit set fails; otherwise the bytes are already valid UTF-8 and go
        // back unchanged.
        if (std::any_of(bytes.begin(), bytes.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            throw core::GeneralError("Request body is not valid US-ASCII text");
        }
        return bytes;
    }
    if (isOneOf(charset, {"iso-8859-1", "iso8859-1", "iso_8859-1", "iso_8859-1:1987", "latin1", "latin-1",
                          "l1", "iso-ir-100", "ibm819", "cp819", "csisolatin1"})) {
        // Each byte is the code point of the same value.
        std::string text;
        text.reserve(bytes.size());
        for (char c : bytes) {
            // Bytes of 0x80 and above become two UTF-8 bytes, so the text can grow to twice the
            // body's size, past what was reserved. Example: 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
            // 0x80|(0xE9&0x3F) = 0xA9.
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                text += c;
            } else {
                text += static_cast<char>(0xC0 | (byte >> 6));
                text += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        return text;
    }
    // The message shows the charset lower-cased, not as the client wrote it.
    throw core::GeneralError("Unsupported charset in Content-Type: " + charset);
}

// The names a create or update request carries; nothing for a name that is null or missing.
struct PatientNames {
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;

    // Both names are there and neither is empty (a name of spaces counts as there).
    bool complete() const { return firstName && !firstName->empty() && lastName && !lastName->empty(); }
};

// A present string, even an empty one, comes back as it is; complete() then rejects the empty one.
// A number, boolean, array or object fails with a message naming the key.
std::optional<std::string> nameMember(const boost::json::object& body, std::string_view key) {
    const boost::json::value* value = body.if_contains(key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw core::GeneralError("\"" + std::string(key) + "\" must be a string or null");
    }
    return std::string(value->get_string());
}

// Reads the body of a create or update request: a JSON object whose "firstName" and "lastName" are each
// a string, null or missing (other members are ignored). Anything else fails.
PatientNames readPatientNames(const HttpRequest& request) {
    // The body is turned into UTF-8 first, so the parser always sees UTF-8 text whatever charset
    // the client sent.
    const std::string text = bodyAsText(request);
    boost::system::error_code ec;
    // This parse overload reports malformed JSON through `ec` instead of throwing, which lets the
    // failure carry its own message.
    boost::json::value body = boost::json::parse(text, ec);
    if (ec) {
        throw core::GeneralError("Request body is not valid JSON: " + ec.message());
    }
    // A valid JSON array, string, number or literal fails here.
    const boost::json::object* object = body.if_object();
    if (!object) {
        throw core::GeneralError("Request body is not a JSON object");
    }
    // Example: {"firstName":"Ann"} gives a lastName of nothing, so complete() is false and the
    // handlers answer 400.
    return PatientNames{nameMember(*object, "firstName"), nameMember(*object, "lastName")};
}

} // namespace

// Only the two not-found codes give a 404. Any other code gives 500 with `internalMessage`,
// whatever that code was. `patientId` is read only for PATIENT_NOT_FOUND.
HttpResponse ApiServerService::_patientFailureResponse(ApiErrorCode code, const std::string& userId,
                                                       const std::string& patientId,
                                                       const std::string& internalMessage) {
    switch (code) {
    case ApiErrorCode::userNotFound:
        return _userNotFoundResponse(userId);
    case ApiErrorCode::patientNotFound:
        return _patientNotFoundResponse(patientId);
    default:
        return HttpResponse::json(500, _errorResponse(ApiErrorCode::internalError, internalMessage));
    }
}

awaitable<HttpResponse> ApiServerService::_handleGetPatientStats(const HttpRequest&, std::string userId) {
    // Declared outside the try so the failure path can name the user; if percentDecode throws, it
    // stays empty.
    std::string decodedUserId;
    std::exception_ptr failure;
    try {
        decodedUserId = percentDecode(userId);
        const UserStats stats = co_await userStatsRepository_.getUserStats(decodedUserId);
        std::optional<std::string> model;
        try {
            model = co_await getDeviceModel();
        } catch (...) {
            // A model that cannot be read is left out of the host name; it fails nothing.
            model.reset();
        }
        std::string hostName = QSysInfo::machineHostName().toStdString();
        // Example: host "lab-pc" and model "X" give "lab-pc - X". A missing or empty model leaves
        // the host name alone.
        if (model && !model->empty()) {
            hostName += " - " + *model;
        }
        boost::json::object body;
        body["patientsCount"] = stats.patientsCount;
        body["photosCount"] = stats.photosCount;
        // Chosen when the server is built, not read at run time.
        body["serverPlatform"] = kServerPlatform;
        body["serverOsVersion"] = QSysInfo::prettyProductName().toStdString();
        body["serverHostname"] = hostName;
        body["serverVersion"] = versionService_.version();
        body["serverChannel"] = versionService_.channel();
        co_return HttpResponse::json(200, toJsonText(body));
    } catch (...) {
        failure = std::current_exception();
    }
    // The user id as it stands in the path, still percent-encoded.
    logRepository_.logException("[DEBUG] ApiServerService: Error in GET /api/users/" + userId + "/stats",
                                failure);
    // Only a state error naming "User folder not found" gives 404, with the decoded id.
    co_return _patientFailureResponse(codeForFailure(failure, NotFoundRule::userFolder), decodedUserId, "",
                                      "Failed to retrieve patient stats");
}

// 201 with an empty body string. Every failure here is a 500 whatever its message, since
// codeForFailure is not consulted.
awaitable<HttpResponse> ApiServerService::_handleInitUser(const HttpRequest&, std::string userId) {
    std::exception_ptr failure;
    try {
        const std::string decodedUserId = percentDecode(userId);
        co_await patientRepository_.initUser(decodedUserId);
        co_return HttpResponse::json(201, "");
    } catch (...) {
        failure = std::current_exception();
    }
    // The log names the route with a placeholder, not the user id.
    logRepository_.logException("[DEBUG] ApiServerService: Error in POST /api/users/{userId}", failure);
    co_return HttpResponse::json(500,
                                 _errorResponse(ApiErrorCode::internalError, "Failed to initialize user"));
}

awaitable<HttpResponse> ApiServerService::_handleGetAllPatients(const HttpRequest&, std::string userId) {
    std::string decodedUserId;
    std::exception_ptr failure;
    try {
        decodedUserId = percentDecode(userId);
        // Patients are listed in the order the repository returns them; a user with none gets
        // {"patients":[]}.
        const std::vector<PatientEntity> patients = co_await patientRepository_.getAllPatients(decodedUserId);
        boost::json::array list;
        list.reserve(patients.size());
        for (const auto& patient : patients) {
            list.emplace_back(patient.toJson());
        }
        boost::json::object body;
        body["patients"] = std::move(list);
        co_return HttpResponse::json(200, toJsonText(body));
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException("[DEBUG] ApiServerService: Error in GET /api/patients", failure);
    co_return _patientFailureResponse(codeForFailure(failure, NotFoundRule::userFolder), decodedUserId, "",
                                      "Failed to retrieve patients");
}

awaitable<HttpResponse> ApiServerService::_handleGetPatient(const HttpRequest&, std::string userId,
                                                            std::string patientId) {
    std::string decodedUserId;
    std::exception_ptr failure;
    try {
        decodedUserId = percentDecode(userId);
        const std::optional<PatientEntity> patient =
            co_await patientRepository_.getPatientById(decodedUserId, patientId);
        // A patient the repository does not return gets a 404 straight away, with nothing logged.
        if (!patient) {
            co_return _patientNotFoundResponse(patientId);
        }
        co_return HttpResponse::json(200, toJsonText(patient->toJson()));
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException("[DEBUG] ApiServerService: Error in GET /api/patients/" + patientId, failure);
    // Under this rule, a state error about a missing patient thrown by the repository is a 500,
    // not a 404.
    co_return _patientFailureResponse(codeForFailure(failure, NotFoundRule::userFolder), decodedUserId, "",
                                      "Failed to retrieve patient");
}

awaitable<HttpResponse> ApiServerService::_handleCreatePatient(const HttpRequest& request,
                                                               std::string userId) {
    std::string decodedUserId;
    std::exception_ptr failure;
    try {
        decodedUserId = percentDecode(userId);
        // Read before anything changes: a device id that cannot be decoded fails the request while
        // nothing is done yet, rather than after the patient exists.
        const std::optional<std::string> deviceId = _extractDeviceId(request);
        // The names are read and checked before the repository is called, so a bad body changes
        // nothing.
        const PatientNames names = readPatientNames(request);
        if (!names.complete()) {
            co_return HttpResponse::json(
                400, _errorResponse(ApiErrorCode::invalidRequest, "firstName and lastName are required"));
        }
        // createPatient takes the user id last, after both names.
        const PatientEntity patient =
            co_await patientRepository_.createPatient(*names.firstName, *names.lastName, decodedUserId);
        // The event goes out before the answer and carries the patient as the repository returned
        // it, along with the sending device id, if any.
        _broadcastEvent(changeEvent("patient_created", decodedUserId, patient, deviceId), decodedUserId);
        // Creation answers 200 with the new patient, not 201.
        co_return HttpResponse::json(200, toJsonText(patient.toJson()));
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException("[DEBUG] ApiServerService: Error in POST /api/patients", failure);
    co_return _patientFailureResponse(codeForFailure(failure, NotFoundRule::userFolder), decodedUserId, "",
                                      "Failed to create patient");
}

awaitable<HttpResponse> ApiServerService::_handleUpdatePatient(const HttpRequest& request, std::string userId,
                                                               std::string patientId) {
    std::string decodedUserId;
    std::exception_ptr failure;
    try {
        decodedUserId = percentDecode(userId);
        // As in create, the device id and the names are read before anything changes.
        const std::optional<std::string> deviceId = _extractDeviceId(request);
        const PatientNames names = readPatientNames(request);
        if (!names.complete()) {
            co_return HttpResponse::json(
                400, _errorResponse(ApiErrorCode::invalidRequest, "firstName and lastName are required"));
        }
        // The argument order is names, then patient id, then user id, unlike getPatientById.
        const PatientEntity patient = co_await patientRepository_.updatePatient(
            *names.firstName, *names.lastName, patientId, decodedUserId);
        _broadcastEvent(changeEvent("patient_updated", decodedUserId, patient, deviceId), decodedUserId);
        co_return HttpResponse::json(200, toJsonText(patient.toJson()));
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException("[DEBUG] ApiServerService: Error in PUT /api/patients/" + patientId, failure);
    // Here a repository state error such as "Patient not found" gives a 404 naming the raw
    // patientId, while "User folder not found" still gives USER_NOT_FOUND.
    co_return _patientFailureResponse(codeForFailure(failure, NotFoundRule::userFolderOrPatient),
                                      decodedUserId, patientId, "Failed to update patient");
}

awaitable<HttpResponse> ApiServerService::_handleDeletePatient(const HttpRequest& request, std::string userId,
                                                               std::string patientId) {
    std::string decodedUserId;
    std::exception_ptr failure;
    try {
        decodedUserId = percentDecode(userId);
        const std::optional<std::string> deviceId = _extractDeviceId(request);
        // The lookup comes first so that a missing patient is a 404 with nothing deleted. It also
        // gives the event the patient as it was, since after deletePatient it is gone.
        const std::optional<PatientEntity> patient =
            co_await patientRepository_.getPatientById(decodedUserId, patientId);
        if (!patient) {
            co_return _patientNotFoundResponse(patientId);
        }
        co_await patientRepository_.deletePatient(decodedUserId, patientId);
        _broadcastEvent(changeEvent("patient_deleted", decodedUserId, *patient, deviceId), decodedUserId);
        // 204 with no body.
        co_return HttpResponse::empty(204);
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException("[DEBUG] ApiServerService: Error in DELETE /api/patients/" + patientId,
                                failure);
    // A state error naming "not found" thrown by deletePatient itself, after the lookup found the
    // patient, also becomes a 404.
    co_return _patientFailureResponse(codeForFailure(failure, NotFoundRule::userFolderOrPatient),
                                      decodedUserId, patientId, "Failed to delete patient");
}

awaitable<HttpResponse> ApiServerService::_handlePatientOpened(const HttpRequest& request, std::string userId,
                                                               std::string patientId) {
    std::string decodedUserId;
    std::exception_ptr failure;
    try {
        decodedUserId = percentDecode(userId);
        const std::optional<std::string> deviceId = _extractDeviceId(request);
        // Nothing is stored: the patient is only looked up so the event can carry it, and a
        // missing one answers 404.
        const std::optional<PatientEntity> patient =
            co_await patientRepository_.getPatientById(decodedUserId, patientId);
        if (!patient) {
            co_return _patientNotFoundResponse(patientId);
        }
        _broadcastEvent(changeEvent("patient_opened", decodedUserId, *patient, deviceId), decodedUserId);
        co_return HttpResponse::empty(204);
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException(
        "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/{patientId}/opened", failure);
    co_return _patientFailureResponse(codeForFailure(failure, NotFoundRule::userFolder), decodedUserId, "",
                                      "Failed to notify patient opened");
}

awaitable<HttpResponse> ApiServerService::_handlePatientClosed(const HttpRequest& request,
                                                               std::string userId) {
    std::string decodedUserId;
    std::exception_ptr failure;
    try {
        // Neither the user folder nor any patient is looked at: any user may close.
        decodedUserId = percentDecode(userId);
        const std::optional<std::string> deviceId = _extractDeviceId(request);
        // The event carries no patient, only the user and the device id.
        _broadcastEvent(changeEvent("patient_closed", decodedUserId, std::nullopt, deviceId), decodedUserId);
        co_return HttpResponse::empty(204);
    } catch (...) {
        failure = std::current_exception();
    }
    logRepository_.logException("[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/closed",
                                failure);
    co_return _patientFailureResponse(codeForFailure(failure, NotFoundRule::userFolder), decodedUserId, "",
                                      "Failed to notify patient closed");
}

} // namespace orvane::api
