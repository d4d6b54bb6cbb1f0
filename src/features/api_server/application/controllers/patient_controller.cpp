/*
 * Serves the patient routes: creating a user's folder, listing, reading, creating, updating and
 * deleting patients, and telling the user's devices that a patient was opened or closed. Each
 * handler wraps its steps in a RouteWork coroutine and hands it to `answered` with a log message,
 * the route's RouteFailures and a RequestNames that the work fills in as it goes. Create and
 * update first turn the body into UTF-8 text by its declared charset, then parse a JSON object for
 * the two names. A handler that raises an event does so only after the repository calls before it
 * have returned, so a failed call announces nothing.
 */
#include "features/api_server/application/controllers/patient_controller.h"

#include "core/errors/errors.h"
#include "core/text/ascii.h"
#include "core/text/percent_decoding.h"
#include "core/text/utf8.h"
#include "features/api_server/application/http/entity_list_answer.h"
#include "features/api_server/application/http/error_answer.h"
#include "features/api_server/application/http/route_failures.h"
#include "features/api_server/application/websocket/web_socket_hub.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/log/domain/i_log_repository.h"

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

using NotFound = RouteFailures::NotFound;

// How each route answers its failures: a missing user folder, and for update and delete a missing
// patient, is a 404; everything else, a body that cannot be read included, is the route's 500.
const RouteFailures kInitUser{.internalMessage = "Failed to initialize user"};
const RouteFailures kGetAllPatients{.internalMessage = "Failed to retrieve patients",
                                    .notFound = NotFound::userFolder};
const RouteFailures kGetPatient{.internalMessage = "Failed to retrieve patient",
                                .notFound = NotFound::userFolder};
const RouteFailures kCreatePatient{.internalMessage = "Failed to create patient",
                                   .notFound = NotFound::userFolder};
const RouteFailures kUpdatePatient{.internalMessage = "Failed to update patient",
                                   .notFound = NotFound::userFolderOrPatient};
const RouteFailures kDeletePatient{.internalMessage = "Failed to delete patient",
                                   .notFound = NotFound::userFolderOrPatient};
const RouteFailures kPatientOpened{.internalMessage = "Failed to notify patient opened",
                                   .notFound = NotFound::userFolder};
const RouteFailures kPatientClosed{.internalMessage = "Failed to notify patient closed",
                                   .notFound = NotFound::userFolder};

// A change event as the handlers raise it; the hub gives it its event id.
WebSocketEventEntity changeEvent(std::string type, const std::string& userId,
                                 std::optional<PatientEntity> patient, std::optional<std::string> deviceId) {
    // Built positionally, so the arguments must follow WebSocketEventEntity's member order; the
    // event id is left empty here.
    return WebSocketEventEntity{
        std::move(type), userId, "", std::move(patient), std::nullopt, std::nullopt, std::move(deviceId)};
}

using core::toLowerAscii;
using core::trimmed;

// The "charset" parameter of a Content-Type value ("application/json; charset=ISO-8859-1"), lower-cased
// and unquoted; nothing when the header or the parameter is missing.
std::optional<std::string> charsetOf(std::optional<std::string_view> contentType) {
    // A missing header gives nothing, and the caller then falls back to UTF-8.
    if (!contentType) {
        return std::nullopt;
    }
    std::string_view rest = *contentType;
    auto semicolon = rest.find(';');
    // The media type before the first ';' is never examined: each pass drops everything up to and
    // including a ';' before it reads the next parameter.
    while (semicolon != std::string_view::npos) {
        rest.remove_prefix(semicolon + 1);
        // The next ';' is found before slicing so that it bounds this parameter; when there is
        // none, substr(0, npos) takes the rest and the loop ends after this pass.
        semicolon = rest.find(';');
        std::string_view parameter = trimmed(rest.substr(0, semicolon));
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            toLowerAscii(trimmed(parameter.substr(0, equals))) != "charset") {
            // A parameter without '=' or with another name is skipped, and the loop goes on from
            // the ';' already found.
            continue;
        }
        std::string_view value = trimmed(parameter.substr(equals + 1));
        // Example: `application/json; charset="UTF-8"` drops `application/json;`, reads the
        // parameter `charset="UTF-8"`, strips the quotes and returns `utf-8`; a single `"` is
        // shorter than two characters and is kept as it stands.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // The first charset parameter wins; a later one is never read.
        return toLowerAscii(value);
    }
    return std::nullopt;
}

