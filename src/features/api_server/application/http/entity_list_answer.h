#pragma once
// The 200 answers that list entities: a JSON object whose one member, named by the route, holds each
// entity's JSON in the order given ({"patients": [...]}, {"media": [...]}).
#include "core/http/http_response.h"
#include "features/api_server/domain/entities/entities.h"

#include <string_view>
#include <vector>

namespace orvane::api {

http::HttpResponse entityListAnswer(std::string_view key, const std::vector<PatientEntity>& patients);
http::HttpResponse entityListAnswer(std::string_view key, const std::vector<MediaEntity>& media);

} // namespace orvane::api
