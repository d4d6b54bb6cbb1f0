// End-to-end: runs the real orvane-serveurd program with its own home folder, talks to it over
// loopback and stops it with SIGTERM.
#include "support/eventually.h"
#include "support/http_test_client.h"
#include "support/spawned_program.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// Binds a listening socket to port 0 on all addresses, so the system picks an unused port, and
// reports it; the acceptor closes on return, leaving that port for the program to bind.
std::uint16_t freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("0.0.0.0"), 0});
    return probe.local_endpoint().port();
}

// One run of the program with a home folder of its own (its XDG folders inside it).
class Daemon : public SpawnedProgram {
public:
    // Runs the program built at ORVANE_SERVEURD_PATH with the given arguments, in this process's
    // environment plus the home overrides below.
    Daemon(const TempDir& home, const std::vector<std::string>& arguments)
        : SpawnedProgram(ORVANE_SERVEURD_PATH, arguments, environmentIn(home)) {}

private:
    // Points HOME and the XDG config, data and cache folders inside the temporary home, so the
    // preferences file under .config/Orvane and the default Orvane folder that later tests look
    // for are made there.
    static std::vector<std::string> environmentIn(const TempDir& home) {
        std::vector<std::string> env = inheritedEnvironment();
        env.push_back("HOME=" + home.path().string());
        env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
        env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
        return env;
    }
};

// Starts with an existing source folder, checks the start-up line and the status answer, then
// expects exit code 0 after SIGTERM and the stop message in the debug output on standard error.
TEST(OrvaneServeurdTest, ServesStatusAndStopsCleanlyOnSigterm) {
    TempDir home;
    std::filesystem::create_directories(home / "photos");
    std::uint16_t port = freePort();
    Daemon daemon(home, {"--source-folder", (home / "photos").string(), "--port", std::to_string(port)});

    // Waits up to 30 s for the first line on standard output. An empty line means none came, and
    // waiting for the program's end then lets errorOutput hold what it wrote before failing, for
    // the message of the assertion below.
    std::string line = daemon.readLine(30s);
    if (line.empty()) {
        daemon.waitForExit(5s);
    }
    ASSERT_EQ(line, "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) +
                        ", source folder " + (home / "photos").string())
        << daemon.errorOutput();
    EXPECT_TRUE(std::filesystem::is_directory(home / "photos"));

    HttpTestClient client(port);
    TestResponse response = client.request("GET", "/api/status");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"status":"ok"})");

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(20s), 0) << daemon.errorOutput();
    EXPECT_NE(daemon.errorOutput().find("[DEBUG] ApiServerService: Server stopped"), std::string::npos)
        << daemon.errorOutput();
}

// The value of a string field of a flat JSON object.
std::string jsonField(const std::string& json, const std::string& name) {
    // Finds the text "name":" and returns everything up to the next double quote. For {"id":"p1"}
    // and name id, the 6-character key sits at index 1, so the value starts at 7 and ends before
    // the quote at 9, giving p1. An absent field gives an empty string.
    const std::string key = "\"" + name + "\":\"";
    const auto start = json.find(key);
    if (start == std::string::npos) {
        return {};
    }
    const auto from = start + key.size();
    return json.substr(from, json.find('"', from) - from);
}

