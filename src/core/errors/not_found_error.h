#pragma once
// A state error for something a request names that is not there, saying what is missing so that an
// answer is chosen by kind rather than by reading the message. The message stays the one clients and
// logs have always seen ("User folder not found: <id>", "Patient folder not found: <id>", ...).
#include "core/errors/errors.h"

#include <string>

namespace orvane::core {

class NotFoundError : public StateError {
public:
    enum class Missing {
        // The user's folder (or a user id that names no folder).
        userFolder,
        // The patient: no folder carries the id, or the folder is no patient's.
        patient,
        // A photograph of the patient.
        media,
    };

    NotFoundError(Missing missing, std::string message) : StateError(std::move(message)), missing_(missing) {}
    Missing missing() const noexcept { return missing_; }

private:
    Missing missing_;
};

} // namespace orvane::core
