#pragma once
// The immutable records the server sends, with their JSON objects (keys in fixed order, absent
// values as null).
#include "core/time/date_time.h"
#include "features/api_server/domain/entities/api_error_code.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::api {

struct PatientEntity {
    std::string id;
    std::string firstName;
    std::string lastName;
    core::TimePoint lastModifiedDate;
    std::int64_t photosCount = 0;

    boost::json::object toJson() const;
    bool operator==(const PatientEntity&) const = default;
};

struct MediaEntity {
    std::string id;
    std::string mimeType;
    std::int64_t size = 0;
    core::TimePoint mediaDate;

    boost::json::object toJson() const;
    bool operator==(const MediaEntity&) const = default;
};

struct ErrorEntity {
    std::string code;
    std::string message;

    boost::json::object toJson() const;
};

struct ErrorResponseEntity {
    ErrorEntity error;

    boost::json::object toJson() const;
};

struct ServerStatusEntity {
    std::string status;

    boost::json::object toJson() const;
};

struct WebSocketEventEntity {
    std::string type;
    std::optional<std::string> userId;
    std::optional<std::string> eventId;
    std::optional<PatientEntity> patient;
    std::optional<MediaEntity> media;
    std::optional<std::string> mediaId;
    std::optional<std::string> deviceId;

    // A copy with the event id replaced.
    WebSocketEventEntity withEventId(std::string newEventId) const;
    boost::json::object toJson() const;
};

struct UserStats {
    std::int64_t patientsCount = 0;
    std::int64_t photosCount = 0;
    bool operator==(const UserStats&) const = default;
};

// Compact JSON text of an object, always valid UTF-8 (ill-formed bytes in its strings become U+FFFD).
std::string toJsonText(const boost::json::object& object);
// The compact error envelope {"error":{"code":...,"message":...,"details":null}}.
std::string errorBody(ApiErrorCode code, const std::string& message);

} // namespace orvane::api