// Creates a user and a patient, sends an upload's header alone, sends SIGTERM once the header is
// taken, and only then sends the body. The answer must still come, the program must exit 0, and
// the photograph must be on disk whole and private.
TEST(OrvaneServeurdTest, AnUploadUnderWayWhenSigtermArrivesIsStoredAndAnsweredBeforeTheProgramEnds) {
    TempDir home;
    std::filesystem::create_directories(home / "photos");
    const std::uint16_t port = freePort();
    Daemon daemon(home, {"--source-folder", (home / "photos").string(), "--port", std::to_string(port)});
    ASSERT_EQ(daemon.readLine(30s), "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) +
                                        ", source folder " + (home / "photos").string());
    HttpTestClient setUp(port);
    // Any 2xx status is accepted for making the user.
    ASSERT_EQ(setUp.request("POST", "/api/users/u").status / 100, 2);
    const TestResponse created =
        setUp.request("POST", "/api/users/u/patients", R"({"firstName":"Jeanne","lastName":"Durand"})",
                      {{"Content-Type", "application/json"}});
    const std::string patientId = jsonField(created.body, "id");
    ASSERT_FALSE(patientId.empty()) << created.body;

    const std::string photograph = readFile(std::filesystem::path(ORVANE_SAMPLES_DIR) / "Canon_40D.jpg");
    // A multipart body with boundary b and one part, the file field named a.jpg; its exact length
    // goes into Content-Length below.
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n"
                             "Content-Type: image/jpeg\r\n\r\n" +
                             photograph + "\r\n--b--\r\n";
    // A connection of its own, opened before SIGTERM, so it is already accepted when the program
    // starts stopping.
    HttpTestClient uploading(port);
    // The interim answer tells that the request is taken: its header has been read.
    uploading.sendRaw("POST /api/users/u/patients/" + patientId +
                      "/medias HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                      "Expect: 100-continue\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n");
    // 100 Continue comes only after the header is read, which shows the request is under way
    // before the signal.
    ASSERT_EQ(uploading.readResponse().status, 100);

    daemon.signal(SIGTERM);
    // Once new connections are refused, the program is stopping.
    ASSERT_TRUE(eventually(
        [&] {
            // Each try opens a new connection. A throw means the connection or request failed,
            // which is taken as the listener being closed; a success returns false and polling
            // goes on for up to 20 s.
            try {
                HttpTestClient(port).request("GET", "/api/status");
                return false;
            } catch (const std::exception&) {
                return true;
            }
        },
        20s));
    // The body is sent only after new connections are refused, so the program has to finish this
    // request while stopping.
    uploading.sendRaw(body);
    const TestResponse answer = uploading.readResponse();
    EXPECT_EQ(answer.status, 200) << answer.body;
    // An answer given while stopping must not offer to keep the connection open.
    EXPECT_FALSE(answer.keepAlive);
    EXPECT_EQ(daemon.waitForExit(30s), 0) << daemon.errorOutput();

    const std::string mediaId = jsonField(answer.body, "id");
    ASSERT_FALSE(mediaId.empty()) << answer.body;
    std::vector<std::filesystem::path> stored;
    // Walks the whole source folder for a file named by the returned media id whose folder is
    // called medias; exactly one must be found.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "photos")) {
        if (entry.path().filename() == mediaId && entry.path().parent_path().filename() == "medias") {
            stored.push_back(entry.path());
        }
    }
    ASSERT_EQ(stored.size(), 1u);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print both files' bytes.
    EXPECT_TRUE(readFile(stored[0]) == photograph) << "the photograph is stored whole";
    // Medical photographs are the program's user's alone, whatever the umask it was started with.
    const auto mode = [](const std::filesystem::path& path) {
        // Masks the status to the read, write and execute bits of owner, group and others.
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    // 0600 for the photograph, and 0700 for its medias folder and for the patient folder above
    // that.
    EXPECT_EQ(mode(stored[0]), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(mode(stored[0].parent_path()), std::filesystem::perms::owner_all);
    EXPECT_EQ(mode(stored[0].parent_path().parent_path()), std::filesystem::perms::owner_all);
}

// Lays out a patient folder as a crash would leave it: a photograph without its thumb and preview
// images, and a hidden .tmp file beside it, both dated two minutes back. Starting must remove the
// .tmp file and make the two derived images, and the repair count in the debug output must read 1
// removed, 2 made, 0 failed.
TEST(OrvaneServeurdTest, StartingRepairsWhatACrashLeftInTheSourceFolder) {
    TempDir home;
    const std::filesystem::path patient = home / "photos" / "user_1" / "Jean Dupont patient_a";
    const std::filesystem::path photograph = patient / "medias" / "Canon_40D_1212159361000.jpg";
    const std::filesystem::path leftover =
        patient / "medias" / ".Canon_40D_1212159361000.jpg.0123456789ab.tmp";
    std::filesystem::create_directories(patient / "medias");
    std::filesystem::copy_file(std::filesystem::path(ORVANE_SAMPLES_DIR) / "Canon_40D.jpg", photograph);
    writeFile(leftover, "half a photograph");
    for (const auto& file : {photograph, leftover}) {
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - 2min);
    }
    std::uint16_t port = freePort();
    Daemon daemon(home, {"--source-folder", (home / "photos").string(), "--port", std::to_string(port)});
    ASSERT_EQ(daemon.readLine(30s), "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) +
                                        ", source folder " + (home / "photos").string());

    const std::filesystem::path thumbnail = patient / "thumb" / "Canon_40D_1212159361000_thumb.jpg";
    const std::filesystem::path preview = patient / "preview" / "Canon_40D_1212159361000_preview.jpg";
    // The result of the wait is not checked here; when 30 s pass, the three expectations below
    // report whichever part is missing.
    eventually([&] { return std::filesystem::exists(preview) && !std::filesystem::exists(leftover); }, 30s);
    EXPECT_TRUE(std::filesystem::is_regular_file(thumbnail));
    EXPECT_TRUE(std::filesystem::is_regular_file(preview));
    EXPECT_FALSE(std::filesystem::exists(leftover));

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(20s), 0) << daemon.errorOutput();
    EXPECT_NE(
        daemon.errorOutput().find("[DEBUG] StartupRepairService: Repair of " + (home / "photos").string() +
                                  " finished: 1 temporary files removed, 2 derived images made, 0 failed"),
        std::string::npos)
        << daemon.errorOutput();
}

