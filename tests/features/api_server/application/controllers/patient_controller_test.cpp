// The user and patient endpoints driven over loopback against the real patient and statistics
// repositories in a temporary source folder, with the real WebSocket hub.
#include "features/api_server/application/controllers/patient_controller.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/application/websocket/web_socket_hub.h"

#include "core/fs/atomic_file_writer.h"
#include "features/api_server/data/repositories/patient_repository_impl.h"
#include "features/api_server/data/repositories/user_stats_repository_impl.h"

#include "support/api_server_test_fixture.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/http_test_client.h"
#include "support/temp_dir.h"

#include <QString>
#include <QSysInfo>

#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <regex>

using namespace orvane;
using namespace orvane::test;
using boost::asio::awaitable;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Builds the exact error body the server is expected to send. Cases compare it by string equality,
// so the member order code, message, details must match the server's, and boost::json::object
// keeps the order in which members are inserted.
std::string errorJson(const std::string& code, const std::string& message) {
    boost::json::object error{{"code", code}, {"message", message}, {"details", nullptr}};
    return boost::json::serialize(boost::json::object{{"error", error}});
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// rescanned and the loop ends. For example, replaceAll("{p}/x/{p}", "{p}", "7") gives "7/x/7".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Accepts only lowercase hex with version nibble 4 and a variant nibble of 8, 9, a or b. An
// uppercase or version-1 id fails, so the server's ids are held to that exact form.
bool isVersion4Uuid(const std::string& text) {
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(text, form);
}

// The JSON object a text holds; an empty object, and a test failure, when it holds none.
boost::json::object jsonObject(const std::string& text) {
    // Parsing with an error_code instead of letting it throw keeps a bad message as one recorded
    // failure, rather than an exception that would end the whole table of cases.
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) {
        ADD_FAILURE() << "not a JSON object: " << text;
        return {};
    }
    return value.get_object();
}

// A member of a JSON object, or null when the value is no object or lacks the member.
boost::json::value member(const boost::json::value& object, std::string_view key) {
    // The found value is copied out so the result outlives the object. Returning null instead of
    // failing lets calls chain, as in member(member(event, "patient"), "firstName"), when
    // "patient" is null.
    const boost::json::value* found = object.is_object() ? object.get_object().if_contains(key) : nullptr;
    return found ? *found : boost::json::value();
}

// A JSON string member as text (empty for any other kind of value).
std::string text(const boost::json::value& value) {
    return value.is_string() ? std::string(value.get_string()) : std::string();
}

// Keys come back in the object's stored order, which follows the order of the parsed text, so a
// test can check the server's field order and not just which fields are present.
std::vector<std::string> keysOf(const boost::json::object& object) {
    std::vector<std::string> keys;
    for (const auto& member : object) {
        keys.emplace_back(member.key());
    }
    return keys;
}

// Runs the real patient and statistics repositories over a temporary source folder. Members are
// initialised in declaration order, and each one uses earlier ones: source needs temp,
// sourceFolder needs source, and patientRepository needs disk and patientLocks. Reordering them
// would hand a member something not yet built.
class PatientHandlersTest : public ApiServerTestBase {
protected:
    TempDir temp;
    fs::path source = temp / "source";
    fs::path modelFile = temp / "product_name";
    FakeSourceFolderRepository sourceFolder{source.string()};
    // A single-thread pool whose executor is handed to the patient repository for its disk work.
    boost::asio::thread_pool disk{1};
    core::KeyedSharedMutex patientLocks;
    api::PatientRepositoryImpl patientRepository{sourceFolder, logs, disk.get_executor(),
                                                 std::make_shared<core::AtomicFileWriter>(), patientLocks};
    api::UserStatsRepositoryImpl statsRepository{sourceFolder, logs};
    // Stays zero until start() runs the server; send() and connect() need the real port, so they
    // only work after start().
    std::uint16_t port = 0;
    // The io_context the WebSocket test clients run on, kept separate from the server's loop.
    boost::asio::io_context clients;

    // The source folder must exist before any user is registered under it. The model file is only
    // pointed at here, and cases create or delete it to change what the statistics report as the
    // host name.
    void SetUp() override {
        ApiServerTestBase::SetUp();
        fs::create_directories(source);
        config.deviceModelFile = modelFile;
    }

    // The delays go into config before the service is built, because the service receives config
    // at construction. The broadcast test uses them as the offsets of the three copies of each
    // event: with {0ms, 100ms, 400ms}, copies arrive at about 0, 100 and 400 ms.
    void start(std::array<std::chrono::milliseconds, 3> delays) {
        config.broadcastDelays = delays;
        service = std::make_unique<api::ApiServerService>(logs, patientRepository, media, statsRepository,
                                                          version, config);
        port = startServer();
    }