// The comparison is exact and case-sensitive; callers pass a charset that charsetOf has already
// lower-cased, so the lists hold only lower-case aliases.
bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The request body as UTF-8 text, read in the character set its Content-Type names (UTF-8 when it
// names none). Bytes that are not text in that character set, or a character set this server does
// not know, fail.
std::string bodyAsText(const http::HttpRequest& request) {
    // A request with no Content-Type, or with no charset parameter, is read as UTF-8.
    const std::string charset = charsetOf(request.headers.get("Content-Type")).value_or("utf-8");
    const std::string& bytes = request.body;
    if (isOneOf(charset, {"utf-8", "utf8", "csutf8"})) {
        if (!core::isValidUtf8(bytes)) {
            throw core::GeneralError("Request body is not valid UTF-8 text");
        }
        // Valid UTF-8 is returned byte for byte, with no normalization.
        return bytes;
    }
    if (isOneOf(charset, {"us-ascii", "ascii", "us", "iso646-us", "iso-ir-6", "ansi_x3.4-1968",
                          "ansi_x3.4-1986", "iso_646.irv:1991", "ibm367", "cp367", "csascii"})) {
        if (core::hasNonAscii(bytes)) {
            throw core::GeneralError("Request body is not valid US-ASCII text");
        }
        // US-ASCII text is already valid UTF-8, so it needs no conversion.
        return bytes;
    }
    if (isOneOf(charset, {"iso-8859-1", "iso8859-1", "iso_8859-1", "iso_8859-1:1987", "latin1", "latin-1",
                          "l1", "iso-ir-100", "ibm819", "cp819", "csisolatin1"})) {
        // Each byte is the code point of the same value.
        std::string text;
        text.reserve(bytes.size());
        for (char c : bytes) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                text += c;
            } else {
                // Every byte from 0x80 up becomes two UTF-8 bytes; for 0xE9 (é): 0xC0 | (0xE9 >>
                // 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9, giving C3 A9. No byte value is
                // rejected, so this branch never throws.
                text += static_cast<char>(0xC0 | (byte >> 6));
                text += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        return text;
    }
    // Any other named charset fails the request in the same way as a body that cannot be read.
    throw core::GeneralError("Unsupported charset in Content-Type: " + charset);
}

// The names a create or update request carries; nothing for a name that is null or missing.
struct PatientNames {
    // Kept exactly as sent, without trimming.
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;

    // Both names are there and neither is empty (a name of spaces counts as there).
    bool complete() const { return firstName && !firstName->empty() && lastName && !lastName->empty(); }
};

// Missing and null both give nothing, so a client may omit a name or send null to the same effect;
// a number, boolean, array or object under the key throws an error naming the key.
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
PatientNames readPatientNames(const http::HttpRequest& request) {
    // Charset decoding comes first, so JSON parsing always sees UTF-8 text, whatever charset the
    // request declared.
    const std::string text = bodyAsText(request);
    boost::system::error_code ec;
    // The error-code overload reports malformed JSON through `ec` rather than by throwing, so it
    // can be thrown again as a GeneralError carrying the parser's message.
    boost::json::value body = boost::json::parse(text, ec);
    if (ec) {
        throw core::GeneralError("Request body is not valid JSON: " + ec.message());
    }
    // A valid JSON value that is not an object, such as an array or a bare string, fails here.
    const boost::json::object* object = body.if_object();
    if (!object) {
        throw core::GeneralError("Request body is not a JSON object");
    }
    // Members other than the two names are never looked at.
    return PatientNames{nameMember(*object, "firstName"), nameMember(*object, "lastName")};
}

} // namespace

