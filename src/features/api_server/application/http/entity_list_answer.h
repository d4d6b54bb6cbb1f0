#pragma once
// The 200 answers that list entities: a JSON object whose one member, named by the route, holds each
// entity's JSON in the order given ({"patients": [...]}, {"media": [...]}).
#include "features/api_server/application/http/http_response.h"
#include "features/api_server/domain/entities/entities.h"

#include <string_view>
#include <vector>

namespace orvane::api {

HttpResponse entityListAnswer(std::string_view key, const std::vector<PatientEntity>& patients);
HttpResponse entityListAnswer(std::string_view key, const std::vector<MediaEntity>& media);

} // namespace orvane::api
