// The media endpoints against the real server over loopback, with the real patient and media
// repositories in a temporary source folder (derived images come from a fake that writes
// "thumb:"/"preview:" and the bytes). Multipart bodies are written by hand.
#include "features/api_server/application/controllers/media_controller.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/application/websocket/web_socket_hub.h"

#include "core/fs/atomic_file.h"
#include "core/fs/atomic_file_writer.h"
#include "core/storage/storage_layout.h"
#include "features/api_server/data/repositories/media_repository_impl.h"
#include "features/api_server/data/repositories/patient_repository_impl.h"
#include "features/image_processing/data/repositories/image_processing_repository_impl.h"
#include "support/api_server_test_fixture.h"
#include "support/features/image_processing/domain/fake_image_processing_repository.h"
#include "support/features/image_processing/domain/fake_image_resizer_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/http_test_client.h"
#include "support/temp_dir.h"

#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <thread>

using namespace orvane;
using namespace orvane::test;
using boost::asio::awaitable;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Bodies in this file use the boundary XyZ: each part opens with "--XyZ" and the body ends with
// "--XyZ--". The photograph bytes hold "--XyY", one letter off, so the reader must not stop at a
// near match.
constexpr const char* kFormData = "multipart/form-data; boundary=XyZ";
// A photograph's bytes as far as the reader is concerned: dashes, line ends and NUL inside.
const std::string kPhoto = "\xff\xd8\xff\xe0--\r\n\0\r\n--XyY\r\nphoto"s;
// Differs from kPhoto in bytes and length, so a test can tell which part was stored. It ends in a
// line end and two dashes, just before the real delimiter.
const std::string kOther = "\xff\xd8other\r\n--"s;

// Builds one part: the delimiter line, Content-Disposition, an optional Content-Type, a blank
// line, the bytes and a line end. Callers add kClose after the last part; leaving it off gives a
// body whose boundary never closes.
std::string filePart(const std::string& disposition, const std::optional<std::string>& type,
                     const std::string& bytes) {
    std::string part = "--XyZ\r\nContent-Disposition: " + disposition + "\r\n";
    if (type) {
        part += "Content-Type: " + *type + "\r\n";
    }
    return part + "\r\n" + bytes + "\r\n";
}
// The file name is pasted between quotes without escaping, so names with NUL or bytes that are not
// UTF-8 reach the server as they are.
std::string fileNamed(const std::string& name, const std::optional<std::string>& type = "image/jpeg",
                      const std::string& bytes = kPhoto) {
    return filePart("form-data; name=\"file\"; filename=\"" + name + "\"", type, bytes);
}
const std::string kClose = "--XyZ--\r\n";

// Every file below `root` with its content.
// Bytes that look like nothing a multipart reader stops at, `size` of them.
std::string photoOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Byte i is (i*131 + i/4093) mod 256: byte 1 is 131 and byte 2 is 262 mod 256 = 6. The
        // i/4093 term shifts the pattern every 4,093 bytes, so it does not repeat every 256 bytes.
        bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    }
    // The first two bytes are set to the same opening bytes as kPhoto.
    bytes[0] = '\xff';
    bytes[1] = '\xd8';
    return bytes;
}

// Maps each regular file's path, relative to root, to its content. A missing root gives an empty
// map, so before and after snapshots compare equal even when no folder was ever made. Comparing
// maps checks names and contents at once.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(root).string()] = readFile(entry.path());
        }
    }
    return files;
}

json::object errorOf(const TestResponse& response) {
    // at() throws when the body has no "error" object, so a success body where an error was
    // expected fails the test.
    return json::parse(response.body).as_object().at("error").as_object();
}

// The real patient and media repositories on a temporary source folder, served by the API server:
// user "u1" with the patient Ada Lovelace. `Images` holds what makes thumbnails and previews (its
// `repository`), made with the log and the patients' locks.
template <class Images> class ServedRepositoriesTest : public ApiServerTestBase {
protected:
    TempDir source;
    FakeSourceFolderRepository sourceFolder{source.path().string(),
                                            test::FakeSourceFolderRepository::Reads::afterAYield};
    // One lock table shared by the image side and both repositories. The race tests count waiters
    // on the patient's key in it.
    core::KeyedSharedMutex patientLocks;
    Images imageSide{logs, patientLocks};
    // A single-thread pool serves as the disk executor of both repositories and of the server's
    // config. With one thread, a task that blocks it (holdDisk) stalls all disk work behind it.
    boost::asio::thread_pool writer{1};
    std::shared_ptr<core::AtomicFileWriter> files = std::make_shared<core::AtomicFileWriter>();
    api::PatientRepositoryImpl patientRepository{sourceFolder, logs, writer.get_executor(), files,
                                                 patientLocks};
    // Declared after imageSide, patientLocks and files because its initializer uses them; members
    // are built in declaration order.
    api::MediaRepositoryImpl mediaRepository{
        sourceFolder, imageSide.repository,
        logs,         writer.get_executor(),
        files,        std::make_shared<core::FolderWatch>(loop.asioExecutor()),
        patientLocks};
    std::uint16_t port = 0;
    api::PatientEntity patient;

    void SetUp() override {
        ApiServerTestBase::SetUp();
        // The user and the patient are created before the server starts, so every test begins with
        // the user_u1 folder holding one patient folder.
        onLoop([&]() -> awaitable<void> {
            co_await patientRepository.initUser("u1");
            patient = co_await patientRepository.createPatient("Ada", "Lovelace", "u1");
        });
        // The disk executor is put into config before the service is built from it.
        config.diskExecutor = writer.get_executor();
        service = std::make_unique<api::ApiServerService>(logs, patientRepository, mediaRepository, stats,
                                                          version, config);
        port = startServer();
    }
};

// Thumbnails and previews written by a stand-in that records each request.
struct FakeImages {
    // The log and the locks are accepted only so ServedRepositoriesTest can build this fake and
    // ResizedImages the same way.
    FakeImages(FakeLogRepository&, core::KeyedSharedMutex&) {}
    FakeImageProcessingRepository repository;
};

class MediaHandlersTest : public ServedRepositoriesTest<FakeImages> {
protected:
    // Tests set images.failure and read images.calls through this reference.
    FakeImageProcessingRepository& images = imageSide.repository;
    boost::asio::io_context clients;

    // Holds the disk worker (where uploads write and large originals are sent from) until released.
    struct DiskHold {
        std::promise<void> release;
        void let() { release.set_value(); }
    };
    std::shared_ptr<DiskHold> holdDisk() {
        auto hold = std::make_shared<DiskHold>();
        // The posted task waits on the shared future. Since the writer has one thread, every later
        // disk job queues behind it until let() sets the promise.
        boost::asio::post(writer, [future = hold->release.get_future().share()] { future.wait(); });
        return hold;
    }