// The port stays held by this test's acceptor for the whole run, so the program's bind fails. Exit
// codes 0 and -1 are both refused, and the default source folder is already made even though the
// start fails.
TEST(OrvaneServeurdTest, PortInUseIsReportedOnStandardErrorWithNonZeroExit) {
    TempDir home;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("0.0.0.0"), 0});
    std::uint16_t port = taken.local_endpoint().port();
    Daemon daemon(home, {"--port", std::to_string(port)});

    int code = daemon.waitForExit(30s);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_NE(daemon.errorOutput().find("orvane-serveurd: "), std::string::npos);
    EXPECT_NE(daemon.errorOutput().find("in use"), std::string::npos) << daemon.errorOutput();
    EXPECT_TRUE(std::filesystem::is_directory(home / "Orvane")); // the default source folder
}

// Runs the program on a free port until its start-up line, and gives that line.
std::string startUpLine(Daemon& daemon) {
    // Returns the first standard output line within 30 s; when none came, waits up to 5 s for the
    // program to end so errorOutput holds its complaint.
    std::string line = daemon.readLine(30s);
    if (line.empty()) {
        daemon.waitForExit(5s);
    }
    return line;
}

void stop(Daemon& daemon) {
    // SIGTERM, then an exit code of 0 within 20 s; used after each run that started.
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(20s), 0) << daemon.errorOutput();
}

TEST(OrvaneServeurdTest, WithoutSourceFolderTheStoredChoiceIsServedAndNeverReplaced) {
    // Three stages share one home: a run with --source-folder stores the choice, two runs without
    // it serve it and keep it, and a run after the folder is deleted still serves it without
    // making it again.
    TempDir home;
    const auto chosen = home / "practice photos";
    const auto listening = [](std::uint16_t port, const std::filesystem::path& folder) {
        return "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) + ", source folder " +
               folder.string();
    };
    std::filesystem::create_directories(chosen);
    {
        std::uint16_t port = freePort();
        // The enclosing block ends this daemon before the next one starts.
        Daemon daemon(home, {"--source-folder", chosen.string(), "--port", std::to_string(port)});
        ASSERT_EQ(startUpLine(daemon), listening(port, chosen)) << daemon.errorOutput();
        stop(daemon);
    }
    // Started again without the option (as by hand, or after the desktop program chose the folder):
    // the stored folder is served and stays stored; no ~/Orvane is made.
    for (int run = 0; run < 2; ++run) {
        // Two runs, so the second shows that the first, started without the option, left the
        // stored choice as it was.
        SCOPED_TRACE(run);
        std::uint16_t port = freePort();
        Daemon daemon(home, {"--port", std::to_string(port)});
        ASSERT_EQ(startUpLine(daemon), listening(port, chosen)) << daemon.errorOutput();
        HttpTestClient client(port);
        // 201 for the new user, and a user_u0 or user_u1 folder inside the chosen folder, so
        // requests write into it.
        EXPECT_EQ(client.request("POST", "/api/users/u" + std::to_string(run)).status, 201);
        EXPECT_TRUE(std::filesystem::is_directory(chosen / ("user_u" + std::to_string(run))));
        EXPECT_FALSE(std::filesystem::exists(home / "Orvane"));
        stop(daemon);
    }

    // A stored folder that is gone (a disk not mounted) is served all the same and never made again:
    // the start-up says so, and requests fail.
    std::filesystem::remove_all(chosen);
    // The folder is deleted after those runs, while the stored setting still names it.
    std::uint16_t port = freePort();
    Daemon daemon(home, {"--port", std::to_string(port)});
    ASSERT_EQ(startUpLine(daemon), listening(port, chosen)) << daemon.errorOutput();
    HttpTestClient client(port);
    // 500 because the folder is gone; the check that follows shows the request did not make it
    // again.
    EXPECT_EQ(client.request("POST", "/api/users/u").status, 500);
    EXPECT_FALSE(std::filesystem::exists(chosen));
    EXPECT_FALSE(std::filesystem::exists(home / "Orvane"));
    stop(daemon);
    // Read after stop, once the program has ended.
    EXPECT_NE(daemon.errorOutput().find("the source folder " + chosen.string() + " is missing"),
              std::string::npos)
        << daemon.errorOutput();
}