PatientController::PatientController(log::ILogRepository& logRepository,
                                     IPatientRepository& patientRepository, WebSocketHub& hub)
    : logRepository_(logRepository), patientRepository_(patientRepository), hub_(hub) {}

awaitable<http::HttpResponse> PatientController::initUser(const http::HttpRequest&, std::string userId) {
    // `names` stays empty, so no user id reaches `answered`, and kInitUser names no 404 case,
    // which makes every failure here the 500.
    const RequestNames names;
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        const std::string decodedUserId = core::percentDecode(userId);
        co_await patientRepository_.initUser(decodedUserId);
        // 201 with an empty body once the repository call returns.
        co_return http::HttpResponse::json(201, "");
    };
    co_return co_await answered(logRepository_, work,
                                "[DEBUG] ApiServerService: Error in POST /api/users/{userId}", kInitUser,
                                names);
}

awaitable<http::HttpResponse> PatientController::listPatients(const http::HttpRequest&, std::string userId) {
    RequestNames names;
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        // Set inside the work, through the lambda's reference capture, so that when a later step
        // fails `names` already holds the decoded id.
        names.userId = core::percentDecode(userId);
        const std::vector<PatientEntity> patients = co_await patientRepository_.getAllPatients(names.userId);
        co_return entityListAnswer("patients", patients);
    };
    co_return co_await answered(logRepository_, work, "[DEBUG] ApiServerService: Error in GET /api/patients",
                                kGetAllPatients, names);
}

awaitable<http::HttpResponse> PatientController::getPatient(const http::HttpRequest&, std::string userId,
                                                            std::string patientId) {
    // The patient id is never decoded: it goes to the repository, to `names` and into the log
    // message exactly as it stands in the path.
    RequestNames names{.patientId = patientId};
    const std::string logMessage = "[DEBUG] ApiServerService: Error in GET /api/patients/" + patientId;
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = core::percentDecode(userId);
        const std::optional<PatientEntity> patient =
            co_await patientRepository_.getPatientById(names.userId, patientId);
        // A missing patient is answered here with ErrorAnswer::patientNotFound, because this
        // route's RouteFailures covers only the user folder.
        if (!patient) {
            co_return ErrorAnswer::patientNotFound(patientId);
        }
        co_return http::HttpResponse::json(200, toJsonText(patient->toJson()));
    };
    co_return co_await answered(logRepository_, work, logMessage, kGetPatient, names);
}

awaitable<http::HttpResponse> PatientController::createPatient(const http::HttpRequest& request,
                                                               std::string userId) {
    RequestNames names;
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = core::percentDecode(userId);
        // Read before anything changes: a device id that cannot be decoded fails the request while
        // nothing is done yet, rather than after the patient exists.
        const std::optional<std::string> deviceId = WebSocketHub::extractDeviceId(request);
        // A body that is not text, not JSON or not an object, or that holds a name that is not a
        // string, throws and becomes the route's failure; an empty or missing name is answered
        // with invalidRequest instead.
        const PatientNames given = readPatientNames(request);
        if (!given.complete()) {
            co_return ErrorAnswer::make(ApiErrorCode::invalidRequest, "firstName and lastName are required");
        }
        const PatientEntity patient =
            co_await patientRepository_.createPatient(*given.firstName, *given.lastName, names.userId);
        hub_.broadcastEvent(changeEvent("patient_created", names.userId, patient, deviceId), names.userId);
        // Answers 200, not 201, with the new patient.
        co_return http::HttpResponse::json(200, toJsonText(patient.toJson()));
    };
    co_return co_await answered(logRepository_, work, "[DEBUG] ApiServerService: Error in POST /api/patients",
                                kCreatePatient, names);
}