    // An upload refused before its body is wanted, tried twice with `header` (up to "Content-Length: "):
    // waiting for "100 Continue", the refusal comes at once and the 50 MB announced are never asked
    // for; sent at once, the body is read and dropped, then the refusal, and the connection goes on.
    // `check` looks at each refusal, whose status is `status`.
    void expectRefusedWithoutItsBody(const std::string& header, int status,
                                     const std::function<void(const TestResponse&)>& check) {
        HttpTestClient waiting(port);
        // Announces 50,000,000 bytes, asks for 100 Continue and sends no body at all. The refusal
        // must still come back.
        waiting.sendRaw(header + "50000000\r\nExpect: 100-continue\r\n\r\n");
        auto answer = waiting.readResponse();
        ASSERT_EQ(answer.status, status);
        check(answer);
        // The announced body never comes, and the test expects the server to close this connection
        // within three seconds.
        EXPECT_TRUE(waiting.closedByServerWithin(3s));

        HttpTestClient sending(port);
        // Here a real 3 MB body is sent at once with its true length.
        const std::string body = fileNamed("a.jpg", "image/jpeg", photoOf(3 * 1024 * 1024)) + kClose;
        sending.sendRaw(header + std::to_string(body.size()) + "\r\n\r\n" + body);
        answer = sending.readResponse();
        ASSERT_EQ(answer.status, status);
        check(answer);
        // A second request on the same connection is answered, which shows the refused body was
        // read up to its end.
        EXPECT_EQ(sending.request("GET", "/api/status").status, 200);
    }

    fs::path patientFolder() const {
        // The folder is found by the patient id inside its name, since the name also carries the
        // patient's names. It throws when none matches, so the test errors out.
        for (const auto& entry : fs::directory_iterator(source / "user_u1")) {
            if (entry.path().filename().string().find(patient.id) != std::string::npos) {
                return entry.path();
            }
        }
        throw std::runtime_error("no patient folder");
    }
    fs::path medias() const { return patientFolder() / "medias"; }

    std::string mediaPath(const std::string& mediaId = "", const std::string& user = "u1") const {
        // The id is pasted as given, so callers percent-encode it themselves, for example a space
        // as %20.
        auto path = "/api/users/" + user + "/patients/" + patient.id + "/medias";
        return mediaId.empty() ? path : path + "/" + mediaId;
    }

    TestResponse upload(const std::string& body, const std::string& contentType = kFormData,
                        const std::string& target = "") {
        HttpTestClient client(port);
        // Each upload goes over a new connection.
        return client.request("POST", target.empty() ? mediaPath() : target, body,
                              {{"Content-Type", contentType}});
    }

    // Uploads one photograph and returns its media id.
    std::string uploadPhoto(const std::string& name, const std::string& bytes = kPhoto) {
        auto response = upload(fileNamed(name, "image/jpeg", bytes) + kClose);
        EXPECT_EQ(response.status, 200) << response.body;
        // If the upload failed, at("id") throws after the EXPECT above has reported the status and
        // body.
        return std::string(json::parse(response.body).as_object().at("id").as_string());
    }

    std::unique_ptr<WebSocketTestClient> connectUser(const std::string& userId = "u1") {
        auto client = std::make_unique<WebSocketTestClient>(clients, port, "/api/ws?userId=" + userId);
        // Waits until the hub counts this user's connection, so events published afterwards reach
        // the client.
        EXPECT_TRUE(eventually([&] { return service->webSocketHub().connectionCount(userId) == 1; }));
        return client;
    }

    static json::object nextEvent(WebSocketTestClient& client) {
        // next returns nothing after 3 s. An empty object is returned then, so at() in the test
        // throws instead of reading a missing message.
        auto message = client.next(3s);
        if (!message) {
            ADD_FAILURE() << "no event";
            return {};
        }
        return json::parse(message->text).as_object();
    }
};

// ---------------------------------------------------------------------------------------------------
// Uploads: one table of requests, each checked for its answer and for what it left on disk.

struct UploadCase {
    // Used as the parameterized test's name, so it holds only letters, digits and underscores.
    const char* label = "";
    std::string contentType;
    std::string body;
    int status = 0;
    // For 200: the stored name (a pattern), its bytes and the returned MIME type.
    std::string storedName;
    std::string storedBytes = kPhoto;
    std::string mimeType = "image/jpeg";
    // For errors.
    std::string code;
    std::string message;
    // Path segments of the request ("<patient>" stands for the test patient's id).
    std::string user = "u1";
    std::string patientSegment = "<patient>";
};

UploadCase stored(const char* label, std::string body, std::string storedName, std::string bytes = kPhoto,
                  std::string mimeType = "image/jpeg") {
    UploadCase c;
    c.label = label;
    c.contentType = kFormData;
    c.body = std::move(body);
    c.status = 200;
    c.storedName = std::move(storedName);
    c.storedBytes = std::move(bytes);
    c.mimeType = std::move(mimeType);
    return c;
}
UploadCase refused(const char* label, std::string body, int status, std::string code, std::string message,
                   std::string contentType = kFormData) {
    UploadCase c;
    c.label = label;
    c.contentType = std::move(contentType);
    c.body = std::move(body);
    c.status = status;
    c.code = std::move(code);
    c.message = std::move(message);
    return c;
}

std::vector<UploadCase> uploadCases() {
    // The test writes scan_1600000000000.jpg before every case. A stored name is the client's
    // base, an underscore, a millisecond stamp and an extension (".jpg" when the name has none).
    // Uploading scan.jpg is a 409 naming that earlier file, while scan.jpeg is stored. The
    // 300-byte name is cut to 229 n's, giving 229 + 1 + 13 + 4 = 247 bytes.
    std::vector<UploadCase> cases = {
        stored("file_name_with_space", fileNamed("IMG 7.jpg") + kClose, R"(IMG 7_\d+\.jpg)"),
        stored("second_file_part_wins",
               fileNamed("first.jpg", "image/png", kOther) + fileNamed("second.jpg") + kClose,
               R"(second_\d+\.jpg)"),
        stored("capital_mime_type_kept", fileNamed("scan.JPG", "IMAGE/JPEG") + kClose, R"(scan_\d+\.JPG)",
               kPhoto, "IMAGE/JPEG"),
        stored("no_extension", fileNamed("photo") + kClose, R"(photo_\d+\.jpg)"),
        stored("jpeg_beside_same_base_jpg", fileNamed("scan.jpeg") + kClose, R"(scan_\d+\.jpeg)"),
        stored("fields_around_the_file",
               filePart("form-data; name=\"note\"", std::nullopt, "hi") + fileNamed("among.jpg") +
                   filePart("form-data; name=\"after\"", std::nullopt, "x") + kClose,
               R"(among_\d+\.jpg)"),

        refused("json_body", R"({"file":"x"})", 400, "INVALID_REQUEST",
                "Content-Type must be multipart/form-data", "application/json"),
        refused("multipart_without_boundary", fileNamed("a.jpg") + kClose, 400, "INVALID_REQUEST",
                "Content-Type must be multipart/form-data", "multipart/form-data"),
        refused("form_without_file_part", filePart("form-data; name=\"note\"", std::nullopt, "hi") + kClose,
                400, "INVALID_REQUEST", "No file data found in request"),
        refused("extended_file_name_only",
                filePart("form-data; name=\"file\"; filename*=UTF-8''x.jpg", "image/jpeg", kPhoto) + kClose,
                400, "INVALID_REQUEST", "No file data found in request"),
        refused("no_content_type", fileNamed("a.jpg", std::nullopt) + kClose, 400, "INVALID_REQUEST",
                "No Content-Type header found for uploaded file"),
        refused("empty_file_name", fileNamed("") + kClose, 400, "INVALID_REQUEST",
                "No filename found in Content-Disposition header"),
        refused("png", fileNamed("a.png", "image/png") + kClose, 400, "INVALID_REQUEST",
                "Unsupported mime type: image/png. Supported mime types: image/jpeg"),
        refused("file_name_with_nul", fileNamed("a\0b.jpg"s) + kClose, 400, "INVALID_REQUEST",
                "originalFileName is not a valid file name"),
        refused("duplicate_client_name", fileNamed("scan.jpg") + kClose, 409, "MEDIA_ALREADY_EXISTS",
                "Media with id 'scan_1600000000000.jpg' already exists"),
        refused("file_name_not_utf8", fileNamed("\xe9t\xe9.jpg") + kClose, 400, "INVALID_REQUEST",
                "originalFileName is not a valid file name"),
        // Shortened so that its thumbnail and preview names fit 255 bytes too.
        stored("file_name_of_300_bytes", fileNamed(std::string(300, 'n') + ".jpg") + kClose,
               R"(n{229}_\d{13}\.jpg)"),
        refused("truncated_body",
                "--XyZ\r\nContent-Disposition: form-data; filename=\"a.jpg\"\r\n\r\n\xff\xd8", 500,
                "INTERNAL_ERROR", "Failed to upload media"),
        refused("boundary_never_closes", fileNamed("a.jpg"), 500, "INTERNAL_ERROR", "Failed to upload media"),
        refused("part_without_headers", "--XyZ\r\n" + kPhoto + "\r\n" + kClose, 500, "INTERNAL_ERROR",
                "Failed to upload media"),
        refused("content_type_not_a_media_type", fileNamed("a.jpg") + kClose, 500, "INTERNAL_ERROR",
                "Failed to upload media", "garbage"),
    };
    // Another multipart subtype, with its boundary in quotes, is stored like form-data.
    auto mixed = stored("mixed_subtype", fileNamed("mixed.jpg") + kClose, R"(mixed_\d+\.jpg)");
    mixed.contentType = "multipart/mixed; boundary=\"XyZ\"";
    cases.push_back(mixed);
    // The user segment gh%20st is decoded before use, which is why the message reads "gh st".
    auto noUser = refused("user_without_folder", fileNamed("a.jpg") + kClose, 404, "USER_NOT_FOUND",
                          "User folder not found: gh st");
    noUser.user = "gh%20st";
    cases.push_back(noUser);
    auto badUserEncoding = refused("user_id_not_percent_encoded", fileNamed("a.jpg") + kClose, 500,
                                   "INTERNAL_ERROR", "Failed to upload media");
    // An escape that is not hex makes the request fail with 500, not 400.
    badUserEncoding.user = "u%ZZ";
    cases.push_back(badUserEncoding);
    auto noPatient = refused("unknown_patient", fileNamed("a.jpg") + kClose, 404, "PATIENT_NOT_FOUND",
                             "Patient with id 'nobody' not found");
    noPatient.patientSegment = "nobody";
    cases.push_back(noPatient);
    return cases;
}