    // Each request uses a fresh client on the current port. A Content-Type header is sent only
    // when one is given, so cases without one check the server's handling of a body with no
    // declared type.
    TestResponse send(const std::string& method, const std::string& target, const std::string& body = "",
                      const std::optional<std::string>& contentType = std::nullopt) {
        HttpTestClient client(port);
        std::vector<std::pair<std::string, std::string>> headers;
        if (contentType) {
            headers.emplace_back("Content-Type", *contentType);
        }
        return client.request(method, target, body, headers);
    }

    // userQuery is the id exactly as it appears in the URL, and decodedUser is the id the hub
    // should file the connection under. Waiting until the hub counts expectedConnections for that
    // user ensures that events sent afterwards are not lost to a connection that is not yet
    // registered.
    std::unique_ptr<WebSocketTestClient> connect(const std::string& userQuery, const std::string& decodedUser,
                                                 std::size_t expectedConnections) {
        auto client = std::make_unique<WebSocketTestClient>(clients, port, "/api/ws?userId=" + userQuery);
        EXPECT_TRUE(eventually(
            [&] { return service->webSocketHub().connectionCount(decodedUser) == expectedConnections; }));
        return client;
    }

    // The types of the events the hub has sent so far to `client`, a connection of `userId`. With equal
    // delays the hub sends events in the order they were handed to it, so a marker event handed over
    // now arrives after all of them.
    std::vector<std::string> eventsSoFar(WebSocketTestClient& client, const std::string& userId) {
        // The marker has only a type and user id, and it is broadcast on the server's loop like
        // any handler's event.
        const api::WebSocketEventEntity marker{"marker", userId, {}, {}, {}, {}, {}};
        onLoopValue([&] { service->webSocketHub().broadcastEvent(marker, userId); });
        std::vector<std::string> types;
        // Each event, the marker included, arrives three times, so the loop stops at the third
        // marker copy. Types seen before the first marker belong to earlier events, and anything
        // arriving between marker copies is a failure. For an event of type T, the stream T, T, T,
        // marker, marker, marker yields {T, T, T}.
        for (int markers = 0; markers < 3;) {
            // If a message never arrives, the 3s wait ends the loop instead of blocking the test
            // forever.
            auto message = client.next(3s);
            if (!message) {
                ADD_FAILURE() << "the marker never came";
                break;
            }
            auto type = text(member(jsonObject(message->text), "type"));
            if (type == "marker") {
                ++markers;
            } else if (markers == 0) {
                types.push_back(type);
            } else {
                ADD_FAILURE() << type << " came between the copies of the marker";
            }
        }
        return types;
    }

    api::PatientEntity seedPatient(const std::string& userId, const std::string& firstName,
                                   const std::string& lastName) {
        // initUser comes first because creating a patient for a user with no folder answers
        // USER_NOT_FOUND, as the "create in an unregistered user" case shows. onLoop runs the
        // coroutine on the server's loop and hands back its result.
        return onLoop([&]() -> awaitable<api::PatientEntity> {
            co_await patientRepository.initUser(userId);
            co_return co_await patientRepository.createPatient(firstName, lastName, userId);
        });
    }

    // Folders directly in the user's folder.
    std::size_t folderCount(const std::string& userId) const {
        // Only directories count, so files written into the user folder do not change the number.
        // directory_iterator throws if the user folder does not exist, so this needs user "u"
        // already registered.
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(source / ("user_" + userId))) {
            count += entry.is_directory();
        }
        return count;
    }

    // The statistics body as this machine reports it.
    std::string statsJson(std::int64_t patients, std::int64_t photos, const std::string& model) const {
        // The host name gets " - <model>" only when a model is given. The first test writes the
        // model file with a trailing newline and expects the name without it, e.g. "host - Test
        // Box 3000".
        std::string hostName = QSysInfo::machineHostName().toStdString();
        if (!model.empty()) {
            hostName += " - " + model;
        }
        // Members are inserted in the order the server is expected to send them, because the cases
        // compare serialized text. The platform is fixed to "linux", so these expectations hold
        // only on a Linux host.
        boost::json::object body;
        body["patientsCount"] = patients;
        body["photosCount"] = photos;
        body["serverPlatform"] = "linux";
        body["serverOsVersion"] = QSysInfo::prettyProductName().toStdString();
        body["serverHostname"] = hostName;
        body["serverVersion"] = "1.0.0+1";
        body["serverChannel"] = "stable";
        return boost::json::serialize(body);
    }
};