awaitable<http::HttpResponse> PatientController::updatePatient(const http::HttpRequest& request,
                                                               std::string userId, std::string patientId) {
    RequestNames names{.patientId = patientId};
    const std::string logMessage = "[DEBUG] ApiServerService: Error in PUT /api/patients/" + patientId;
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = core::percentDecode(userId);
        // Read before the body, as in create, so that a bad device id fails the request before
        // anything changes.
        const std::optional<std::string> deviceId = WebSocketHub::extractDeviceId(request);
        const PatientNames given = readPatientNames(request);
        if (!given.complete()) {
            co_return ErrorAnswer::make(ApiErrorCode::invalidRequest, "firstName and lastName are required");
        }
        // The argument order differs from getPatientById: the names come first, then the patient
        // id, then the user id.
        const PatientEntity patient = co_await patientRepository_.updatePatient(
            *given.firstName, *given.lastName, patientId, names.userId);
        hub_.broadcastEvent(changeEvent("patient_updated", names.userId, patient, deviceId), names.userId);
        co_return http::HttpResponse::json(200, toJsonText(patient.toJson()));
    };
    co_return co_await answered(logRepository_, work, logMessage, kUpdatePatient, names);
}

awaitable<http::HttpResponse> PatientController::deletePatient(const http::HttpRequest& request,
                                                               std::string userId, std::string patientId) {
    RequestNames names{.patientId = patientId};
    const std::string logMessage = "[DEBUG] ApiServerService: Error in DELETE /api/patients/" + patientId;
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = core::percentDecode(userId);
        const std::optional<std::string> deviceId = WebSocketHub::extractDeviceId(request);
        // Fetched before deletion because the event carries the patient as it was, and it can no
        // longer be read once deleted; a missing patient is answered without deletePatient ever
        // being called.
        const std::optional<PatientEntity> patient =
            co_await patientRepository_.getPatientById(names.userId, patientId);
        if (!patient) {
            co_return ErrorAnswer::patientNotFound(patientId);
        }
        co_await patientRepository_.deletePatient(names.userId, patientId);
        hub_.broadcastEvent(changeEvent("patient_deleted", names.userId, *patient, deviceId), names.userId);
        // 204 with no body, so the deleted patient is sent only in the event.
        co_return http::HttpResponse::empty(204);
    };
    co_return co_await answered(logRepository_, work, logMessage, kDeletePatient, names);
}

awaitable<http::HttpResponse> PatientController::patientOpened(const http::HttpRequest& request,
                                                               std::string userId, std::string patientId) {
    RequestNames names{.patientId = patientId};
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        names.userId = core::percentDecode(userId);
        const std::optional<std::string> deviceId = WebSocketHub::extractDeviceId(request);
        // Nothing changes: the lookup only confirms that the patient exists and supplies the data
        // the event carries.
        const std::optional<PatientEntity> patient =
            co_await patientRepository_.getPatientById(names.userId, patientId);
        if (!patient) {
            co_return ErrorAnswer::patientNotFound(patientId);
        }
        hub_.broadcastEvent(changeEvent("patient_opened", names.userId, *patient, deviceId), names.userId);
        co_return http::HttpResponse::empty(204);
    };
    co_return co_await answered(
        logRepository_, work,
        "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/{patientId}/opened",
        kPatientOpened, names);
}

awaitable<http::HttpResponse> PatientController::patientClosed(const http::HttpRequest& request,
                                                               std::string userId) {
    RequestNames names;
    RouteWork work = [&]() -> awaitable<http::HttpResponse> {
        // Neither the user folder nor any patient is looked at: any user may close.
        names.userId = core::percentDecode(userId);
        const std::optional<std::string> deviceId = WebSocketHub::extractDeviceId(request);
        // The event carries no patient, so it does not say which patient was closed.
        hub_.broadcastEvent(changeEvent("patient_closed", names.userId, std::nullopt, deviceId),
                            names.userId);
        co_return http::HttpResponse::empty(204);
    };
    co_return co_await answered(logRepository_, work,
                                "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/closed",
                                kPatientClosed, names);
}

} // namespace orvane::api