class MediaUploadTest : public MediaHandlersTest, public testing::WithParamInterface<UploadCase> {};

TEST_P(MediaUploadTest, AnswersAndStoresAsTheRequestDeserves) {
    const auto& c = GetParam();
    fs::create_directories(medias());
    // The earlier file is part of the before snapshot, so a refused case must leave it unchanged
    // too.
    writeFile(medias() / "scan_1600000000000.jpg", "earlier scan");
    const auto before = filesBelow(patientFolder());

    // "<patient>" is replaced by the fixture patient's id; any other segment is sent as written.
    auto patientSegment = c.patientSegment == "<patient>" ? patient.id : c.patientSegment;
    auto response =
        upload(c.body, c.contentType, "/api/users/" + c.user + "/patients/" + patientSegment + "/medias");

    ASSERT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    auto after = filesBelow(patientFolder());
    if (c.status != 200) {
        auto error = errorOf(response);
        EXPECT_EQ(error.at("code"), c.code.c_str());
        EXPECT_EQ(error.at("message"), c.message.c_str());
        EXPECT_TRUE(error.at("details").is_null());
        // Nothing written, not even a temporary file.
        EXPECT_EQ(after, before);
        // Refusals found by the handler itself are not failures; the others are logged.
        bool checkedByHandler =
            c.status == 400 && c.label != std::string("file_name_with_nul") && c.label != std::string("png");
        if (!checkedByHandler) {
            EXPECT_TRUE(logs.find(
                "[DEBUG] ApiServerService: Error in POST /api/users/{userId}/patients/{patientId}/medias"));
        }
    } else {
        auto media = json::parse(response.body).as_object();
        std::string id(media.at("id").as_string());
        // regex_match must cover the whole id, so the stamp and extension are checked exactly.
        EXPECT_TRUE(std::regex_match(id, std::regex(c.storedName))) << id;
        EXPECT_EQ(media.at("mimeType"), c.mimeType.c_str());
        // size is the stored byte count, equal to the uploaded bytes.
        EXPECT_EQ(media.at("size").as_int64(), static_cast<std::int64_t>(c.storedBytes.size()));
        EXPECT_EQ(readFile(medias() / id), c.storedBytes);
        // Exactly the file and its two derived images are new.
        EXPECT_EQ(after.size(), before.size() + 3);
        // One upload asks the image side for derived images exactly once.
        EXPECT_EQ(images.calls.size(), 1u);
    }
    // The server keeps serving on a fresh connection.
    HttpTestClient next(port);
    // Listing after every case shows the server still answers normally.
    EXPECT_EQ(next.request("GET", mediaPath()).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Requests, MediaUploadTest, testing::ValuesIn(uploadCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------------

TEST_F(MediaHandlersTest, UploadAnnouncesTheMediaWithThePatientReadAfterIt) {
    auto device = connectUser();
    HttpTestClient client(port);
    // deviceId=tab%201 in the query comes back decoded as "tab 1" in the event.
    auto response = client.request("POST", mediaPath() + "?deviceId=tab%201", fileNamed("a.jpg") + kClose,
                                   {{"Content-Type", kFormData}});
    ASSERT_EQ(response.status, 200) << response.body;

    auto event = nextEvent(*device);
    EXPECT_EQ(event.at("type"), "media_uploaded");
    EXPECT_EQ(event.at("userId"), "u1");
    EXPECT_EQ(event.at("deviceId"), "tab 1");
    // The event's media is the same JSON the upload answered with.
    EXPECT_EQ(event.at("media"), json::parse(response.body));
    EXPECT_EQ(event.at("patient").as_object().at("id"), patient.id.c_str());
    EXPECT_EQ(event.at("patient").as_object().at("firstName"), "Ada");
    EXPECT_TRUE(event.at("mediaId").is_null());
    EXPECT_FALSE(event.at("eventId").as_string().empty());
}

TEST_F(MediaHandlersTest, ListsNewestFirstAndAnswersMissingFolders) {
    fs::create_directories(medias());
    writeFile(medias() / "old_1600000000000.jpg", "old");
    writeFile(medias() / "new_1700000000000.jpg", "newer");
    // A .txt file in the media folder is not listed.
    writeFile(medias() / "notes.txt", "not a media");

    HttpTestClient client(port);
    auto response = client.request("GET", mediaPath());
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    auto list = json::parse(response.body).as_object().at("media").as_array();
    ASSERT_EQ(list.size(), 2u);
    // The later stamp comes first. size is the file's byte count, 5 for "newer".
    EXPECT_EQ(list[0].at("id"), "new_1700000000000.jpg");
    EXPECT_EQ(list[0].at("size"), 5);
    EXPECT_EQ(list[1].at("id"), "old_1600000000000.jpg");

    auto noUser = client.request("GET", mediaPath("", "ghost"));
    EXPECT_EQ(noUser.status, 404);
    EXPECT_EQ(errorOf(noUser).at("code"), "USER_NOT_FOUND");
    EXPECT_EQ(errorOf(noUser).at("message"), "User folder not found: ghost");

    auto noPatient = client.request("GET", "/api/users/u1/patients/nobody/medias");
    EXPECT_EQ(noPatient.status, 404);
    EXPECT_EQ(errorOf(noPatient).at("code"), "PATIENT_NOT_FOUND");
    EXPECT_EQ(errorOf(noPatient).at("message"), "Patient with id 'nobody' not found");

    // %FF decodes to a byte that is not UTF-8. That is a 500 and is logged, unlike an unknown but
    // valid user.
    auto badUser = client.request("GET", mediaPath("", "%FF"));
    EXPECT_EQ(badUser.status, 500);
    EXPECT_EQ(errorOf(badUser).at("message"), "Failed to retrieve media");
    EXPECT_TRUE(
        logs.find("[DEBUG] ApiServerService: Error in GET /api/users/{userId}/patients/{patientId}/medias"));
}

TEST_F(MediaHandlersTest, NamesOnDiskThatAreNotUtf8StillGiveValidJsonLists) {
    // Written by another program in Latin-1: "été" and a patient id with a stray byte.
    fs::create_directories(medias());
    writeFile(medias() / "\xe9t\xe9_1600000000000.jpg", "latin1");
    writeFile(medias() / "fine_1700000000000.jpg", "utf8");
    fs::create_directories(source / "user_u1" / "patient_x\xff");
    writeFile(source / "user_u1" / "patient_x\xff" / "_patient_info.json",
              R"({"firstName":"B","lastName":"C"})");

    HttpTestClient client(port);
    auto mediaList = client.request("GET", mediaPath());
    ASSERT_EQ(mediaList.status, 200);
    // A strict parser reads the whole list; the bad bytes show as U+FFFD.
    auto list = json::parse(mediaList.body).as_object().at("media").as_array();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("id"), "fine_1700000000000.jpg");
    // Each stray byte becomes EF BF BD, so both "é" bytes turn into U+FFFD while the rest stays.
    EXPECT_EQ(list[1].at("id"), "\xef\xbf\xbdt\xef\xbf\xbd_1600000000000.jpg");

    auto patients = client.request("GET", "/api/users/u1/patients");
    ASSERT_EQ(patients.status, 200);
    auto ids = std::vector<std::string>{};
    const json::value parsed = json::parse(patients.body);
    for (const auto& p : parsed.at("patients").as_array()) {
        ids.emplace_back(p.at("id").as_string());
    }
    EXPECT_EQ(ids.size(), 2u);
    // The patient id comes from the folder name after "patient_", with its stray byte replaced in
    // the same way.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "x\xef\xbf\xbd"), ids.end());
}

TEST_F(MediaHandlersTest, ServesThumbnailPreviewAndUploadedBytes) {
    auto id = uploadPhoto("IMG 7.jpg");
    // The stored id holds a space, sent as %20 in the path.
    auto encoded = std::regex_replace(id, std::regex(" "), "%20");
    HttpTestClient client(port);
    struct Case {
        std::string kind;
        std::string bytes;
        std::string contentType;
    };
    // The fake writes "thumb:" or "preview:" before the original bytes. Raw serves the upload
    // itself as octet-stream.
    for (const auto& c : {Case{"thumbnail", "thumb:" + kPhoto, "image/jpeg"},
                          Case{"preview", "preview:" + kPhoto, "image/jpeg"},
                          Case{"raw", kPhoto, "application/octet-stream"}}) {
        SCOPED_TRACE(c.kind);
        auto response = client.request("GET", mediaPath(encoded) + "/" + c.kind);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Type"), c.contentType);
        EXPECT_EQ(response.body, c.bytes);
    }
}

TEST_F(MediaHandlersTest, MissingDerivedOrRawFilesAreNotFoundUnderTheIdAsSent) {
    fs::create_directories(medias());
    writeFile(medias() / "bare shot_1700000000000.jpg", "no derived images");
    // A missing thumbnail or preview is made when asked for; here making it fails.
    onLoopValue([&] { images.failure = "Not a picture"; });
    HttpTestClient client(port);
    struct Case {
        std::string path;
        std::string message;
    };
    for (const auto& c : {Case{"bare%20shot_1700000000000.jpg/thumbnail",
                               "Thumbnail not found for media 'bare%20shot_1700000000000.jpg'"},
                          Case{"bare%20shot_1700000000000.jpg/preview",
                               "Preview not found for media 'bare%20shot_1700000000000.jpg'"},
                          Case{"gone%20shot.jpg/raw", "Raw media not found for media 'gone%20shot.jpg'"}}) {
        SCOPED_TRACE(c.path);
        auto response = client.request("GET", mediaPath(c.path));
        EXPECT_EQ(response.status, 404);
        // A missing derived image or raw file is answered with the PATIENT_NOT_FOUND code. Its
        // message keeps the media id exactly as sent, still percent-encoded.
        EXPECT_EQ(errorOf(response).at("code"), "PATIENT_NOT_FOUND");
        EXPECT_EQ(errorOf(response).at("message"), c.message.c_str());
    }
}

TEST_F(MediaHandlersTest, FetchesForAUserWithoutFolderAnswer500) {
    HttpTestClient client(port);
    struct Case {
        std::string kind;
        std::string message;
        std::string log;
    };
    for (const auto& c :
         {Case{"thumbnail", "Failed to retrieve thumbnail",
               "[DEBUG] ApiServerService: Error in GET thumbnail"},
          Case{"preview", "Failed to retrieve preview", "[DEBUG] ApiServerService: Error in GET preview"},
          Case{"raw", "Failed to retrieve raw media", "[DEBUG] ApiServerService: Error in GET raw"}}) {
        SCOPED_TRACE(c.kind);
        // For an unknown user, these fetches answer 500, whereas listing media answers 404.
        auto response = client.request("GET", mediaPath("x.jpg", "ghost") + "/" + c.kind);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(errorOf(response).at("code"), "INTERNAL_ERROR");
        EXPECT_EQ(errorOf(response).at("message"), c.message.c_str());
        EXPECT_TRUE(logs.find(c.log)) << c.log;
    }
}

TEST_F(MediaHandlersTest, EditedUploadReplacesTheDerivedImagesAndAnnouncesIt) {
    auto id = uploadPhoto("shot.jpg");
    auto device = connectUser();
    HttpTestClient client(port);
    // The edited upload is accepted with image/png, a type the first upload refuses.
    auto response = client.request(
        "PUT", mediaPath(id) + "/edited?deviceId=ipad",
        filePart("form-data; name=\"file\"; filename=\"edited.jpg\"", "image/png", kOther) + kClose,
        {{"Content-Type", kFormData}});
    ASSERT_EQ(response.status, 200) << response.body;
    auto media = json::parse(response.body).as_object();
    EXPECT_EQ(media.at("id"), id.c_str());
    EXPECT_EQ(media.at("size").as_int64(), static_cast<std::int64_t>(kOther.size()));
    // The edited bytes go under edited/ with the same id, beside the original.
    EXPECT_EQ(readFile(patientFolder() / "edited" / id), kOther);
    EXPECT_EQ(client.request("GET", mediaPath(id) + "/thumbnail").body, "thumb:" + kOther);
    // Raw still serves the original, while the thumbnail is made from the edited bytes.
    EXPECT_EQ(client.request("GET", mediaPath(id) + "/raw").body, kPhoto);

    auto event = nextEvent(*device);
    EXPECT_EQ(event.at("type"), "media_updated");
    EXPECT_EQ(event.at("media"), media);
    EXPECT_EQ(event.at("deviceId"), "ipad");
    EXPECT_EQ(event.at("patient").as_object().at("id"), patient.id.c_str());
}

TEST_F(MediaHandlersTest, EditedUploadRefusals) {
    auto id = uploadPhoto("shot.jpg");
    HttpTestClient client(port);
    struct Case {
        std::string label;
        std::string target;
        std::string contentType;
        std::string body;
        int status;
        std::string code;
        std::string message;
    };
    const auto body = fileNamed("x.jpg") + kClose;
    for (const auto& c : {
             // Here the message shows the id decoded ("gone shot.jpg"), unlike the 404s of the
             // fetches.
             Case{"missing_media", mediaPath("gone%20shot.jpg") + "/edited", kFormData, body, 404,
                  "PATIENT_NOT_FOUND", "Media file not found: gone shot.jpg"},
             Case{"unknown_patient", "/api/users/u1/patients/nobody/medias/" + id + "/edited", kFormData,
                  body, 404, "PATIENT_NOT_FOUND", "Patient with id 'nobody' not found"},
             Case{"user_without_folder", mediaPath(id, "ghost") + "/edited", kFormData, body, 404,
                  "USER_NOT_FOUND", "User folder not found: ghost"},
             Case{"not_multipart", mediaPath(id) + "/edited", "image/jpeg", kPhoto, 400, "INVALID_REQUEST",
                  "Content-Type must be multipart/form-data"},
             Case{"no_file_part", mediaPath(id) + "/edited", kFormData,
                  filePart("form-data; name=\"a\"", std::nullopt, "x") + kClose, 400, "INVALID_REQUEST",
                  "No file data found in request"},
             Case{"broken_body", mediaPath(id) + "/edited", kFormData, fileNamed("x.jpg"), 500,
                  "INTERNAL_ERROR", "Failed to upload edited media"},
         }) {
        SCOPED_TRACE(c.label);
        auto response = client.request("PUT", c.target, c.body, {{"Content-Type", c.contentType}});
        EXPECT_EQ(response.status, c.status) << response.body;
        EXPECT_EQ(errorOf(response).at("code"), c.code.c_str());
        EXPECT_EQ(errorOf(response).at("message"), c.message.c_str());
    }
    // No refusal left an edited file behind.
    EXPECT_FALSE(fs::exists(patientFolder() / "edited" / id));
    EXPECT_TRUE(logs.find("[DEBUG] ApiServerService: Error in PUT "
                          "/api/users/{userId}/patients/{patientId}/medias/{mediaId}/edited"));
}

TEST_F(MediaHandlersTest, DeleteRemovesTheMediaAndAnnouncesItWithThePatient) {
    auto id = uploadPhoto("shot.jpg");
    auto device = connectUser();
    HttpTestClient client(port);
    auto response = client.request("DELETE", mediaPath(id));
    EXPECT_EQ(response.status, 204);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(fs::exists(medias() / id));
    // Deleting also removes the media's thumbnail, leaving the thumb folder empty.
    EXPECT_TRUE(fs::is_empty(patientFolder() / "thumb"));

    auto event = nextEvent(*device);
    EXPECT_EQ(event.at("type"), "media_deleted");
    EXPECT_EQ(event.at("mediaId"), id.c_str());
    EXPECT_EQ(event.at("patient").as_object().at("id"), patient.id.c_str());
    EXPECT_TRUE(event.at("media").is_null());
    EXPECT_TRUE(event.at("deviceId").is_null());
}

TEST_F(MediaHandlersTest, DeletingAMissingMediaStillSucceedsAndAnnouncesTheIdAsSent) {
    auto device = connectUser();
    HttpTestClient client(port);
    // Deleting a media that never existed is 204. The event keeps the id encoded but decodes the
    // deviceId.
    auto response = client.request("DELETE", mediaPath("never%20there.jpg") + "?deviceId=tab%201");
    EXPECT_EQ(response.status, 204);
    auto event = nextEvent(*device);
    EXPECT_EQ(event.at("type"), "media_deleted");
    EXPECT_EQ(event.at("mediaId"), "never%20there.jpg");
    EXPECT_EQ(event.at("deviceId"), "tab 1");
    EXPECT_EQ(event.at("userId"), "u1");
}

TEST_F(MediaHandlersTest, DeleteRefusals) {
    HttpTestClient client(port);
    auto noUser = client.request("DELETE", mediaPath("x.jpg", "ghost"));
    EXPECT_EQ(noUser.status, 404);
    EXPECT_EQ(errorOf(noUser).at("message"), "User folder not found: ghost");
    auto noPatient = client.request("DELETE", "/api/users/u1/patients/nobody/medias/x.jpg");
    EXPECT_EQ(noPatient.status, 404);
    EXPECT_EQ(errorOf(noPatient).at("message"), "Patient with id 'nobody' not found");
    // %E9 alone is not UTF-8, so the delete fails with 500 and is logged.
    auto badUser = client.request("DELETE", mediaPath("x.jpg", "%E9"));
    EXPECT_EQ(badUser.status, 500);
    EXPECT_EQ(errorOf(badUser).at("message"), "Failed to delete media");
    EXPECT_TRUE(logs.find("[DEBUG] ApiServerService: Error in DELETE "
                          "/api/users/{userId}/patients/{patientId}/medias/{mediaId}"));
}

// ---------------------------------------------------------------------------------------------------
// Conditional GETs, ranges and file answers.

TEST_F(MediaHandlersTest, FetchesCarryValidatorsAndAnswer304WhileTheClientsCopyIsCurrent) {
    auto id = uploadPhoto("shot.jpg");
    HttpTestClient client(port);
    for (const std::string kind : {"thumbnail", "preview", "raw"}) {
        SCOPED_TRACE(kind);
        auto first = client.request("GET", mediaPath(id) + "/" + kind);
        ASSERT_EQ(first.status, 200);
        auto tag = first.header("ETag");
        ASSERT_TRUE(tag);
        EXPECT_EQ(first.header("Cache-Control"), "private, no-cache");
        ASSERT_TRUE(first.header("Last-Modified"));
        // Only raw advertises byte ranges.
        EXPECT_EQ(first.header("Accept-Ranges").has_value(), kind == "raw");

        // Sending back the same tag gives 304 with no body, and the tag is repeated.
        auto same = client.request("GET", mediaPath(id) + "/" + kind, "", {{"If-None-Match", *tag}});
        EXPECT_EQ(same.status, 304);
        EXPECT_TRUE(same.body.empty());
        EXPECT_EQ(same.header("ETag"), tag);
        // The Last-Modified value sent back as If-Modified-Since also gives 304.
        auto sinceThen = client.request("GET", mediaPath(id) + "/" + kind, "",
                                        {{"If-Modified-Since", *first.header("Last-Modified")}});
        EXPECT_EQ(sinceThen.status, 304);
        // A well-formed but different tag gives the full 200, and so does a malformed header
        // value.
        auto other = client.request("GET", mediaPath(id) + "/" + kind, "", {{"If-None-Match", "\"0-0-0\""}});
        EXPECT_EQ(other.status, 200);
        EXPECT_EQ(other.body, first.body);
        auto malformed =
            client.request("GET", mediaPath(id) + "/" + kind, "", {{"If-None-Match", "garbage"}});
        EXPECT_EQ(malformed.status, 200);
        EXPECT_EQ(malformed.body, first.body);

        // HEAD keeps the status and headers of the GET, without a body.
        auto head = client.request("HEAD", mediaPath(id) + "/" + kind);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("ETag"), tag);
        EXPECT_EQ(head.header("Content-Type"), first.header("Content-Type"));
        EXPECT_TRUE(head.body.empty());
    }
}

TEST_F(MediaHandlersTest, AnEditedUploadGivesTheDerivedImagesNewTagsButNotTheOriginal) {
    auto id = uploadPhoto("shot.jpg");
    HttpTestClient client(port);
    std::map<std::string, std::string> before;
    for (const std::string kind : {"thumbnail", "preview", "raw"}) {
        before[kind] = client.request("GET", mediaPath(id) + "/" + kind).header("ETag").value_or("");
    }
    // Same length as the original, so that only the file's identity tells the versions apart.
    const std::string edited(kPhoto.size(), 'e');
    auto response =
        client.request("PUT", mediaPath(id) + "/edited", fileNamed("e.jpg", "image/jpeg", edited) + kClose,
                       {{"Content-Type", kFormData}});
    ASSERT_EQ(response.status, 200) << response.body;
    for (const std::string kind : {"thumbnail", "preview"}) {
        SCOPED_TRACE(kind);
        auto revalidated =
            client.request("GET", mediaPath(id) + "/" + kind, "", {{"If-None-Match", before[kind]}});
        EXPECT_EQ(revalidated.status, 200);
        EXPECT_NE(revalidated.header("ETag"), before[kind]);
        // substr takes "thumb" or "preview" to rebuild the fake's prefix.
        EXPECT_EQ(revalidated.body, kind.substr(0, kind == "thumbnail" ? 5 : 7) + ":" + edited);
    }
    // The original is untouched by the edit, so its old tag still matches.
    auto raw = client.request("GET", mediaPath(id) + "/raw", "", {{"If-None-Match", before["raw"]}});
    EXPECT_EQ(raw.status, 304);
}

TEST_F(MediaHandlersTest, RawAnswersOneRange) {
    fs::create_directories(medias());
    writeFile(medias() / "big_1700000000000.jpg", "0123456789");
    HttpTestClient client(port);
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    };
    for (const auto& c :
         {Case{"bytes=0-3", 206, "0123", "bytes 0-3/10"}, Case{"bytes=7-", 206, "789", "bytes 7-9/10"},
          Case{"bytes=-2", 206, "89", "bytes 8-9/10"}, Case{"bytes=10-20", 416, "", "bytes */10"},
          Case{"bytes=0-1,3-4", 200, "0123456789", ""}, Case{"pages=1", 200, "0123456789", ""}}) {
        SCOPED_TRACE(c.range);
        auto response =
            client.request("GET", mediaPath("big_1700000000000.jpg") + "/raw", "", {{"Range", c.range}});
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("Content-Range").value_or(""), c.contentRange);
        // A 416 answer's body and type are not checked.
        if (c.status != 416) {
            EXPECT_EQ(response.body, c.body);
            EXPECT_EQ(response.header("Content-Type"), "application/octet-stream");
        }
    }
    // Thumbnails ignore Range: their answer stays the whole file.
    auto id = uploadPhoto("shot.jpg");
    auto thumbnail = client.request("GET", mediaPath(id) + "/thumbnail", "", {{"Range", "bytes=0-1"}});
    EXPECT_EQ(thumbnail.status, 200);
    EXPECT_EQ(thumbnail.body, "thumb:" + kPhoto);
}

