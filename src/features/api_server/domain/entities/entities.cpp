/*
 * Turns the server's records into Boost.JSON objects and then into compact text. Each toJson
 * writes its keys in a fixed order, and an absent optional field or nested record becomes JSON
 * null, so every key is always present. Error replies nest an ErrorEntity under "error". errorBody
 * combines the code's wire value with the message and passes the object through toJsonText, which
 * checks the serialized text and replaces ill-formed UTF-8 before it leaves.
 */
#include "features/api_server/domain/entities/entities.h"

#include "core/text/utf8.h"

#include <boost/json/serialize.hpp>

namespace orvane::api {

namespace {
boost::json::value orNull(const std::optional<std::string>& value) {
    if (value) {
        return boost::json::value(*value);
    }
    return nullptr;
}
} // namespace

boost::json::object PatientEntity::toJson() const {
    boost::json::object o;
    o["id"] = id;
    o["firstName"] = firstName;
    o["lastName"] = lastName;
    // Dates are sent as ISO text in local time by core::formatIsoLocal, not as numbers.
    o["lastModifiedDate"] = core::formatIsoLocal(lastModifiedDate);
    o["photosCount"] = photosCount;
    return o;
}

boost::json::object MediaEntity::toJson() const {
    boost::json::object o;
    o["id"] = id;
    o["mimeType"] = mimeType;
    o["size"] = size;
    o["mediaDate"] = core::formatIsoLocal(mediaDate);
    return o;
}

boost::json::object ErrorEntity::toJson() const {
    boost::json::object o;
    o["code"] = code;
    o["message"] = message;
    // The details key is always null, but it is kept so that every error object has the same keys.
    o["details"] = nullptr;
    return o;
}

boost::json::object ErrorResponseEntity::toJson() const {
    boost::json::object o;
    o["error"] = error.toJson();
    return o;
}

boost::json::object ServerStatusEntity::toJson() const {
    boost::json::object o;
    o["status"] = status;
    return o;
}

WebSocketEventEntity WebSocketEventEntity::withEventId(std::string newEventId) const {
    // Copies every field, so the event it is called on stays unchanged.
    WebSocketEventEntity copy = *this;
    copy.eventId = std::move(newEventId);
    return copy;
}

boost::json::object WebSocketEventEntity::toJson() const {
    boost::json::object o;
    o["type"] = type;
    o["userId"] = orNull(userId);
    o["eventId"] = orNull(eventId);
    o["patient"] = patient ? boost::json::value(patient->toJson()) : boost::json::value(nullptr);
    o["media"] = media ? boost::json::value(media->toJson()) : boost::json::value(nullptr);
    o["mediaId"] = orNull(mediaId);
    o["deviceId"] = orNull(deviceId);
    return o;
}

std::string toJsonText(const boost::json::object& object) {
    std::string text = boost::json::serialize(object);
    // Names read from disk can be any bytes, and the serializer copies them as they are. They can only
    // stand inside strings, so replacing the ill-formed ones keeps the text valid JSON and valid UTF-8.
    if (core::validUtf8PrefixLength(text) == text.size()) {
        return text;
    }
    return core::toValidUtf8(text);
}

std::string errorBody(ApiErrorCode code, const std::string& message) {
    return toJsonText(ErrorResponseEntity{ErrorEntity{std::string(wireValue(code)), message}}.toJson());
}

} // namespace orvane::api