TEST(OrvaneServeurdTest, AGivenSourceFolderThatIsMissingIsNeverMadeAndTheStartFails) {
    // A share or disk that is not mounted yet: nothing may be written under its mount point.
    TempDir home;
    const auto unmounted = home / "mnt" / "photos";
    Daemon daemon(home, {"--source-folder", unmounted.string(), "--port", std::to_string(freePort())});
    // Exit code 1 here, against 2 for a bad command line or settings file; neither the given
    // folder's parents nor the default Orvane folder may be made.
    EXPECT_EQ(daemon.waitForExit(20s), 1);
    EXPECT_NE(daemon.errorOutput().find("orvane-serveurd: the source folder " + unmounted.string() +
                                        " does not exist; create it or mount it first"),
              std::string::npos)
        << daemon.errorOutput();
    EXPECT_FALSE(std::filesystem::exists(home / "mnt"));
    EXPECT_FALSE(std::filesystem::exists(home / "Orvane"));
}

TEST(OrvaneServeurdTest, WithNothingStoredTheDefaultFolderIsMadeServedAndStored) {
    // Two runs with no option and no stored choice: each serves home/Orvane, and after each stop
    // the preferences file under the test's XDG config folder names it.
    TempDir home;
    const auto standard = home / "Orvane";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::uint16_t port = freePort();
        Daemon daemon(home, {"--port", std::to_string(port)});
        ASSERT_EQ(startUpLine(daemon), "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) +
                                           ", source folder " + standard.string())
            << daemon.errorOutput();
        EXPECT_TRUE(std::filesystem::is_directory(standard));
        HttpTestClient client(port);
        EXPECT_EQ(client.request("POST", "/api/users/u").status, 201);
        EXPECT_TRUE(std::filesystem::is_directory(standard / "user_u"));
        stop(daemon);
        // Stored as the choice, which the desktop program then shares.
        EXPECT_NE(readFile(home / ".config" / "Orvane" / "Orvane Serveur.conf").find(standard.string()),
                  std::string::npos);
    }
}