class RawAnswerTest : public MediaHandlersTest {};

TEST_F(RawAnswerTest, ARawAnswerIsAnOpenFileThatTheHandlerNeverReads) {
    fs::create_directories(medias());
    const auto original = medias() / "huge_1700000000000.jpg";
    writeFile(original, "");
    // resize_file makes a 200 MiB file without writing its bytes.
    fs::resize_file(original, 200ull * 1024 * 1024);
    // Writing 5 to clear_refs resets VmHWM, the resident peak, so the peak measured next belongs
    // to this test alone.
    std::ofstream("/proc/self/clear_refs") << "5";
    // VmHWM is in kB; -1 means the line was absent.
    auto peak = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return -1L;
    };
    const long before = peak();
    // The controller is called directly, without the server, so the response object itself can be
    // inspected.
    api::MediaController controller(logs, patientRepository, mediaRepository, service->webSocketHub(),
                                    writer.get_executor());
    auto response = onLoop([&]() -> awaitable<http::HttpResponse> {
        co_return co_await controller.raw(http::HttpRequest::make("GET", "/raw"), "u1", patient.id,
                                          "huge_1700000000000.jpg");
    });
    EXPECT_EQ(response.status, 200);
    ASSERT_TRUE(response.file.has_value());
    EXPECT_EQ(response.file->length, 200ull * 1024 * 1024);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.sharedBody);
    // The peak may grow by less than 32 * 1024 kB (32 MiB), far below the 200 MiB file, and the
    // response carries an open file instead of a body.
    EXPECT_LT(peak() - before, 32 * 1024) << "kB";
}

} // namespace