// Cases run in table order against one server and share state, and later expectations count on
// earlier cases. "list" expects 5 patients: Jean, Del Ete, the blank-named one, Hélène and Ann.
// "stats" expects 4, because "delete" removes Del Ete before it runs.
TEST_F(PatientHandlersTest, EndpointsAnswerWithTheirStatusBodyAndFolderEffect) {
    start({0ms, 0ms, 0ms});
    // The statistics cases read this file, and the last case deletes it to check the host name
    // without a model.
    writeFile(modelFile, "Test Box 3000\n");
    const auto jean = seedPatient("u", "Jean", "Dupont");
    const auto doomed = seedPatient("u", "Del", "Ete");
    // The watcher connects before any case so eventsSoFar can check, case by case, that exactly
    // the expected event type reached user "u".
    auto watcher = connect("u", "u", 1);
    std::string createdId;

    // One row of the table. Unset optionals skip their check, while userFolderChange defaults to
    // 0, so every case also asserts that it added or removed no patient folder unless it says
    // otherwise.
    struct Case {
        std::string name;
        std::string method;
        std::string target; // "{p}" and "{d}" stand for the ids of Jean and of the doomed patient
        std::string body = "";
        std::optional<std::string> contentType = std::nullopt;
        int status = 200;
        std::optional<std::string> answer = std::nullopt; // the exact body, when fixed
        std::function<void(const TestResponse&)> check = nullptr;
        std::optional<std::string> log = std::nullopt;   // the handler's exception record
        std::optional<std::string> event = std::nullopt; // the type of the events user "u" receives
        int userFolderChange = 0;                        // patient folders of user "u" added (or removed)
        std::function<void()> prepare = nullptr;
        std::function<void()> effect = nullptr;
    };
    // Shared by every create and update case that fails validation for a missing, null or empty
    // name.
    const std::string badNames = errorJson("INVALID_REQUEST", "firstName and lastName are required");
    const std::string json = "application/json";
    const std::vector<Case> cases = {
        {.name = "register",
         .method = "POST",
         .target = "/api/users/abc",
         .body = "ignored",
         .status = 201,
         .answer = "",
         .effect =
             [&] {
                 // The body is ignored, and a repeated registration still answers 201, as the next
                 // case checks.
                 EXPECT_TRUE(fs::is_directory(source / "user_abc"));
             }},
        {.name = "register again", .method = "POST", .target = "/api/users/abc", .status = 201, .answer = ""},
        {.name = "register keeps '+'",
         .method = "POST",
         .target = "/api/users/a+b",
         .status = 201,
         .effect =
             [&] {
                 // The path segment keeps '+' as '+' instead of turning it into a space.
                 EXPECT_TRUE(fs::is_directory(source / "user_a+b"));
             }},
        {.name = "list of unregistered user",
         .method = "GET",
         .target = "/api/users/nobody/patients",
         .status = 404,
         .answer = errorJson("USER_NOT_FOUND", "User folder not found: nobody"),
         .log = "[DEBUG] ApiServerService: Error in GET /api/patients"},
        {.name = "decoded user id in messages",
         .method = "GET",
         .target = "/api/users/Dr%20Martin/patients",
         .status = 404,
         .answer = errorJson("USER_NOT_FOUND", "User folder not found: Dr Martin")},
        {.name = "register decoded user id",
         .method = "POST",
         .target = "/api/users/Dr%20Martin",
         .status = 201,
         .effect =
             [&] {
                 // The user id is percent-decoded before it names the folder, so "Dr%20Martin"
                 // becomes "user_Dr Martin".
                 EXPECT_TRUE(fs::is_directory(source / "user_Dr Martin"));
             }},
        {.name = "empty list",
         .method = "GET",
         .target = "/api/users/Dr%20Martin/patients",
         .answer = R"({"patients":[]})"},
        {.name = "user id that decodes to a path",
         .method = "POST",
         .target = "/api/users/abc%2F..%2F..%2Fevil",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to initialize user"),
         .log = "[DEBUG] ApiServerService: Error in POST /api/users/{userId}",
         .effect =
             [&] {
                 // The request is refused with 500, and nothing may appear outside the user's
                 // folder under either the temporary root or the source folder.
                 EXPECT_FALSE(fs::exists(temp / "evil"));
                 EXPECT_FALSE(fs::exists(source / "evil"));
             }},
        {.name = "invalid percent-encoding in list",
         .method = "GET",
         .target = "/api/users/a%zz/patients",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to retrieve patients")},
        {.name = "percent-encoding that is not UTF-8 in register",
         .method = "POST",
         .target = "/api/users/a%C3%28",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to initialize user")},
        {.name = "percent-encoding that is not UTF-8 in create",
         .method = "POST",
         .target = "/api/users/%C3%28/patients",
         .body = R"({"firstName":"A","lastName":"B"})",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to create patient"),
         .log = "[DEBUG] ApiServerService: Error in POST /api/patients"},
        {.name = "invalid percent-encoding in stats (logged as received)",
         .method = "GET",
         .target = "/api/users/a%zz/stats",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to retrieve patient stats"),
         .log = "[DEBUG] ApiServerService: Error in GET /api/users/a%zz/stats"},
        {.name = "invalid percent-encoding in closed",
         .method = "POST",
         .target = "/api/users/a%zz/patients/closed",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to notify patient closed"),
         .log = "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/closed"},
        {.name = "create without lastName",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = R"({"firstName":"Ann"})",
         .status = 400,
         .answer = badNames},
        {.name = "create with empty lastName",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = R"({"firstName":"Ann","lastName":""})",
         .status = 400,
         .answer = badNames},
        {.name = "create with null firstName",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = R"({"firstName":null,"lastName":"Lee"})",
         .status = 400,
         .answer = badNames},
        {.name = "create with body that is not JSON",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = R"({"firstName":"Ann",)",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to create patient"),
         .log = "[DEBUG] ApiServerService: Error in POST /api/patients"},
        {.name = "create with body that is not an object",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = R"(["Ann","Lee"])",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to create patient")},
        {.name = "create with a number as name",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = R"({"firstName":1,"lastName":"Lee"})",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to create patient")},
        {.name = "create with bytes that are not UTF-8",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = "{\"firstName\":\"H\xe9l\xe8ne\",\"lastName\":\"Lee\"}",
         .contentType = json,
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to create patient")},
        {.name = "create with unknown charset",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = R"({"firstName":"Ann","lastName":"Lee"})",
         .contentType = "application/json; charset=klingon",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to create patient")},
        {.name = "create with non-ASCII bytes declared us-ascii",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = "{\"firstName\":\"H\xe9l\xe8ne\",\"lastName\":\"Lee\"}",
         .contentType = "application/json; charset=US-ASCII",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to create patient")},
        {.name = "create with a device id that cannot be decoded creates nothing",
         .method = "POST",
         .target = "/api/users/u/patients?deviceId=%25zz",
         .body = R"({"firstName":"Ann","lastName":"Lee"})",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to create patient")},
        {.name = "create in an unregistered user",
         .method = "POST",
         .target = "/api/users/nobody/patients",
         .body = R"({"firstName":"Ann","lastName":"Lee"})",
         .status = 404,
         .answer = errorJson("USER_NOT_FOUND", "User folder not found: nobody")},
        {.name = "create with names of spaces",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = R"({"firstName":"  ","lastName":" ","extra":[1]})",
         .check =
             [&](const TestResponse& response) {
                 // Names made only of spaces are not empty, so they pass validation, and unknown
                 // members such as "extra" are ignored.
                 auto patient = jsonObject(response.body);
                 EXPECT_EQ(member(patient, "firstName"), "  ");
                 EXPECT_EQ(member(patient, "lastName"), " ");
                 // With blank names the expected folder is just "patient_<id>", with no name
                 // prefix before it.
                 EXPECT_TRUE(
                     fs::is_directory(source / "user_u" / ("patient_" + text(member(patient, "id")))));
             },
         .event = "patient_created",
         .userFolderChange = 1},
        {.name = "create with a Latin-1 body",
         .method = "POST",
         .target = "/api/users/u/patients",
         .body = "{\"firstName\":\"H\xe9l\xe8ne\",\"lastName\":\"Ma\xeetre\"}",
         .contentType = "application/json; Charset=\"ISO-8859-1\"",
         .check =
             [&](const TestResponse& response) {
                 // The charset parameter is matched case-insensitively and in quotes, and the
                 // ISO-8859-1 bytes are converted to UTF-8 before they are stored and returned.
                 auto patient = jsonObject(response.body);
                 EXPECT_EQ(member(patient, "firstName"), "Hélène");
                 EXPECT_EQ(member(patient, "lastName"), "Maître");
                 EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
                 // The folder name is "<firstName> <lastName> patient_<id>", and
                 // _patient_info.json holds just the two names in UTF-8.
                 auto folder = source / "user_u" / ("Hélène Maître patient_" + text(member(patient, "id")));
                 ASSERT_TRUE(fs::exists(folder / "_patient_info.json"));
                 EXPECT_EQ(readFile(folder / "_patient_info.json"),
                           R"({"firstName":"Hélène","lastName":"Maître"})");
             },
         .event = "patient_created",
         .userFolderChange = 1},
        {.name = "create",
         .method = "POST",
         .target = "/api/users/u/patients?deviceId=tab",
         .body = R"({"firstName":"Ann","lastName":"Lee"})",
         .contentType = "application/json; charset=utf-8",
         .check =
             [&](const TestResponse& response) {
                 // The new patient's fields must come in this order, and a new patient starts with
                 // 0 photos.
                 auto patient = jsonObject(response.body);
                 EXPECT_EQ(keysOf(patient), (std::vector<std::string>{"id", "firstName", "lastName",
                                                                      "lastModifiedDate", "photosCount"}));
                 // createdId is written here, which is why the case table captures it by
                 // reference.
                 createdId = text(member(patient, "id"));
                 EXPECT_TRUE(isVersion4Uuid(createdId)) << createdId;
                 EXPECT_EQ(member(patient, "firstName"), "Ann");
                 EXPECT_EQ(member(patient, "photosCount"), 0);
                 EXPECT_TRUE(fs::is_directory(source / "user_u" / ("Ann Lee patient_" + createdId)));
             },
         .event = "patient_created",
         .userFolderChange = 1},
        {.name = "get",
         .method = "GET",
         .target = "/api/users/u/patients/{p}",
         .answer = api::toJsonText(jean.toJson())},
        {.name = "get unknown patient",
         .method = "GET",
         .target = "/api/users/u/patients/nope",
         .status = 404,
         .answer = errorJson("PATIENT_NOT_FOUND", "Patient with id 'nope' not found")},
        {.name = "get in unregistered user",
         .method = "GET",
         .target = "/api/users/nobody/patients/{p}",
         .status = 404,
         .answer = errorJson("USER_NOT_FOUND", "User folder not found: nobody"),
         .log = "[DEBUG] ApiServerService: Error in GET /api/patients/{p}"},
        {.name = "list",
         .method = "GET",
         .target = "/api/users/u/patients",
         .check =
             [&](const TestResponse& response) {
                 // The list body has only the "patients" member, and the 5 comes from the two
                 // seeded patients plus the three created by the earlier successful create cases.
                 auto body = jsonObject(response.body);
                 EXPECT_EQ(keysOf(body), std::vector<std::string>{"patients"});
                 auto patients = member(body, "patients");
                 ASSERT_TRUE(patients.is_array());
                 EXPECT_EQ(patients.get_array().size(), 5u);
             }},
        {.name = "update renames",
         .method = "PUT",
         .target = "/api/users/u/patients/{p}",
         .body = R"({"firstName":"Jeanne","lastName":"Durand"})",
         .check =
             [&](const TestResponse& response) {
                 // Renaming keeps the id and moves the folder to the new names, leaving no folder
                 // under the old ones.
                 auto patient = jsonObject(response.body);
                 EXPECT_EQ(text(member(patient, "id")), jean.id);
                 EXPECT_EQ(member(patient, "firstName"), "Jeanne");
                 EXPECT_TRUE(fs::is_directory(source / "user_u" / ("Jeanne Durand patient_" + jean.id)));
                 EXPECT_FALSE(fs::exists(source / "user_u" / ("Jean Dupont patient_" + jean.id)));
             },
         .event = "patient_updated"},
        {.name = "update with empty firstName",
         .method = "PUT",
         .target = "/api/users/u/patients/{p}",
         .body = R"({"firstName":"","lastName":"Durand"})",
         .status = 400,
         .answer = badNames},
        {.name = "update unknown patient",
         .method = "PUT",
         .target = "/api/users/u/patients/nope",
         .body = R"({"firstName":"A","lastName":"B"})",
         .status = 404,
         .answer = errorJson("PATIENT_NOT_FOUND", "Patient with id 'nope' not found"),
         .log = "[DEBUG] ApiServerService: Error in PUT /api/patients/nope"},
        {.name = "update in unregistered user",
         .method = "PUT",
         .target = "/api/users/nobody/patients/{p}",
         .body = R"({"firstName":"A","lastName":"B"})",
         .status = 404,
         .answer = errorJson("USER_NOT_FOUND", "User folder not found: nobody")},
        {.name = "update whose new folder exists and is not empty",
         .method = "PUT",
         .target = "/api/users/u/patients/{p}",
         // " patient_" inside a name makes a folder name that carries another id, so the blocking
         // folder is never taken for the patient's own.
         .body = R"({"firstName":"a patient_x","lastName":"Durand"})",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to update patient"),
         .log = "[DEBUG] ApiServerService: Error in PUT /api/patients/{p}",
         .prepare =
             [&] { writeFile(source / "user_u" / ("a patient_x Durand patient_" + jean.id) / "f", "x"); },
         .effect =
             [&] {
                 // The rename is blocked by a non-empty folder, yet _patient_info.json in the
                 // patient's current folder already holds the new names. The blocking folder is
                 // removed only after the loop has counted folders, because prepare made it before
                 // the count.
                 auto current = source / "user_u" / ("Jeanne Durand patient_" + jean.id);
                 EXPECT_EQ(readFile(current / "_patient_info.json"),
                           R"({"firstName":"a patient_x","lastName":"Durand"})");
                 fs::remove_all(source / "user_u" / ("a patient_x Durand patient_" + jean.id));
             }},
        {.name = "opened",
         .method = "POST",
         .target = "/api/users/u/patients/{p}/opened",
         .status = 204,
         .answer = "",
         .event = "patient_opened"},
        {.name = "opened unknown patient",
         .method = "POST",
         .target = "/api/users/u/patients/nope/opened",
         .status = 404,
         .answer = errorJson("PATIENT_NOT_FOUND", "Patient with id 'nope' not found")},
        {.name = "opened in unregistered user",
         .method = "POST",
         .target = "/api/users/nobody/patients/{p}/opened",
         .status = 404,
         .answer = errorJson("USER_NOT_FOUND", "User folder not found: nobody"),
         .log = "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/{patientId}/opened"},
        {.name = "closed",
         .method = "POST",
         .target = "/api/users/u/patients/closed",
         .status = 204,
         .answer = "",
         .event = "patient_closed"},
        {.name = "closed for unregistered user",
         .method = "POST",
         .target = "/api/users/ghost/patients/closed",
         .status = 204,
         .answer = "",
         .effect =
             [&] {
                 // Closing needs no user folder and creates none, and no event reaches user "u".
                 EXPECT_FALSE(fs::exists(source / "user_ghost"));
             }},
        {.name = "delete unknown patient",
         .method = "DELETE",
         .target = "/api/users/u/patients/nope",
         .status = 404,
         .answer = errorJson("PATIENT_NOT_FOUND", "Patient with id 'nope' not found")},
        {.name = "delete in unregistered user",
         .method = "DELETE",
         .target = "/api/users/nobody/patients/{d}",
         .status = 404,
         .answer = errorJson("USER_NOT_FOUND", "User folder not found: nobody"),
         .log = "[DEBUG] ApiServerService: Error in DELETE /api/patients/{d}"},
        {.name = "delete with a device id that cannot be decoded deletes nothing",
         .method = "DELETE",
         .target = "/api/users/u/patients/{d}?deviceId=%25C3%2528",
         .status = 500,
         .answer = errorJson("INTERNAL_ERROR", "Failed to delete patient"),
         .log = "[DEBUG] ApiServerService: Error in DELETE /api/patients/{d}"},
        {.name = "delete",
         .method = "DELETE",
         .target = "/api/users/u/patients/{d}",
         .status = 204,
         .answer = "",
         .event = "patient_deleted",
         .userFolderChange = -1,
         .effect =
             [&] {
                 // This case comes after the failed delete with an undecodable device id, so the
                 // doomed patient is still there and exactly one folder goes away.
                 EXPECT_FALSE(fs::exists(source / "user_u" / ("Del Ete patient_" + doomed.id)));
             }},
        {.name = "stats of unregistered user",
         .method = "GET",
         .target = "/api/users/nobody/stats",
         .answer = statsJson(0, 0, "Test Box 3000"),
         .effect =
             [&] {
                 // Statistics of an unknown user are zeros and do not register the user.
                 EXPECT_FALSE(fs::exists(source / "user_nobody"));
             }},
        {.name = "stats count patients and photographs",
         .method = "GET",
         .target = "/api/users/u/stats",
         .answer = statsJson(4, 2, ""),
         .prepare =
             [&] {
                 // Removing the model file leaves the host name without a suffix. Jean's folder
                 // carries the name "Jeanne Durand" from the earlier rename. Three files are
                 // written and the answer expects photosCount 2.
                 fs::remove(modelFile);
                 auto medias = source / "user_u" / ("Jeanne Durand patient_" + jean.id) / "medias";
                 writeFile(medias / "a.jpg", "jpeg");
                 writeFile(medias / "b.JPEG", "jpeg");
                 writeFile(medias / "c.png", "png");
             }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the {p} and {d} placeholders with the seeded ids in targets, answers and log
        // messages.
        auto ids = [&](std::string text) {
            return replaceAll(replaceAll(std::move(text), "{p}", jean.id), "{d}", doomed.id);
        };
        // prepare runs before the logs are cleared and the folders are counted, so its own files
        // and folders are not charged to the request.
        if (c.prepare) {
            c.prepare();
        }
        logs.clear();
        const std::size_t foldersBefore = folderCount("u");

        TestResponse response = send(c.method, ids(c.target), c.body, c.contentType);

        EXPECT_EQ(response.status, c.status) << response.body;
        if (c.answer) {
            EXPECT_EQ(response.body, ids(*c.answer));
        }
        if (c.status == 204) {
            // A 204 answer must carry no Content-Type, while every other answer's type must start
            // with "application/json"; rfind(..., 0) == 0 is a prefix test.
            EXPECT_FALSE(response.header("Content-Type"));
        } else {
            EXPECT_EQ(response.header("Content-Type").value_or("").rfind("application/json", 0), 0u);
        }
        if (c.check) {
            c.check(response);
        }
        if (c.log) {
            EXPECT_TRUE(logs.has("exception", ids(*c.log))) << *c.log;
        }
        // Both sides are cast to int so a change of -1 compares correctly instead of wrapping as
        // unsigned.
        EXPECT_EQ(static_cast<int>(folderCount("u")), static_cast<int>(foldersBefore) + c.userFolderChange);
        // Either three copies of the expected event, or nothing at all, must have reached user "u"
        // for this case.
        EXPECT_EQ(eventsSoFar(*watcher, "u"),
                  c.event ? std::vector<std::string>(3, *c.event) : std::vector<std::string>{});
        if (c.effect) {
            c.effect();
        }
    }
}

// With the source folder path cleared, every route that touches the folder answers 500 with its
// own message. The logged record keeps the route's message and carries the underlying error
// separately.
TEST_F(PatientHandlersTest, WithoutSourceFolderEveryRouteThatReadsTheFolderAnswers500WithItsOwnMessage) {
    start({0ms, 0ms, 0ms});
    // The path is cleared on the server's loop after start(), so the service is built while the
    // path is still set.
    onLoop([&] { return sourceFolder.clearSourceFolderPath(); });
    const std::string names = R"({"firstName":"Ann","lastName":"Lee"})";
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        std::string message;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/users/u", "", "Failed to initialize user",
         "[DEBUG] ApiServerService: Error in POST /api/users/{userId}"},
        {"GET", "/api/users/u/patients", "", "Failed to retrieve patients",
         "[DEBUG] ApiServerService: Error in GET /api/patients"},
        {"GET", "/api/users/u/patients/p1", "", "Failed to retrieve patient",
         "[DEBUG] ApiServerService: Error in GET /api/patients/p1"},
        {"POST", "/api/users/u/patients", names, "Failed to create patient",
         "[DEBUG] ApiServerService: Error in POST /api/patients"},
        {"PUT", "/api/users/u/patients/p1", names, "Failed to update patient",
         "[DEBUG] ApiServerService: Error in PUT /api/patients/p1"},
        {"DELETE", "/api/users/u/patients/p1", "", "Failed to delete patient",
         "[DEBUG] ApiServerService: Error in DELETE /api/patients/p1"},
        {"POST", "/api/users/u/patients/p1/opened", "", "Failed to notify patient opened",
         "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/{patientId}/opened"},
        {"GET", "/api/users/Dr%20X/stats", "", "Failed to retrieve patient stats",
         "[DEBUG] ApiServerService: Error in GET /api/users/Dr%20X/stats"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        logs.clear();
        TestResponse response = send(c.method, c.target, c.body);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.body, errorJson("INTERNAL_ERROR", c.message));
        // ASSERT stops the test before record is dereferenced when no record has that message.
        const auto* record = logs.find(c.log);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->level, "exception");
        EXPECT_EQ(record->message, c.log);
        EXPECT_EQ(record->error, "Bad state: Source folder not configured");
    }
    // Closing a patient reads nothing, so it still succeeds.
    EXPECT_EQ(send("POST", "/api/users/u/patients/closed").status, 204);
}

// Two connections of one user, given differently encoded queries, must each get three identical
// copies at the configured offsets, while another user gets none.
TEST_F(PatientHandlersTest, CreatedPatientReachesEveryConnectionOfTheUserThreeTimesAndNoOtherUser) {
    start({0ms, 100ms, 400ms});
    ASSERT_EQ(send("POST", "/api/users/Dr%20A").status, 201);
    auto first = connect("Dr%20A", "Dr A", 1);
    // "Dr%2520A" is expected to land on the same user as "Dr%20A", so the hub must count 2
    // connections for "Dr A".
    auto second = connect("Dr%2520A", "Dr A", 2);
    auto other = connect("B", "B", 1);

    const auto sentAt = std::chrono::steady_clock::now();
    TestResponse created = send("POST", "/api/users/Dr%20A/patients?deviceId=tab%201",
                                R"({"firstName":"Hélène","lastName":"Martin"})", "application/json");
    ASSERT_EQ(created.status, 200) << created.body;

    // Collects three messages from each of the two connections within 3s, one list per connection.
    const auto copies = WebSocketTestClient::nextFromEach({first.get(), second.get()}, 3, 3s);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        ASSERT_EQ(copies[i].size(), 3u) << "copies of connection " << i;
    }
    // Every copy on both connections must match the first one byte for byte, eventId included, so
    // the copies are resends of one event.
    const std::string sentText = copies[0][0].text;
    for (const auto& list : copies) {
        for (const auto& message : list) {
            EXPECT_EQ(message.text, sentText);
        }
        // The bounds are 20ms under the 100ms and 400ms delays to allow for timer jitter. The
        // third copy is measured from before the request was sent, so it cannot arrive earlier
        // than about 380ms after it.
        EXPECT_GE(list[1].arrivedAt - list[0].arrivedAt, 80ms);
        EXPECT_GE(list[2].arrivedAt - sentAt, 380ms);
    }
    auto event = jsonObject(sentText);
    EXPECT_EQ(member(event, "type"), "patient_created");
    EXPECT_EQ(member(event, "userId"), "Dr A");
    EXPECT_EQ(member(event, "deviceId"), "tab 1");
    EXPECT_TRUE(isVersion4Uuid(text(member(event, "eventId")))) << member(event, "eventId");
    // The event carries the patient exactly as the create response returned it.
    EXPECT_EQ(member(event, "patient"), boost::json::value(jsonObject(created.body)));
    EXPECT_TRUE(member(event, "media").is_null());
    EXPECT_TRUE(member(event, "mediaId").is_null());
    // By now the third copies have already reached user "Dr A", so a copy for "B" would have
    // arrived too. 100ms of silence shows that none was sent.
    EXPECT_FALSE(other->next(100ms));
}

// Calls the controller directly on the server's loop and broadcasts a marker right after each
// handler returns. The event's three copies must all come before the marker's, which holds only if
// the handler gave the event to the hub before returning.
TEST_F(PatientHandlersTest, EachChangeIsHandedToTheHubBeforeItsHandlerReturns) {
    start({0ms, 0ms, 0ms});
    const auto patient = seedPatient("A", "Jean", "Dupont");
    auto client = connect("A", "A", 1);
    const api::WebSocketEventEntity marker{"marker", "A", {}, {}, {}, {}, {}};
    // The controller the server routes to, over the same repository and hub.
    api::PatientController patients(logs, patientRepository, service->webSocketHub());

    struct Step {
        std::string type;
        std::function<awaitable<http::HttpResponse>(const http::HttpRequest&)> call;
        std::string body;
        int status;
        // The names of the patient the event carries; nothing for an event without a patient.
        std::optional<std::string> firstName;
    };
    const std::vector<Step> steps = {
        {"patient_created", [&](const http::HttpRequest& r) { return patients.createPatient(r, "A"); },
         R"({"firstName":"Ann","lastName":"Lee"})", 200, "Ann"},
        {"patient_updated",
         [&](const http::HttpRequest& r) { return patients.updatePatient(r, "A", patient.id); },
         R"({"firstName":"Jeanne","lastName":"Durand"})", 200, "Jeanne"},
        {"patient_opened",
         [&](const http::HttpRequest& r) { return patients.patientOpened(r, "A", patient.id); }, "", 204,
         "Jeanne"},
        {"patient_closed", [&](const http::HttpRequest& r) { return patients.patientClosed(r, "A"); }, "",
         204, std::nullopt},
        // The event carries the patient as read before the deletion.
        {"patient_deleted",
         [&](const http::HttpRequest& r) { return patients.deletePatient(r, "A", patient.id); }, "", 204,
         "Jeanne"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.type);
        // The method and target are placeholders, because the controller methods take the user and
        // patient ids as arguments.
        auto request = http::HttpRequest::make("POST", "/x");
        request.body = step.body;
        const int status = onLoop([&]() -> awaitable<int> {
            http::HttpResponse response = co_await step.call(request);
            // Nothing else runs on the loop between the handler's return and this call.
            service->webSocketHub().broadcastEvent(marker, "A");
            co_return response.status;
        });
        EXPECT_EQ(status, step.status);

        std::vector<boost::json::object> received;
        // Each step yields six messages: three copies of its event, then three copies of the
        // marker.
        for (int i = 0; i < 6; ++i) {
            auto message = client->next(3s);
            ASSERT_TRUE(message) << "message " << i;
            received.push_back(jsonObject(message->text));
        }
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(text(member(received[i], "type")), i < 3 ? step.type : "marker") << "message " << i;
        }
        const auto& event = received[0];
        EXPECT_EQ(member(event, "userId"), "A");
        // The request has no deviceId query, so the event's deviceId is null.
        EXPECT_TRUE(member(event, "deviceId").is_null());
        EXPECT_FALSE(text(member(event, "eventId")).empty());
        // Steps after the update expect "Jeanne", because the steps share the patient and run in
        // order.
        if (step.firstName) {
            EXPECT_EQ(text(member(member(event, "patient"), "firstName")), *step.firstName);
        } else {
            EXPECT_TRUE(member(event, "patient").is_null());
        }
    }
}

} // namespace