// What the service's technician does: settings in a file, the pairing code printed from another run.
TEST(OrvaneServeurdTest, TheSettingsFileChoosesFolderPortAndAccessAndTheCommandLineWins) {
    TempDir home;
    const auto photos = home / "photos";
    std::filesystem::create_directories(photos);
    const auto settingsFile = home / "orvane-serveurd.conf";
    const std::uint16_t port = freePort();
    // The file mixes a comment line, a blank line, a setting indented with no spaces round = and
    // spaced ones, so the reader must accept all these forms; only restrict-access changes between
    // writes.
    const auto writeSettings = [&](const std::string& restrict) {
        writeFile(settingsFile, "# the practice's settings\n\nsource-folder = " + photos.string() +
                                    "\n  port=" + std::to_string(port) + "\nrestrict-access = " + restrict +
                                    "\n");
    };
    const auto listening = [](std::uint16_t port, const std::filesystem::path& folder) {
        return "Orvane Serveur listening on http://0.0.0.0:" + std::to_string(port) + ", source folder " +
               folder.string();
    };
    writeSettings("yes");
    {
        Daemon daemon(home, {"--config", settingsFile.string()});
        ASSERT_EQ(startUpLine(daemon), listening(port, photos)) << daemon.errorOutput();
        // With restrict-access yes, a plain request is refused with 401.
        EXPECT_EQ(HttpTestClient(port).request("POST", "/api/users/u").status, 401);
        stop(daemon);
    }

    // Printing the pairing code of that configuration changes nothing in the preferences file.
    const auto preferences = home / ".config" / "Orvane" / "Orvane Serveur.conf";
    // The preferences file, written by the first run, is dated a day back and its text kept, so
    // any write by the pairing run would show in its time or its content.
    const auto before = std::filesystem::file_time_type::clock::now() - 24h;
    std::filesystem::last_write_time(preferences, before);
    const std::string stored = readFile(preferences);
    {
        Daemon pairing(home, {"--config", settingsFile.string(), "--pairing-code"});
        const int code = pairing.waitForExit(20s);
        // 1 only on a machine without a network address that a tablet could reach.
        ASSERT_TRUE(code == 0 || code == 1) << pairing.errorOutput();
        if (code == 0) {
            // On success, the pairing output on standard output holds the port from the settings
            // file and a key field.
            EXPECT_NE(pairing.output().find("\"port\":" + std::to_string(port)), std::string::npos)
                << pairing.output();
            EXPECT_NE(pairing.output().find("\"key\":"), std::string::npos) << pairing.output();
        }
    }
    EXPECT_EQ(std::filesystem::last_write_time(preferences), before);
    EXPECT_EQ(readFile(preferences), stored);

    // The file lifts the restriction too; an option on the command line wins over the file.
    writeSettings("no");
    const std::uint16_t otherPort = freePort();
    // The file names the first port and the command line another; the start-up line must show the
    // command line's port together with the file's folder.
    Daemon daemon(home, {"--config", settingsFile.string(), "--port", std::to_string(otherPort)});
    ASSERT_EQ(startUpLine(daemon), listening(otherPort, photos)) << daemon.errorOutput();
    EXPECT_EQ(HttpTestClient(otherPort).request("POST", "/api/users/u").status, 201);
    stop(daemon);
}

TEST(OrvaneServeurdTest, AMistakeInTheSettingsFileStopsTheStartWithItsLine) {
    TempDir home;
    const auto settingsFile = home / "orvane-serveurd.conf";
    // Each text holds one mistake; the message must give the file path, a colon, the line number
    // of the mistake and what is wrong, and the exit code must be 2.
    for (const auto& [text, problem] : std::vector<std::pair<std::string, std::string>>{
             {"port = 32768\ncolour = blue\n", ":2: unknown setting colour"},
             {"source-folder = photos\n", ":1: source-folder must be an absolute path: photos"},
             {"restrict-access = oui\n", ":1: restrict-access must be yes or no, not oui"},
             {"port = 32768\nport = 80\n", ":2: port is given twice"},
         }) {
        SCOPED_TRACE(text);
        writeFile(settingsFile, text);
        Daemon daemon(home, {"--config", settingsFile.string()});
        EXPECT_EQ(daemon.waitForExit(10s), 2);
        EXPECT_NE(daemon.errorOutput().find("orvane-serveurd: " + settingsFile.string() + problem),
                  std::string::npos)
            << daemon.errorOutput();
    }
    // A settings file that cannot be read also ends with 2, and none of these runs makes the
    // default folder.
    Daemon missing(home, {"--config", (home / "absent.conf").string()});
    EXPECT_EQ(missing.waitForExit(10s), 2);
    EXPECT_NE(missing.errorOutput().find("cannot read the settings file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home / "Orvane"));
}

TEST(OrvaneServeurdTest, BadArgumentsAreRefused) {
    TempDir home;
    // A port beyond 65535, a --port without its value, and an unknown option: each ends with 2 and
    // the usage text on standard error.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--port", "99999"}, std::vector<std::string>{"--port"},
          std::vector<std::string>{"--colour", "blue"}}) {
        Daemon daemon(home, arguments);
        EXPECT_EQ(daemon.waitForExit(10s), 2);
        EXPECT_NE(daemon.errorOutput().find("usage: orvane-serveurd"), std::string::npos);
    }
}

} // namespace