namespace {

// Only the file name, not its folders, is checked with isTemporaryFileName.
std::vector<std::string> temporaryFilesBelow(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& [name, content] : filesBelow(root)) {
        if (core::isTemporaryFileName(fs::path(name).filename().string())) {
            found.push_back(name);
        }
    }
    return found;
}

} // namespace

TEST_F(MediaHandlersTest, LargeUploadsAreStoredWholeAndTheirEditedVersionsToo) {
    // Several megabytes arrive in many pieces and are written as they come; near-misses of the
    // boundary, one across the end of a piece, must not cut the file.
    auto bytes = photoOf(5 * 1024 * 1024 + 17);
    // A near match 9 bytes long starts 3 bytes before the 256 KiB offset, so it spans that offset.
    bytes.replace(256 * 1024 - 3, 9, "\r\n--XyY\r\n");
    // An 8-byte near match starts 4 bytes before 1 MiB. It ends in a dash, so it is not a closing
    // delimiter either.
    bytes.replace(1024 * 1024 - 4, 8, "\r\n--XyQ-");
    auto id = uploadPhoto("big.jpg", bytes);
    EXPECT_EQ(readFile(medias() / id), bytes);
    // Two file parts: the last one is stored, as when the body is read whole.
    auto edited = photoOf(3 * 1024 * 1024);
    edited[100] = 'E';
    HttpTestClient client(port);
    auto response = client.request("PUT", mediaPath(id) + "/edited",
                                   fileNamed("first.jpg", "image/jpeg", bytes) +
                                       fileNamed("second.jpg", "image/jpeg", edited) + kClose,
                                   {{"Content-Type", kFormData}});
    ASSERT_EQ(response.status, 200) << response.body;
    // Of the two file parts, only the second is stored as the edited version.
    EXPECT_EQ(readFile(patientFolder() / "edited" / id), edited);
    EXPECT_EQ(readFile(patientFolder() / "thumb" / images.getThumbnailFileName(id)), "thumb:" + edited);
    EXPECT_TRUE(temporaryFilesBelow(source.path()).empty());
}

