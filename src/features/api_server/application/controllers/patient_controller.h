#pragma once
// Answers the user and patient routes: registers a user, lists, reads, creates, renames and deletes that
// user's patients, and tells the user's devices which patient is on screen. Each change is handed to
// the WebSocket hub before the answer goes out. Everything here runs on the app loop.
#include "core/http/http_request.h"
#include "core/http/http_response.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace orvane::log {
class ILogRepository;
}

namespace orvane::api {

class IPatientRepository;
class WebSocketHub;

class PatientController {
public:
    PatientController(log::ILogRepository& logRepository, IPatientRepository& patientRepository,
                      WebSocketHub& hub);

    // Path parameters arrive as they stand in the path; each handler decodes the user id itself and
    // answers its own failures.
    boost::asio::awaitable<http::HttpResponse> initUser(const http::HttpRequest& request, std::string userId);
    boost::asio::awaitable<http::HttpResponse> listPatients(const http::HttpRequest& request,
                                                            std::string userId);
    boost::asio::awaitable<http::HttpResponse> getPatient(const http::HttpRequest& request,
                                                          std::string userId, std::string patientId);
    boost::asio::awaitable<http::HttpResponse> createPatient(const http::HttpRequest& request,
                                                             std::string userId);
    boost::asio::awaitable<http::HttpResponse> updatePatient(const http::HttpRequest& request,
                                                             std::string userId, std::string patientId);
    boost::asio::awaitable<http::HttpResponse> deletePatient(const http::HttpRequest& request,
                                                             std::string userId, std::string patientId);
    boost::asio::awaitable<http::HttpResponse> patientOpened(const http::HttpRequest& request,
                                                             std::string userId, std::string patientId);
    boost::asio::awaitable<http::HttpResponse> patientClosed(const http::HttpRequest& request,
                                                             std::string userId);

private:
    log::ILogRepository& logRepository_;
    IPatientRepository& patientRepository_;
    WebSocketHub& hub_;
};

} // namespace orvane::api
