/*
 * Both overloads share one template that puts each entity's `toJson()` into an array in input
 * order, sets it under the given key, and answers 200 with the JSON text.
 */
#include "features/api_server/application/http/entity_list_answer.h"

#include <boost/json/array.hpp>

namespace orvane::api {

namespace {

template <class Entity>
http::HttpResponse listAnswer(std::string_view key, const std::vector<Entity>& entities) {
    boost::json::array list;
    // Sized up front to the entity count, so the array grows at most once.
    list.reserve(entities.size());
    for (const Entity& entity : entities) {
        list.emplace_back(entity.toJson());
    }
    boost::json::object body;
    // An empty vector still yields the key, as in {"patients":[]}.
    body[key] = std::move(list);
    return http::HttpResponse::json(200, toJsonText(body));
}

} // namespace

http::HttpResponse entityListAnswer(std::string_view key, const std::vector<PatientEntity>& patients) {
    return listAnswer(key, patients);
}

http::HttpResponse entityListAnswer(std::string_view key, const std::vector<MediaEntity>& media) {
    return listAnswer(key, media);
}

} // namespace orvane::api