TEST_F(MediaHandlersTest, AnUploadCutOffMidWayLeavesNothingBehind) {
    {
        HttpTestClient client(port);
        // With empty bytes, the part ends in a line end. Dropping those two bytes leaves the
        // headers followed directly by the 3 MB.
        const std::string head = fileNamed("cut.jpg", "image/jpeg", "");
        std::string partial = head.substr(0, head.size() - 2) + photoOf(3 * 1024 * 1024);
        // Content-Length promises 1 MiB more than is sent, so the server keeps waiting until the
        // client leaves this block and closes.
        client.sendRaw("POST " + mediaPath() + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + kFormData +
                       "\r\nContent-Length: " + std::to_string(partial.size() + 1024 * 1024) + "\r\n\r\n" +
                       partial);
        // The staged file exists while the body arrives...
        EXPECT_TRUE(eventually([&] { return !temporaryFilesBelow(source.path()).empty(); }));
    }
    // ...and goes once the client has gone.
    EXPECT_TRUE(eventually([&] { return temporaryFilesBelow(source.path()).empty(); }));
    EXPECT_FALSE(fs::exists(medias()));
    // A broken form is refused as before and leaves no file either.
    auto refused = upload(fileNamed("broken.jpg", "image/jpeg", photoOf(2 * 1024 * 1024)));
    EXPECT_EQ(refused.status, 500);
    EXPECT_TRUE(temporaryFilesBelow(source.path()).empty());
    EXPECT_FALSE(fs::exists(medias()));
}

TEST_F(MediaHandlersTest, AnUploadToAMissingPatientIsAnswered404WithoutItsBodyBeingKept) {
    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"missing patient", "POST", "/api/users/u1/patients/nobody/medias", "PATIENT_NOT_FOUND"},
        {"missing user", "POST", "/api/users/ghost/patients/" + patient.id + "/medias", "USER_NOT_FOUND"},
        {"edited, missing patient", "PUT", "/api/users/u1/patients/nobody/medias/a.jpg/edited",
         "PATIENT_NOT_FOUND"},
    };
    const auto before = filesBelow(source.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string header = c.method + " " + c.target +
                                   " HTTP/1.1\r\nHost: x\r\nContent-Type: " + kFormData +
                                   "\r\nContent-Length: ";
        // Each case is tried both ways by expectRefusedWithoutItsBody; only the error code is
        // checked.
        expectRefusedWithoutItsBody(header, 404, [&](const TestResponse& answer) {
            EXPECT_EQ(std::string(errorOf(answer).at("code").as_string()), c.code);
        });
    }
    EXPECT_EQ(filesBelow(source.path()), before);
}

TEST_F(MediaHandlersTest, AnUploadWithoutAMultipartFormIsAnswered400WithoutItsBodyBeingKept) {
    const std::string id = uploadPhoto("kept.jpg");
    const std::pair<std::string, std::string> targets[] = {{"POST", mediaPath()},
                                                           {"PUT", mediaPath(id) + "/edited"}};
    const auto before = filesBelow(source.path());
    for (const auto& [method, target] : targets) {
        // multipart/form-data without a boundary is refused like JSON.
        for (const char* contentType : {"application/json", "multipart/form-data"}) {
            SCOPED_TRACE(method + " " + contentType);
            const std::string header = method + " " + target +
                                       " HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
                                       "\r\nContent-Length: ";
            expectRefusedWithoutItsBody(header, 400, [](const TestResponse& answer) {
                EXPECT_EQ(errorOf(answer).at("message"), "Content-Type must be multipart/form-data");
            });
        }
    }
    EXPECT_EQ(filesBelow(source.path()), before);
}

TEST_F(MediaHandlersTest, AnEmptyMultipartUploadHoldsNoFileAndIsAnswered400) {
    const std::string id = uploadPhoto("kept.jpg");
    const auto before = filesBelow(source.path());
    for (const auto& [method, target] :
         {std::pair<std::string, std::string>{"POST", mediaPath()},
          std::pair<std::string, std::string>{"PUT", mediaPath(id) + "/edited"}}) {
        SCOPED_TRACE(method);
        HttpTestClient client(port);
        // Content-Length 0 with a boundary is a form with no parts at all.
        client.sendRaw(method + " " + target +
                       " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                       "Content-Length: 0\r\n\r\n");
        const auto answer = client.readResponse();
        ASSERT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(errorOf(answer).at("message"), "No file data found in request");
    }
    EXPECT_EQ(filesBelow(source.path()), before);
}

TEST_F(MediaHandlersTest, UploadsAndLargeDownloadsDoTheirFileWorkOffTheAppLoop) {
    const auto bytes = photoOf(4 * 1024 * 1024);
    const auto id = uploadPhoto("large.jpg", bytes);

    // With the disk worker held, an upload and a download of the large original cannot finish, while
    // the app loop goes on answering other clients.
    auto hold = holdDisk();
    auto uploading = std::async(std::launch::async, [&] {
        return upload(fileNamed("second.jpg", "image/jpeg", photoOf(2 * 1024 * 1024)) + kClose);
    });
    auto downloading = std::async(std::launch::async, [&] {
        HttpTestClient client(port);
        return client.request("GET", mediaPath(id) + "/raw");
    });
    // The loop still answers status and listing requests while the disk worker is held.
    for (int i = 0; i < 5; ++i) {
        HttpTestClient other(port);
        EXPECT_EQ(other.request("GET", "/api/status").status, 200);
        EXPECT_EQ(other.request("GET", mediaPath()).status, 200);
    }
    // Time for an answer that the held worker must not let through yet.
    std::this_thread::sleep_for(200ms);
    // wait_for(0s) only peeks: neither the upload nor the download may have finished yet.
    EXPECT_EQ(uploading.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(downloading.wait_for(0s), std::future_status::timeout);

    hold->let();
    auto uploaded = uploading.get();
    EXPECT_EQ(uploaded.status, 200) << uploaded.body;
    auto downloaded = downloading.get();
    EXPECT_EQ(downloaded.status, 200);
    // The 4 MB download must equal the uploaded bytes exactly.
    EXPECT_TRUE(downloaded.body == bytes);
}

// ---------------------------------------------------------------------------------------------------
// A patient renamed or deleted while its photograph arrives, with the real image processing path: the
// resizer stand-in writes where it is told (making the folders it needs, as resizers once did) and can
// be held, as a large photograph holds a worker.

namespace {

// The real image processing path over a resizer stand-in that writes where it is told.
struct ResizedImages {
    // resizer, unused and resizing are declared before repository, so they exist when its
    // initializer uses resizing. writesFile is set in the body, after all members are built.
    ResizedImages(FakeLogRepository& logs, core::KeyedSharedMutex& patientLocks)
        : repository{logs, resizing, patientLocks} {
        resizer.writesFile = true;
    }
    FakeImageResizerRepository resizer{"native"};
    FakeImageResizerRepository unused = FakeImageResizerRepository::absent();
    image_processing::ImageResizingService resizing{resizer, unused};
    image_processing::ImageProcessingRepositoryImpl repository;
};

class PatientFolderRaceTest : public ServedRepositoriesTest<ResizedImages> {
protected:
    FakeImageResizerRepository& resizer = imageSide.resizer;
    image_processing::ImageProcessingRepositoryImpl& images = imageSide.repository;

    std::string patientTarget() const { return "/api/users/u1/patients/" + patient.id; }
    // The same key the repositories lock, so waiters() counts requests waiting for this patient.
    std::string lockKey() const { return core::storage::StorageLayout::patientLockKey("u1", patient.id); }

    // The folders of the user that carry the patient's id.
    std::vector<fs::path> patientFolders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(source / "user_u1")) {
            // Folder names end with "patient_<id>", as the expected "<first> <last> patient_<id>"
            // below shows.
            if (entry.path().filename().string().ends_with("patient_" + patient.id)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    TestResponse rename(const std::string& firstName, const std::string& lastName) {
        HttpTestClient client(port);
        return client.request("PUT", patientTarget(),
                              R"({"firstName":")" + firstName + R"(","lastName":")" + lastName + R"("})",
                              {{"Content-Type", "application/json"}});
    }

    // The head of an upload of `body`, which the test then sends in pieces.
    std::string uploadHead(const std::string& body) const {
        // Content-Length covers the whole body, while tests send it in pieces after this head.
        return "POST " + patientTarget() + "/medias HTTP/1.1\r\nHost: x\r\nContent-Type: " + kFormData +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    }

    void holdNextDerivedImage() {
        onLoopValue([&] { resizer.holdNext = true; });
    }
    void releaseDerivedImage() {
        onLoopValue([&] { resizer.release(); });
    }
};

} // namespace

TEST_F(PatientFolderRaceTest, ARenameWhileAPhotographArrivesKeepsOneFolderWithThePhotographAndItsImages) {
    const auto bytes = photoOf(3 * 1024 * 1024);
    const std::string body = fileNamed("arriving.jpg", "image/jpeg", bytes) + kClose;
    const std::size_t firstPiece = 2 * 1024 * 1024;
    HttpTestClient uploader(port);
    // 2 MiB is sent first, enough for the body to be staged on disk.
    uploader.sendRaw(uploadHead(body) + body.substr(0, firstPiece));
    ASSERT_TRUE(eventually([&] { return !temporaryFilesBelow(source.path()).empty(); }));
    // The second tablet corrects the name while the bytes are staged.
    EXPECT_EQ(rename("Ada", "King").status, 200);

    // The rest arrives; while its thumbnail is made, a second correction waits for it.
    holdNextDerivedImage();
    uploader.sendRaw(body.substr(firstPiece));
    // The resizer holding means the upload is making derived images while holding the patient
    // lock.
    ASSERT_TRUE(eventually([&] { return resizer.holding(); }));
    auto renaming = std::async(std::launch::async, [&] { return rename("Ada", "Byron"); });
    // The second rename waits on that lock: exactly one waiter, and it has not finished.
    EXPECT_TRUE(eventually([&] { return patientLocks.waiters(lockKey()) == 1; }));
    EXPECT_EQ(renaming.wait_for(0s), std::future_status::timeout);
    releaseDerivedImage();

    auto uploaded = uploader.readResponse();
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    EXPECT_EQ(renaming.get().status, 200);
    const auto id = std::string(json::parse(uploaded.body).as_object().at("id").as_string());
    const auto folders = patientFolders();
    ASSERT_EQ(folders.size(), 1u);
    // One folder remains, named after the last rename, holding the photograph and both derived
    // images.
    EXPECT_EQ(folders[0].filename().string(), "Ada Byron patient_" + patient.id);
    EXPECT_TRUE(readFile(folders[0] / "medias" / id) == bytes);
    EXPECT_TRUE(fs::is_regular_file(folders[0] / "thumb" / images.getThumbnailFileName(id)));
    EXPECT_TRUE(fs::is_regular_file(folders[0] / "preview" / images.getPreviewFileName(id)));
    EXPECT_TRUE(temporaryFilesBelow(source.path()).empty());
}

TEST_F(PatientFolderRaceTest, APatientDeletedWhileAPhotographArrivesAnswers404AndLeavesNoFolder) {
    // Less than one write's worth: nothing is staged on disk before the body ends.
    const std::string body = fileNamed("late.jpg", "image/jpeg", photoOf(256 * 1024)) + kClose;
    const int readsBefore = sourceFolder.reads();
    HttpTestClient uploader(port);
    // Only 64 KiB of the body is sent first.
    uploader.sendRaw(uploadHead(body) + body.substr(0, 64 * 1024));
    // The server has read the header and is choosing where the body goes.
    ASSERT_TRUE(eventually([&] { return sourceFolder.reads() > readsBefore; }));
    HttpTestClient deleter(port);
    EXPECT_EQ(deleter.request("DELETE", patientTarget()).status, 204);
    uploader.sendRaw(body.substr(64 * 1024));
    auto answer = uploader.readResponse();
    // The patient vanished mid-upload, so the rest of the body leads to 404.
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_TRUE(patientFolders().empty());
    EXPECT_TRUE(temporaryFilesBelow(source.path()).empty());
}

TEST_F(PatientFolderRaceTest, ADeletionWaitsForTheDerivedImagesUnderWayWhichNeverMakeTheFolderAgain) {
    holdNextDerivedImage();
    auto uploading = std::async(std::launch::async, [&] {
        HttpTestClient client(port);
        return client.request("POST", patientTarget() + "/medias", fileNamed("held.jpg") + kClose,
                              {{"Content-Type", kFormData}});
    });
    ASSERT_TRUE(eventually([&] { return resizer.holding(); }));
    auto deleting = std::async(std::launch::async, [&] {
        HttpTestClient client(port);
        return client.request("DELETE", patientTarget());
    });
    // The deletion waits for the lock held while derived images are made.
    EXPECT_TRUE(eventually([&] { return patientLocks.waiters(lockKey()) == 1; }));
    releaseDerivedImage();
    EXPECT_EQ(uploading.get().status, 200);
    EXPECT_EQ(deleting.get().status, 204);
    EXPECT_TRUE(patientFolders().empty());
    // The user folder is empty: writing the held derived image did not make the patient folder
    // again.
    EXPECT_TRUE(fs::is_empty(source / "user_u1"));
}

// A patient without photographs is dated by its folder's time: writing its information file, or
// staging and refusing an upload, is no change of its photographs and must not move that date.
TEST_F(MediaHandlersTest, RequestsThatStoreNoPhotographLeaveThePatientsDateAlone) {
    auto put = [&](const std::string& target, const std::string& body, const std::string& type) {
        HttpTestClient client(port);
        return client.request("PUT", target, body, {{"Content-Type", type}});
    };
    const std::string patientTarget = "/api/users/u1/patients/" + patient.id;
    const auto aPhotograph = fileNamed("a.jpg", "image/jpeg", photoOf(64 * 1024)) + kClose;
    struct Case {
        const char* what;
        std::function<TestResponse()> send;
        int status;
    };
    const Case cases[] = {
        {"the same names again",
         [&] {
             return put(patientTarget, R"({"firstName":"Ada","lastName":"Lovelace"})", "application/json");
         },
         200},
        {"other names",
         [&] { return put(patientTarget, R"({"firstName":"Ada","lastName":"King"})", "application/json"); },
         200},
        {"an edited version of a missing photograph",
         [&] { return put(mediaPath("missing_1.jpg") + "/edited", aPhotograph, kFormData); }, 404},
        {"an upload refused for its type",
         [&] { return upload(fileNamed("a.txt", "text/plain", photoOf(64 * 1024)) + kClose); }, 400},
        {"an upload to a missing patient",
         [&] { return upload(aPhotograph, kFormData, "/api/users/u1/patients/missing/medias"); }, 404},
    };
    for (const auto& c : cases) {
        // Before each case the folder's time is set 48 hours back. patientFolder() is looked up
        // again because a rename changes the folder name.
        const auto past = fs::last_write_time(patientFolder()) - 48h;
        fs::last_write_time(patientFolder(), past);
        EXPECT_EQ(c.send().status, c.status) << c.what;
        // The folder time is unchanged, whether the case succeeded or was refused.
        EXPECT_EQ(fs::last_write_time(patientFolder()), past) << c.what;
        auto found = onLoop([&] { return patientRepository.getPatientById("u1", patient.id); });
        ASSERT_TRUE(found) << c.what;
        // The patient's lastModifiedDate is read from that folder time.
        EXPECT_EQ(found->lastModifiedDate, core::fromFileTime(past)) << c.what;
    }
    // No case created the media folder.
    EXPECT_FALSE(fs::exists(medias()));
}
