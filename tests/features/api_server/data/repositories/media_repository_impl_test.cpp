/*
 * Checks MediaRepositoryImpl against a real temporary folder tree: how it finds a patient's
 * folders from the source folder setting, lists, names, dates and stores uploads, decodes media
 * ids, keeps edited versions, deletes, and opens or makes thumbnails and previews. The fixture
 * builds the tree source/user_u1/<name> patient_p1 with its medias, edited, thumb and preview
 * folders. It wires the repository to fakes for the setting, image processing, log and file
 * writer, plus a one-thread writer pool, a folder watch on the test's io_context and shared
 * patient locks. Every repository coroutine is driven to completion on that io_context through
 * run(). Some tests build a second repository over real image processing with the software
 * resizer.
 */
#include "features/api_server/data/repositories/media_repository_impl.h"

#include "core/async/memory_budget.h"
#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/atomic_file.h"
#include "core/fs/temporary_file.h"
#include "core/text/utf8.h"
#include "core/time/date_time.h"
#include "features/api_server/domain/constants/supported_media_extensions.h"
#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/data/repositories/image_processing_repository_impl.h"
#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"
#include "support/async_test_support.h"
#include "support/core/fs/fake_file_writer.h"
#include "support/eventually.h"
#include "support/features/image_processing/domain/fake_image_processing_repository.h"
#include "support/features/image_processing/domain/fake_image_resizer_repository.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using api::MediaEntity;
using api::MediaRepositoryImpl;
using RT = image_processing::RegenerationType;

// Folder of sample camera photographs (Canon_40D.jpg, Nikon_D70.jpg) given at build time; the EXIF
// dates the tests expect are those the samples hold.
const std::string samples = ORVANE_SAMPLES_DIR;

// Expected dates are built from local ISO text, so they follow the machine's time zone in the same
// way the repository's reading of EXIF local times is expected to.
std::int64_t localMs(const char* iso) {
    return core::millisecondsSinceEpoch(*core::parseIsoDateTime(iso));
}

// A local time as EXIF writes it: "2008:05:30 15:56:01".
std::string exifText(core::TimePoint time) {
    // Drops the sub-second part and converts to local broken-down time with POSIX localtime_r; 32
    // bytes hold the 19 characters of a four-digit-year date and its terminator.
    std::time_t t = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y:%m:%d %H:%M:%S", &tm);
    return buffer;
}

// `bytes` with the `occurrence`-th (0-based; -1 for every) copy of `from` replaced by same-length `to`.
std::string replaced(std::string bytes, const std::string& from, const std::string& to, int occurrence = -1) {
    // Same length keeps every later byte of a JPEG at its offset, so only the text of an EXIF
    // field changes. Each match, overlapping ones included since the search resumes at at + 1,
    // counts in `seen`; with occurrence 0 only the first copy is changed and with -1 every copy
    // is. A `from` that is never found fails the test instead of passing silently.
    EXPECT_EQ(from.size(), to.size());
    int seen = 0;
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++seen) {
        if (occurrence < 0 || seen == occurrence) {
            bytes.replace(at, from.size(), to);
        }
    }
    EXPECT_GT(seen, 0) << from;
    return bytes;
}

// Every entry below `root`: files by content, links by target, folders by name.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // An ordered map, so two snapshots compare equal only when the same relative paths hold the
    // same content, link target or folder.
    std::map<std::string, std::string> out;
    // The iterator does not follow folder links by default, so a link into the outside folder is
    // recorded by its target and never walked.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto key = entry.path().lexically_relative(root).string();
        // is_symlink is checked first because is_directory and reading the file follow a link to
        // what it points to.
        if (entry.is_symlink()) {
            out[key] = "link:" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            out[key] = "dir";
        } else {
            out[key] = test::readFile(entry.path());
        }
    }
    return out;
}

// An upload's bytes as a streamed upload leaves them: in a temporary file of a staging folder (on the
// file system of the test's folders, out of them), the first of them kept in memory.
api::StagedMedia staged(std::string_view bytes) {
    // One staging folder for the whole process, outside the test's own folder, so the snapshots of
    // `temp` never see the staged files. substr keeps shorter inputs whole when they are under
    // kHeadSize bytes.
    static test::TempDir stagingFolder;
    api::StagedMedia media{core::TemporaryFile::create(stagingFolder.path()), {}};
    media.file.append(bytes);
    media.head = std::string(bytes.substr(0, api::StagedMedia::kHeadSize));
    return media;
}

// What an opened file holds; nothing when none was opened.
std::optional<std::string> contentOf(const std::optional<core::FileHandle>& file) {
    // No handle means the repository opened nothing, which the tests compare against std::nullopt.
    if (!file) {
        return std::nullopt;
    }
    return core::readContent(*file);
}

// A folder that does not exist gives an empty set, so tests can check a folder the repository was
// expected not to make.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// Each test gets its own temporary tree and a fresh repository; nothing is shared between tests
// apart from the static staging folder.
class MediaRepositoryTest : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path source = temp / "source";
    fs::path outside = temp / "outside";
    // The patient folder name carries a display name before "patient_p1"; tests elsewhere show a
    // bare "patient_p2" folder is found as well.
    fs::path patient = source / "user_u1" / "Jean Dupont patient_p1";
    fs::path medias = patient / "medias";
    fs::path edited = patient / "edited";
    fs::path thumb = patient / "thumb";
    fs::path preview = patient / "preview";
    // Never created, so a setting that points here names a source folder that is absent.
    fs::path unmounted = temp / "unmounted" / "photos";
    test::FakeLogRepository log;
    // Starts set to `source`; tests change or clear it through the fake's own coroutines, and
    // reads() counts how often the repository consulted it.
    test::FakeSourceFolderRepository sourceFolder{source.string(),
                                                  test::FakeSourceFolderRepository::Reads::afterAYield};
    // Records each request to make derived images (path, bytes, type) and writes "thumb:" or
    // "preview:" followed by the media's content; `failure` makes it throw.
    test::FakeImageProcessingRepository images;
    // Files are written on another thread, as the image workers do it.
    boost::asio::thread_pool writer{1};
    // Setting files->full makes writes through the repository fail as on a full disk.
    std::shared_ptr<test::FakeFileWriter> files = std::make_shared<test::FakeFileWriter>();
    boost::asio::io_context io;
    // The watch runs on the test's io_context, so changes it reports are only handled when that
    // loop runs; tests poll it after touching files.
    std::shared_ptr<core::FolderWatch> folderWatch = std::make_shared<core::FolderWatch>(io.get_executor());
    core::KeyedSharedMutex patientLocks;
    // Every collaborator is declared above repo, so by member initialisation order it is built
    // before repo and destroyed after it.
    MediaRepositoryImpl repo{sourceFolder, images,      log,         writer.get_executor(),
                             files,        folderWatch, patientLocks};

    void SetUp() override {
        // Only the patient folder exists at the start; medias, edited, thumb and preview are left
        // for the repository or the test to make.
        fs::create_directories(patient);
        // What a path that escapes the source folder would reach. medias/../../../../outside is this folder.
        test::writeFile(outside / "secret.jpg", "outside secret");
        test::writeFile(outside / "thumb" / "secret_thumb.jpg", "outside thumb");
        test::writeFile(outside / "medias" / "secret.jpg", "outside media");
    }

    template <class T> T run(boost::asio::awaitable<T> work) {
        // Runs the loop until the coroutine finishes and returns its value or rethrows its
        // exception.
        return test::runAwaitable(io, std::move(work));
    }

    MediaEntity upload(const std::string& bytes, const std::string& name,
                       const std::string& mime = "image/jpeg") {
        // uploadMedia takes the patient id before the user id, unlike listMedia and the open
        // calls.
        return run(repo.uploadMedia(staged(bytes), mime, name, "p1", "u1"));
    }

    bool logged(const std::string& operation) const {
        // The repository logs each failed operation at "exception" level under the operation's
        // name, which is getThumbnail, getPreview or getRaw for the open calls.
        return log.has("exception", "[DEBUG] MediaRepositoryImpl: Error in " + operation);
    }
};

// ---- Folder resolution

struct Operation {
    // Also the operation name the repository logs, which `logged` looks for.
    const char* name;
    std::function<boost::asio::awaitable<void>(MediaRepositoryImpl&, std::string, std::string)> call;
};

// Every public operation with fixed media arguments, so one table of folder cases runs against all
// of them.
const Operation operations[] = {
    {"listMedia",
     [](MediaRepositoryImpl& r, std::string u, std::string p) -> boost::asio::awaitable<void> {
         co_await r.listMedia(u, p);
     }},
    {"uploadMedia",
     [](MediaRepositoryImpl& r, std::string u, std::string p) -> boost::asio::awaitable<void> {
         co_await r.uploadMedia(staged("bytes"), "image/jpeg", "a.jpg", p, u);
     }},
    {"uploadEditedMedia",
     [](MediaRepositoryImpl& r, std::string u, std::string p) -> boost::asio::awaitable<void> {
         co_await r.uploadEditedMedia(staged("bytes"), "a_1.jpg", p, u);
     }},
    {"deleteMedia",
     [](MediaRepositoryImpl& r, std::string u, std::string p) -> boost::asio::awaitable<void> {
         co_await r.deleteMedia(u, p, "a_1.jpg");
     }},
    {"getThumbnail",
     [](MediaRepositoryImpl& r, std::string u, std::string p) -> boost::asio::awaitable<void> {
         co_await r.openThumbnail(u, p, "a_1.jpg");
     }},
    {"getPreview",
     [](MediaRepositoryImpl& r, std::string u, std::string p) -> boost::asio::awaitable<void> {
         co_await r.openPreview(u, p, "a_1.jpg");
     }},
    {"getRaw",
     [](MediaRepositoryImpl& r, std::string u, std::string p) -> boost::asio::awaitable<void> {
         co_await r.openRaw(u, p, "a_1.jpg");
     }},
};

// Each folder case runs through all seven operations; each must throw a StateError with the case's
// message and log it, and the snapshot taken around the loop proves no failed resolution made or
// changed anything.
TEST_F(MediaRepositoryTest, EveryOperationReportsMissingFoldersAndLogsIt) {
    using Missing = core::NotFoundError::Missing;
    // Unset and empty settings both read as not configured; a user id holding "/" and a patient id
    // climbing out with ".." are not found even where the path would reach a real folder.
    struct Case {
        std::optional<std::string> sourceFolder; // as the setting gives it
        std::string userId;
        std::string patientId;
        std::string message;
        // What a NotFoundError says is missing; nothing for a plain state error (never a 404).
        std::optional<Missing> missing;
    };
    // A setting naming a file, or a folder that does not exist, is reported as missing rather than
    // created.
    const Case cases[] = {
        {std::nullopt, "u1", "p1", "Source folder not configured", std::nullopt},
        {"", "u1", "p1", "Source folder not configured", std::nullopt},
        {source.string(), "u2", "p1", "User folder not found: u2", Missing::userFolder},
        // A user id with "/" names no user folder, even one that exists through it.
        {source.string(), "u1/../../outside", "p1", "User folder not found: u1/../../outside",
         Missing::userFolder},
        {source.string(), "u1/", "p1", "User folder not found: u1/", Missing::userFolder},
        {source.string(), "u1", "p2", "Patient folder not found: p2", Missing::patient},
        // A source folder on a disk or share that is not mounted is never made again, nor anything in it.
        {unmounted.string(), "u1", "p1", "Source folder is missing: " + unmounted.string(), std::nullopt},
        {(outside / "secret.jpg").string(), "u1", "p1",
         "Source folder is missing: " + (outside / "secret.jpg").string(), std::nullopt},
        {source.string(), "u1", "../../../outside", "Patient folder not found: ../../../outside",
         Missing::patient},
    };
    auto before = snapshot(temp.path());
    for (const auto& c : cases) {
        for (const auto& op : operations) {
            SCOPED_TRACE(std::string(op.name) + " / " + c.message + " / " + c.userId);
            if (c.sourceFolder) {
                // The setting is changed before each operation, and the log cleared, so `logged`
                // sees only this operation's record.
                run(sourceFolder.setSourceFolderPath(*c.sourceFolder));
            } else {
                run(sourceFolder.clearSourceFolderPath());
            }
            log.clear();
            try {
                run(op.call(repo, c.userId, c.patientId));
                ADD_FAILURE() << "no error";
            } catch (const core::StateError& e) {
                EXPECT_EQ(e.message(), c.message);
                const auto* notFound = dynamic_cast<const core::NotFoundError*>(&e);
                // Only the user and patient cases are NotFoundErrors, with a Missing kind; the
                // source folder cases are plain state errors.
                EXPECT_EQ(notFound ? std::optional(notFound->missing()) : std::nullopt, c.missing);
            }
            EXPECT_TRUE(logged(op.name));
        }
    }
    EXPECT_EQ(snapshot(temp.path()), before) << "a failed resolution created or changed something";
}

// ---- Listing

TEST_F(MediaRepositoryTest, PatientWithoutMediasFolderListsNothing) {
    // A patient whose medias folder was never made lists nothing, and the listing must not make
    // the folder.
    EXPECT_TRUE(run(repo.listMedia("u1", "p1")).empty());
    EXPECT_FALSE(fs::exists(medias));
}

// Ages give the order: PHOTO.JPG (1 h) before IMG.jpg (2 h) before photo.jpeg and its link (3 h),
// and last IMG_1_1700000000000.jpg, whose date is taken from its name and lies well before three
// hours ago. Only five of the entries count: the png, the .tmp files, the dead link, the bare
// ".jpg", the folder named album.jpg and "sub" are all skipped.
TEST_F(MediaRepositoryTest, ListsOnlyJpegFilesNewestFirstWithSizesAndDates) {
    auto now = fs::file_time_type::clock::now();
    auto put = [&](const std::string& name, const std::string& content, std::chrono::hours age) {
        test::writeFile(medias / name, content);
        fs::last_write_time(medias / name, now - age);
    };
    put("photo.jpeg", "333", std::chrono::hours(3));
    put("PHOTO.JPG", "1", std::chrono::hours(1));
    put("IMG.jpg", "22", std::chrono::hours(2));
    put("IMG_1_1700000000000.jpg", "4444", std::chrono::hours(0)); // the name's date wins over the file's
    // A link is listed under its own name with its target's size (3) and modification time.
    fs::create_symlink("photo.jpeg", medias / "link.jpg");
    fs::create_symlink("missing.jpg", medias / "dead.jpg");
    put("photo.png", "x", std::chrono::hours(0));
    put("x.jpg.tmp", "x", std::chrono::hours(0));
    put(".hidden.jpg.tmp", "x", std::chrono::hours(0));
    put(".jpg", "x", std::chrono::hours(0)); // a leading dot is no extension
    put("album.jpg/inside.jpg", "x", std::chrono::hours(0));
    fs::create_directories(medias / "sub");

    auto list = run(repo.listMedia("u1", "p1"));

    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].id, "PHOTO.JPG");
    EXPECT_EQ(list[1].id, "IMG.jpg");
    // Equal dates come in no particular order.
    EXPECT_EQ((std::set<std::string>{list[2].id, list[3].id}),
              (std::set<std::string>{"photo.jpeg", "link.jpg"}));
    EXPECT_EQ(list[4].id, "IMG_1_1700000000000.jpg");
    std::map<std::string, MediaEntity> byId;
    for (const auto& m : list) {
        byId[m.id] = m;
        EXPECT_EQ(m.mimeType, "image/jpeg") << m.id;
    }
    EXPECT_EQ(byId["PHOTO.JPG"].size, 1);
    EXPECT_EQ(byId["photo.jpeg"].size, 3);
    EXPECT_EQ(byId["link.jpg"].size, 3);
    EXPECT_EQ(byId["IMG_1_1700000000000.jpg"].size, 4);
    // The trailing number of the name is taken as milliseconds since the epoch and wins over the
    // file's modification time.
    EXPECT_EQ(core::millisecondsSinceEpoch(byId["IMG_1_1700000000000.jpg"].mediaDate), 1700000000000);
    EXPECT_EQ(byId["IMG.jpg"].mediaDate, core::fromFileTime(fs::last_write_time(medias / "IMG.jpg")));
    EXPECT_EQ(byId["link.jpg"].mediaDate, core::fromFileTime(fs::last_write_time(medias / "photo.jpeg")));
}

TEST_F(MediaRepositoryTest, TimestampBeyondTheDateRangeFailsTheListing) {
    // The largest accepted millisecond value; one more makes the whole listing fail with
    // GeneralError, logged under listMedia, instead of skipping the file.
    test::writeFile(medias / "edge_8640000000000000.jpg", "x");
    auto list = run(repo.listMedia("u1", "p1"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(core::millisecondsSinceEpoch(list[0].mediaDate), 8640000000000000);

    test::writeFile(medias / "far_8640000000000001.jpg", "x");
    EXPECT_THROW(run(repo.listMedia("u1", "p1")), core::GeneralError);
    EXPECT_TRUE(logged("listMedia"));
}

// The number is taken from "_" and digits at the end of the name without its last extension:
// "x_123.tar.jpg" has stem "x_123.tar" and gives nothing, and "12.jpg" has no underscore.
TEST(MediaRepositoryNamesTest, TimestampsComeFromATrailingUnderscoreAndDigits) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"IMG_0042_1700000000000.JPG", 1700000000000},
        // "_(\d+)$" on the name without extension: a short number counts too.
        {"IMG_1.jpg", 1},
        {"a_0001.jpg", 1},
        {"_5.jpg", 5},
        {"x_123", 123},
        {"x_9223372036854775807.jpg", std::numeric_limits<std::int64_t>::max()},
        {"x_9223372036854775808.jpg", std::nullopt}, // does not fit 64 bits
        {"IMG.jpg", std::nullopt},
        {"IMG_.jpg", std::nullopt},
        {"IMG_12a.jpg", std::nullopt},
        {"IMG-12.jpg", std::nullopt},
        {"12.jpg", std::nullopt},
        {"x_123.tar.jpg", std::nullopt},
        {"x_\xD9\xA1\xD9\xA2.jpg", std::nullopt}, // Arabic-Indic digits are not ASCII digits
    };
    for (const auto& c : cases) {
        // std::int64_t's largest value is still a timestamp, while one more does not fit and gives
        // nothing.
        EXPECT_EQ(MediaRepositoryImpl::_extractTimestampFromFileName(c.name), c.expected) << c.name;
    }
    // Turning that largest timestamp into a date throws, as it lies past the accepted date range.
    EXPECT_EQ(MediaRepositoryImpl::_extractMediaDateFromFileName("x.jpg"), std::nullopt);
    EXPECT_THROW(MediaRepositoryImpl::_extractMediaDateFromFileName("x_9223372036854775807.jpg"),
                 core::GeneralError);
}

// Extensions are matched without regard to letter case; an unknown or missing extension, or a name
// that is only ".jpg", gives the generic octet-stream type.
TEST(MediaRepositoryNamesTest, MimeTypesFollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", "image/jpeg"},
        {"a.JPG", "image/jpeg"},
        {"a.JpEg", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.PNG", "image/png"},
        {"Makefile.zzunknown", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
        {".jpg", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(MediaRepositoryImpl::_getMimeTypeFromFileName(name), type) << name;
    }
}

// ---- Media ids

TEST(MediaRepositoryNamesTest, DecodesMediaIdsOrKeepsThemAsReceived) {
    // Ids are percent-decoded with "+" kept as it is. When decoding fails (a bad escape, a result
    // that is not valid UTF-8 such as a lone lead byte or an overlong form) or the id already
    // holds raw non-ASCII bytes, the id is used exactly as received.
    const std::pair<const char*, const char*> cases[] = {
        {"my%20photo_1.jpg", "my photo_1.jpg"},
        {"a+b_1.jpg", "a+b_1.jpg"},
        {"%C3%A9t%C3%A9.jpg", "\xC3\xA9t\xC3\xA9.jpg"},
        {"%2e%2E", ".."},
        {"a%2Fb", "a/b"},
        // Not valid percent-encoding: used as received.
        {"100%zz_1.jpg", "100%zz_1.jpg"},
        {"abc%", "abc%"},
        {"abc%4", "abc%4"},
        {"%C3.jpg", "%C3.jpg"},                 // a lone UTF-8 lead byte
        {"%C0%AE.jpg", "%C0%AE.jpg"},           // an overlong "."
        {"\xC3\xA9%20.jpg", "\xC3\xA9%20.jpg"}, // raw non-ASCII text
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(MediaRepositoryImpl::_decodeMediaId(id), std::string(expected)) << id;
    }
    // "%00" decodes to a single NUL byte, which is valid UTF-8, so it is kept decoded.
    EXPECT_EQ(MediaRepositoryImpl::_decodeMediaId("%00"), std::string(1, '\0'));
}

TEST_F(MediaRepositoryTest, ASourceFolderGoneAfterItsPatientWasSeenIsReportedMissing) {
    // Reads of a patient already found skip the look at the source folder; once it is gone (a share
    // unmounted), the miss must still say so, not "not found" (a 404 would tell a tablet the photograph
    // was deleted).
    test::writeFile(medias / "a_1.jpg", "raw");
    // Two successful reads first, so the patient's folder is already known to the repository
    // before the source folder disappears.
    test::writeFile(thumb / images.getThumbnailFileName("a_1.jpg"), "thumb");
    ASSERT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "a_1.jpg"))), "thumb");
    ASSERT_TRUE(run(repo.openRaw("u1", "p1", "a_1.jpg")).has_value());
    const auto away = source.parent_path() / "unmounted-share";
    // Renaming the whole source folder away leaves the remembered patient path dangling.
    fs::rename(source, away);
    for (const char* operation : {"thumbnail", "preview", "raw"}) {
        SCOPED_TRACE(operation);
        try {
            if (std::string(operation) == "thumbnail") {
                run(repo.openThumbnail("u1", "p1", "a_1.jpg"));
            } else if (std::string(operation) == "preview") {
                run(repo.openPreview("u1", "p1", "a_1.jpg"));
            } else {
                run(repo.openRaw("u1", "p1", "a_1.jpg"));
            }
            ADD_FAILURE() << "no error";
        } catch (const core::StateError& e) {
            EXPECT_EQ(e.message(), "Source folder is missing: " + source.string());
            // Not a NotFoundError, so the caller cannot take the miss for a deleted photograph.
            EXPECT_EQ(dynamic_cast<const core::NotFoundError*>(&e), nullptr);
        }
    }
    fs::rename(away, source);
    // Once the folder is back, the same request is answered again without any other step.
    EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "a_1.jpg"))), "thumb");
}

TEST_F(MediaRepositoryTest, MediaIdsAreDecodedBeforeUse) {
    // The first id decodes to a name with a space; the second is invalid percent-encoding and is
    // used as received; the third keeps "+".
    const std::pair<std::string, std::string> cases[] = {
        {"my%20photo_1700000000000.jpg", "my photo_1700000000000.jpg"},
        {"100%zz_1.jpg", "100%zz_1.jpg"},
        {"a+b_1.jpg", "a+b_1.jpg"},
    };
    for (const auto& [id, file] : cases) {
        test::writeFile(medias / file, "raw of " + file);
        test::writeFile(thumb / images.getThumbnailFileName(file), "thumb of " + file);
        test::writeFile(preview / images.getPreviewFileName(file), "preview of " + file);
    }
    for (const auto& [id, file] : cases) {
        EXPECT_EQ(contentOf(run(repo.openRaw("u1", "p1", id))), "raw of " + file) << id;
        EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", id))), "thumb of " + file) << id;
        EXPECT_EQ(contentOf(run(repo.openPreview("u1", "p1", id))), "preview of " + file) << id;
    }
    // "+" is not a space.
    EXPECT_EQ(contentOf(run(repo.openRaw("u1", "p1", "a b_1.jpg"))), std::nullopt);
    // Deleting by an encoded id removes the decoded file and its thumbnail.
    run(repo.deleteMedia("u1", "p1", "my%20photo_1700000000000.jpg"));
    EXPECT_FALSE(fs::exists(medias / "my photo_1700000000000.jpg"));
    EXPECT_FALSE(fs::exists(thumb / "my photo_1700000000000_thumb.jpg"));
}

TEST_F(MediaRepositoryTest, IdsThatAreNoSingleFileNameNameNothingAndNothingOutsideIsTouched) {
    // Real files where an escaping id would land, inside and outside the source folder.
    test::writeFile(medias / "a_1.jpg", "inside");
    // Files sit at the names an escaping id could reach, and the edited folder exists, so any
    // write, removal or read through them would show.
    test::writeFile(thumb / "a_1_thumb.jpg", "inside thumb");
    test::writeFile(patient / "edited" / "x", "x");
    // Each pair holds an id as sent and the decoded text the edited-upload error names: ids that
    // decode to a path with "/", to "." or "..", to nothing or that carry a NUL byte are no file
    // name.
    const std::pair<std::string, std::string> ids[] = {
        {"..%2F..%2F..%2F..%2Foutside%2Fsecret.jpg", "../../../../outside/secret.jpg"},
        {"..%2Fmedias%2Fa_1.jpg", "../medias/a_1.jpg"},
        {"%2E%2E", ".."},
        {"..", ".."},
        {".", "."},
        {"%2e", "."},
        {"", ""},
        {"a_1.jpg%00", std::string("a_1.jpg\0", 8)},
        {"%2Fetc%2Fpasswd", "/etc/passwd"},
    };
    auto before = snapshot(temp.path());
    for (const auto& [id, decoded] : ids) {
        SCOPED_TRACE(id);
        // For every such id each open gives nothing, the delete finishes without error and the
        // edited upload fails with the decoded id in its message.
        EXPECT_EQ(contentOf(run(repo.openRaw("u1", "p1", id))), std::nullopt);
        EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", id))), std::nullopt);
        EXPECT_EQ(contentOf(run(repo.openPreview("u1", "p1", id))), std::nullopt);
        run(repo.deleteMedia("u1", "p1", id));
        try {
            run(repo.uploadEditedMedia(staged("edited bytes"), id, "p1", "u1"));
            ADD_FAILURE() << "edited upload accepted";
        } catch (const core::StateError& e) {
            EXPECT_EQ(e.message(), "Media file not found: " + decoded);
        }
    }
    // Nothing in the tree changed and no derived image was ever asked for.
    EXPECT_EQ(snapshot(temp.path()), before);
    EXPECT_TRUE(images.calls.empty());
}

// ---- Uploads

TEST_F(MediaRepositoryTest, UploadIsNamedAndDatedByTheCameraCaptureDate) {
    // The capture time of each sample is local time as its EXIF gives it.
    struct Case {
        const char* sample;
        const char* captured; // local time
    };
    for (const Case& c :
         {Case{"Canon_40D.jpg", "2008-05-30T15:56:01"}, Case{"Nikon_D70.jpg", "2008-03-15T09:52:01"}}) {
        SCOPED_TRACE(c.sample);
        auto bytes = test::readFile(samples + "/" + c.sample);
        images.calls.clear();
        auto media = upload(bytes, c.sample);

        // The stored id is the client name's stem, "_", the capture time in milliseconds and
        // ".jpg", e.g. Canon_40D_<ms of 2008-05-30T15:56:01 local>.jpg.
        auto expectedId =
            fs::path(c.sample).stem().string() + "_" + std::to_string(localMs(c.captured)) + ".jpg";
        EXPECT_EQ(media.id, expectedId);
        EXPECT_EQ(core::millisecondsSinceEpoch(media.mediaDate), localMs(c.captured));
        EXPECT_EQ(media.mimeType, "image/jpeg");
        EXPECT_EQ(media.size, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(test::readFile(medias / expectedId), bytes);
        ASSERT_EQ(images.calls.size(), 1u);
        // Derived images are asked for once, for both kinds, from the stored file's path and not
        // from the uploaded bytes.
        EXPECT_EQ(images.calls[0].bytes, std::nullopt) << "made from the stored file";
        EXPECT_EQ(images.calls[0].mediaPath, (medias / expectedId).string());
        EXPECT_EQ(images.calls[0].type, RT::both);
        // A later listing tells the same record.
        auto list = run(repo.listMedia("u1", "p1"));
        auto found =
            std::find_if(list.begin(), list.end(), [&](const MediaEntity& m) { return m.id == expectedId; });
        ASSERT_NE(found, list.end());
        // The record the upload returned is the one a later listing gives, date and size included.
        EXPECT_EQ(*found, media);
    }
}

TEST_F(MediaRepositoryTest, CaptureDatesOutsideThePlausibleWindowBecomeTheUploadTime) {
    const auto canon = test::readFile(samples + "/Canon_40D.jpg");
    // The Canon sample holds the original date twice (DateTimeOriginal, then DateTimeDigitized)
    // and the modification date once.
    const std::string original = "2008:05:30 15:56:01"; // DateTimeOriginal, then DateTimeDigitized
    const std::string modified = "2008:07:31 10:38:11"; // Image DateTime
    // Puts one text into all three date fields.
    auto everywhere = [&](const std::string& text) {
        return replaced(replaced(canon, original, text), modified, text);
    };
    // 23 hours ahead is still accepted while 48 hours ahead is not, so the upper edge lies between
    // the two; dates before the year 2000 and all-zero dates fall back to the upload time too.
    auto inAnHour = exifText(core::now() + std::chrono::hours(23));
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::int64_t> expected; // nothing: the upload time
    };
    const Case cases[] = {
        {"zeros", everywhere("0000:00:00 00:00:00"), std::nullopt},
        {"y1999", everywhere("1999:12:31 23:59:59"), std::nullopt},
        {"ahead", everywhere(exifText(core::now() + std::chrono::hours(48))), std::nullopt},
        {"garbage", everywhere("not a date at all!!"), std::nullopt},
        {"y2000", everywhere("2000:01:01 00:00:00"), localMs("2000-01-01T00:00:00")},
        {"soon", everywhere(inAnHour),
         core::millisecondsSinceEpoch(*MediaRepositoryImpl::_parseExifDateTime(inAnHour))},
        // Tags are tried in order: an unreadable DateTimeOriginal gives way to DateTimeDigitized,
        // then to the image's DateTime.
        {"digitized", replaced(canon, original, "0000:00:00 00:00:00", 0), localMs("2008-05-30T15:56:01")},
        {"modified", replaced(canon, original, "0000:00:00 00:00:00"), localMs("2008-07-31T10:38:11")},
        {"noexif", "plain bytes", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = core::millisecondsSinceEpoch(core::now());
        auto media = upload(c.bytes, c.name + ".jpg");
        auto after = core::millisecondsSinceEpoch(core::now());
        auto ms = core::millisecondsSinceEpoch(media.mediaDate);
        // A case with no expected date must be dated between the clock readings taken just before
        // and just after its upload.
        if (c.expected) {
            EXPECT_EQ(ms, *c.expected);
        } else {
            EXPECT_GE(ms, before);
            EXPECT_LE(ms, after);
        }
        // The id always carries the date that was chosen, whichever way it was found.
        EXPECT_EQ(media.id, c.name + "_" + std::to_string(ms) + ".jpg");
        EXPECT_TRUE(fs::exists(medias / media.id));
    }
}

TEST(MediaRepositoryNamesTest, ParsesExifDateTimes) {
    // Text is split at each single space and only the first two pieces are read, so trailing words
    // are ignored, an ISO "T" form is accepted, and a double space leaves an empty second piece
    // that fails.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"2008:05:30 15:56:01", localMs("2008-05-30T15:56:01")},
        {"2008:05:30 15:56:01 ignored", localMs("2008-05-30T15:56:01")},
        {"2008-05-30T15:56:01", localMs("2008-05-30T15:56:01")},
        {"2008:05:30  15:56:01", std::nullopt}, // split at each single space: the second piece is empty
        {"2008:05:30", std::nullopt},
        {"0000:00:00 00:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = MediaRepositoryImpl::_parseExifDateTime(text);
        EXPECT_EQ(parsed ? std::optional(core::millisecondsSinceEpoch(*parsed)) : std::nullopt, expected)
            << text;
    }
    auto canon = test::readFile(samples + "/Canon_40D.jpg");
    // From whole JPEG bytes, the date comes from the sample's EXIF; bytes without EXIF give
    // nothing.
    EXPECT_EQ(MediaRepositoryImpl::_extractDateFromExifBytes(canon),
              core::parseIsoDateTime("2008-05-30T15:56:01"));
    EXPECT_EQ(MediaRepositoryImpl::_extractDateFromExifBytes("no exif here"), std::nullopt);
}

TEST_F(MediaRepositoryTest, StoredNamesKeepTheClientBaseAndExtension) {
    // The base comes after the last "/" of the client name; the extension keeps its letter case
    // and is ".jpg" when the name has none, as for "scan" and ".hidden".
    struct Case {
        const char* clientName;
        const char* mime;
        const char* base;
        const char* extension;
    };
    const Case cases[] = {
        {"scan.JPG", "IMAGE/JPEG", "scan", ".JPG"},
        {"scan", "image/jpeg", "scan", ".jpg"},
        {"photos/2024/IMG 7.jpg", "image/jpeg", "IMG 7", ".jpg"},
        // Only "/" separates path components; "\" is part of the file name.
        {"C:\\photos\\scan.jpg", "image/jpeg", "C:\\photos\\scan", ".jpg"},
        {".hidden", "image/jpeg", ".hidden", ".jpg"},
        {"archive.tar.jpeg", "Image/Jpeg", "archive.tar", ".jpeg"},
        {"\xC3\xA9t\xC3\xA9.Jpg", "image/jpeg", "\xC3\xA9t\xC3\xA9", ".Jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clientName);
        // Bytes without EXIF, so each upload is dated by its arrival.
        auto bytes = std::string("content of ") + c.clientName;
        auto before = core::millisecondsSinceEpoch(core::now());
        auto media = upload(bytes, c.clientName, c.mime);
        auto ms = core::millisecondsSinceEpoch(media.mediaDate);
        EXPECT_GE(ms, before);
        EXPECT_EQ(media.id, std::string(c.base) + "_" + std::to_string(ms) + c.extension);
        EXPECT_EQ(media.mimeType, c.mime);
        EXPECT_EQ(media.size, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(test::readFile(medias / media.id), bytes);
    }
    // Every case was stored under its own name.
    EXPECT_EQ(namesIn(medias).size(), std::size(cases));
}

TEST_F(MediaRepositoryTest, RefusesBadUploadsWithoutWritingAnything) {
    struct Case {
        std::string mime;
        std::string clientName;
        std::string message;
    };
    // The MIME type is compared without trimming or parameters, so a leading space or ";
    // charset=binary" is refused.
    const Case cases[] = {
        {"image/png", "a.png", "Unsupported mime type: image/png. Supported mime types: image/jpeg"},
        {" image/jpeg", "a.jpg", "Unsupported mime type:  image/jpeg. Supported mime types: image/jpeg"},
        {"image/jpeg; charset=binary", "a.jpg",
         "Unsupported mime type: image/jpeg; charset=binary. Supported mime types: image/jpeg"},
        {"", "a.jpg", "Unsupported mime type: . Supported mime types: image/jpeg"},
        {"image/jpeg", "", "originalFileName is required and cannot be empty"},
        {"image/jpeg", "photos/", "originalFileName is not a valid file name"},
        {"image/jpeg", ".", "originalFileName is not a valid file name"},
        {"image/jpeg", "..", "originalFileName is not a valid file name"},
        {"image/jpeg", "x/..", "originalFileName is not a valid file name"},
        {"image/jpeg", std::string("a\0b.jpg", 7), "originalFileName is not a valid file name"},
        {"image/jpeg", std::string("a.jpg\0", 6), "originalFileName is not a valid file name"},
        // Names that are not UTF-8 text would make every later listing of the patient invalid JSON.
        {"image/jpeg", "\xe9t\xe9.jpg", "originalFileName is not a valid file name"},         // Latin-1
        {"image/jpeg", "\xC0\xAF.jpg", "originalFileName is not a valid file name"},          // overlong "/"
        {"image/jpeg", "\xED\xA0\x80.jpg", "originalFileName is not a valid file name"},      // surrogate
        {"image/jpeg", "photo\xF0\x9F\x98.jpg", "originalFileName is not a valid file name"}, // truncated
        {"image/jpeg", "d\xe9j\xe0/photo.jpg", "originalFileName is not a valid file name"},
    };
    auto before = snapshot(temp.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        log.clear();
        try {
            upload("bytes", c.clientName, c.mime);
            ADD_FAILURE() << "accepted";
        } catch (const core::ArgumentError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_TRUE(logged("uploadMedia"));
    }
    // A refused upload writes no folder or file and asks for no derived image, but is still logged
    // under uploadMedia.
    EXPECT_EQ(snapshot(temp.path()), before);
    EXPECT_TRUE(images.calls.empty());
}

TEST(SupportedMediaExtensionsTest, AcceptsOnlyJpeg) {
    using api::SupportedMediaExtensions;
    // Only image/jpeg is supported, matched without regard to letter case but with no trimming or
    // parameters.
    EXPECT_EQ(SupportedMediaExtensions::supportedMimeTypes(), std::vector<std::string>{"image/jpeg"});
    EXPECT_TRUE(SupportedMediaExtensions::isMimeTypeSupported("image/jpeg"));
    EXPECT_TRUE(SupportedMediaExtensions::isMimeTypeSupported("IMAGE/JPEG"));
    EXPECT_FALSE(SupportedMediaExtensions::isMimeTypeSupported("image/jpeg "));
    EXPECT_FALSE(SupportedMediaExtensions::isMimeTypeSupported("image/jpg"));
    EXPECT_FALSE(SupportedMediaExtensions::isMimeTypeSupported("image/jpeg;q=1"));
    EXPECT_EQ(SupportedMediaExtensions::getExtensionFromMimeType("image/jpeg"), ".jpg");
    // The extension given for an unsupported type is still ".jpg".
    EXPECT_EQ(SupportedMediaExtensions::getExtensionFromMimeType("image/png"), ".jpg");
}

TEST_F(MediaRepositoryTest, SameClientFileNameIsRefusedWhateverItsDate) {
    // An existing media of the base "scan", dated at another time, is what a second upload of the
    // same client name collides with.
    test::writeFile(medias / "scan_1600000000000.jpg", "first");
    // "scan" alone takes ".jpg", so it names the same media as "scan.jpg".
    for (const char* name : {"scan.jpg", "scan"}) { // no extension means ".jpg"
        SCOPED_TRACE(name);
        try {
            upload(test::readFile(samples + "/Canon_40D.jpg"), name);
            ADD_FAILURE() << "accepted";
        } catch (const core::MediaAlreadyExistsException& e) {
            // The refusal names the file already stored, not the name the new upload would have
            // had.
            EXPECT_EQ(e.fileName(), "scan_1600000000000.jpg");
            EXPECT_STREQ(e.what(), "Media with id 'scan_1600000000000.jpg' already exists");
        }
        EXPECT_TRUE(logged("uploadMedia"));
    }
    EXPECT_EQ(namesIn(medias), std::set<std::string>{"scan_1600000000000.jpg"});
    EXPECT_TRUE(images.calls.empty());

    // Another extension, another letter case or another base is another media.
    upload("b", "scan.jpeg");
    upload("c", "Scan.jpg");
    upload("d", "scan.JPG");
    upload("e", "scanner.jpg");
    EXPECT_EQ(namesIn(medias).size(), 5u);
}

TEST_F(MediaRepositoryTest, ConcurrentUploadsOfOneNameStoreOneFile) {
    const std::string bytes = "same photograph";
    // Coroutines are spawned before the loop runs, so all four uploads interleave on one
    // io_context.
    auto start = [&](const std::string& name, const std::string& patientId) {
        return boost::asio::co_spawn(io, repo.uploadMedia(staged(bytes), "image/jpeg", name, patientId, "u1"),
                                     boost::asio::use_future);
    };
    // A patient folder named only "patient_p2" is found too, with no display name before it.
    fs::create_directories(source / "user_u1" / "patient_p2");
    auto a = start("same.jpg", "p1");
    auto b = start("same.jpg", "p1");
    auto c = start("other.jpg", "p1");
    auto d = start("same.jpg", "p2");
    io.run();

    int stored = 0;
    int refused = 0;
    // Between the two uploads of one name to one patient, exactly one is stored and the other
    // refused; another name, or the same name for another patient, is not held back.
    for (auto* f : {&a, &b}) {
        try {
            auto media = f->get();
            ++stored;
            EXPECT_EQ(test::readFile(medias / media.id), bytes);
        } catch (const core::MediaAlreadyExistsException&) {
            ++refused;
        }
    }
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_NO_THROW(c.get());
    EXPECT_NO_THROW(d.get());
    EXPECT_EQ(namesIn(medias).size(), 2u);
    EXPECT_EQ(namesIn(source / "user_u1" / "patient_p2" / "medias").size(), 1u);
}

TEST_F(MediaRepositoryTest, DerivedImageFailureDoesNotFailTheUpload) {
    // The fake resizer throws, but the upload is still stored and returned.
    images.failure = "resizer exploded";
    auto media = upload("photo bytes", "photo.jpg");
    EXPECT_EQ(test::readFile(medias / media.id), "photo bytes");
    auto record =
        log.find("[DEBUG] MediaRepositoryImpl: Error generating thumbnail/preview, continuing anyway");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->level, "exception");
    EXPECT_EQ(record->error, "resizer exploded");
    EXPECT_FALSE(logged("uploadMedia"));

    // An edited upload of that media also succeeds despite the failing derived images, under its
    // own message.
    auto editedMedia = run(repo.uploadEditedMedia(staged("edited bytes"), media.id, "p1", "u1"));
    EXPECT_EQ(editedMedia.id, media.id);
    EXPECT_EQ(test::readFile(edited / media.id), "edited bytes");
    EXPECT_TRUE(log.has("exception",
                        "[DEBUG] MediaRepositoryImpl: Error generating thumbnail/preview for edited "
                        "image, continuing anyway"));
    EXPECT_FALSE(logged("uploadEditedMedia"));
}

TEST_F(MediaRepositoryTest, AFullDiskLeavesNoFolderBehindAndTheLogSaysWhy) {
    // Each failing write must throw no_space_on_device and leave a log record whose error text is
    // the system's description of that code.
    const auto failsForLackOfSpace = [&](const char* operation, auto work) {
        SCOPED_TRACE(operation);
        log.clear();
        try {
            run(std::move(work));
            ADD_FAILURE() << "written on a full disk";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_space_on_device);
        }
        auto record = log.find(std::string("[DEBUG] MediaRepositoryImpl: Error in ") + operation);
        ASSERT_NE(record, nullptr);
        EXPECT_NE(record->error.find("No space left on device"), std::string::npos) << record->error;
    };
    auto before = snapshot(temp.path());
    // With the fake writer reporting a full disk, the first upload makes medias and then takes it
    // away again, so the tree is as before.
    files->full = true;
    // The first upload of a patient makes "medias": a failed one takes it away again.
    failsForLackOfSpace("uploadMedia", repo.uploadMedia(staged("bytes"), "image/jpeg", "a.jpg", "p1", "u1"));
    EXPECT_EQ(snapshot(temp.path()), before) << "a failed upload left something behind";
    EXPECT_TRUE(images.calls.empty());

    // A "medias" that was there before stays with its photographs; an "edited" made for the failed
    // edit goes.
    files->full = false;
    // Space is back for one upload, so medias now holds a photograph before the next failures.
    auto first = upload("first", "first.jpg");
    files->full = true;
    failsForLackOfSpace("uploadMedia", repo.uploadMedia(staged("bytes"), "image/jpeg", "b.jpg", "p1", "u1"));
    failsForLackOfSpace("uploadEditedMedia", repo.uploadEditedMedia(staged("edited"), first.id, "p1", "u1"));
    // An existing medias folder keeps its photographs after a failed upload, while an edited
    // folder made for a failed edit is removed.
    EXPECT_EQ(namesIn(medias), std::set<std::string>{first.id});
    EXPECT_FALSE(fs::exists(edited)) << "a failed edited upload left its folder behind";

    // The patient is not left locked by a failed write.
    files->full = false;
    // Both writes succeed once space returns, showing the failures released the patient's lock.
    EXPECT_NO_THROW(upload("b", "b.jpg"));
    EXPECT_NO_THROW(run(repo.uploadEditedMedia(staged("edited"), first.id, "p1", "u1")));
}

// Client names of every length around the limits, with characters of 2, 3 and 4 bytes where a base
// has to be cut, through the real derived-image making and crash-safe writes.
TEST_F(MediaRepositoryTest, LongNamesAreShortenedToFitWithTheirDerivedNamesAndStillRefusedTwice) {
    // Two workers for the software resizer; the native resizer is absent, so the resizing service
    // uses the software one.
    boost::asio::thread_pool workers{2};
    orvane::test::FakeImageResizerRepository native = orvane::test::FakeImageResizerRepository::absent();
    // 256 MiB decode budget, enough for the sample photograph.
    core::MemoryBudget decodeBudget(std::size_t{256} << 20);
    image_processing::SoftwareImageResizerRepository software{workers.get_executor(), decodeBudget};
    image_processing::ImageResizingService resizing{native, software};
    image_processing::ImageProcessingRepositoryImpl realImages{log, resizing, patientLocks};
    // A repository over real image processing sharing the fixture's setting, log, writer, watch
    // and locks.
    MediaRepositoryImpl real{sourceFolder, realImages,  log,         writer.get_executor(),
                             files,        folderWatch, patientLocks};
    const std::string photo = test::readFile(samples + "/Canon_40D.jpg");
    const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}; // é € 😀

    // Bytes left for a base: 255, less "_preview", "_" and 13 digits, and ".jpg".
    const std::size_t room = 255 - 8 - 14 - 4;
    // 216 to 223 bytes once lost their derived images, 224 and more their upload. Past 229 bytes of base
    // the cut falls in a 3-byte character (240), between characters (242), in a 2-byte one (243) and
    // in a 4-byte one (255, 300).
    const std::size_t lengths[] = {200, 216, 220, 223, 224, 240, 242, 243, 255, 300};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        // "<length><length % 9 letters><é€😀 ...><padding>.jpg", exactly `length` bytes; the length in
        // front keeps the bases of two long names apart after their cut.
        std::string base = std::to_string(length) + std::string(length % 9, 'x');
        // Characters are added while four more bytes plus ".jpg" still fit, then 'z' pads the base
        // to exactly length - 4 bytes; e.g. for 200, "200xx" is followed by é€😀 repeats and
        // padding to 196 bytes.
        for (std::size_t i = 0; base.size() + 4 + 4 <= length; ++i) {
            base += pieces[i % 3];
        }
        base.append(length - 4 - base.size(), 'z');
        const std::string clientName = base + ".jpg";
        ASSERT_EQ(clientName.size(), length);
        ASSERT_TRUE(core::isValidUtf8(clientName));

        log.clear();
        const MediaEntity media = run(real.uploadMedia(staged(photo), "image/jpeg", clientName, "p1", "u1"));
        const std::string thumbName = realImages.getThumbnailFileName(media.id);
        const std::string previewName = realImages.getPreviewFileName(media.id);
        // The stored name and both derived names all stay within 255 bytes and remain valid UTF-8.
        EXPECT_LE(media.id.size(), 255u);
        EXPECT_LE(thumbName.size(), 255u);
        EXPECT_LE(previewName.size(), 255u);
        EXPECT_TRUE(core::isValidUtf8(media.id)) << "a character was cut in two";
        // The stored base is the client's, cut only as much as needed and never inside a character.
        const std::string storedBase = media.id.substr(0, media.id.rfind('_'));
        // A base that fits is kept whole; a longer one is cut to a prefix of at most 229 bytes
        // that loses fewer than four bytes more than needed, i.e. only back to a character
        // boundary.
        if (base.size() <= room) {
            EXPECT_EQ(storedBase, base);
        } else {
            EXPECT_TRUE(base.starts_with(storedBase));
            EXPECT_LE(storedBase.size(), room);
            EXPECT_GT(storedBase.size() + 4, room);
        }
        EXPECT_TRUE(media.id.ends_with(".jpg"));
        EXPECT_EQ(test::readFile(medias / media.id), photo);
        EXPECT_TRUE(fs::is_regular_file(thumb / thumbName)) << "no thumbnail";
        EXPECT_TRUE(fs::is_regular_file(preview / previewName)) << "no preview";
        EXPECT_EQ(contentOf(run(real.openThumbnail("u1", "p1", media.id))),
                  test::readFile(thumb / thumbName));
        // No step of the real making, writing or opening logged an exception.
        for (const auto& record : log.records()) {
            EXPECT_NE(record.level, "exception") << record.message << ": " << record.error;
        }

        // Another photograph (dated by its arrival, not by the camera) under the same long name.
        try {
            // The second photograph has no EXIF and gets another date, yet its cut base is the
            // same, so it is refused and the refusal names the first stored id.
            run(real.uploadMedia(staged("no exif"), "image/jpeg", clientName, "p1", "u1"));
            ADD_FAILURE() << "the same client name was stored twice";
        } catch (const core::MediaAlreadyExistsException& e) {
            EXPECT_EQ(e.fileName(), media.id);
        }
    }
    // No temporary file from the crash-safe writes is left in any of the three folders.
    for (const auto& folder : {medias, thumb, preview}) {
        for (const auto& name : namesIn(folder)) {
            EXPECT_FALSE(core::isTemporaryFileName(name)) << name;
        }
    }
    EXPECT_EQ(namesIn(medias).size(), std::size(lengths));
}

TEST_F(MediaRepositoryTest, ANameWhoseExtensionLeavesNoRoomForItsBaseIsRefused) {
    // A 241-byte extension leaves fewer bytes than any base needs within the 255-byte limit, so
    // the name is refused as invalid and nothing is stored.
    const std::string extension = "." + std::string(240, 'e');
    try {
        upload("bytes", "photo" + extension);
        ADD_FAILURE() << "accepted";
    } catch (const core::ArgumentError& e) {
        EXPECT_EQ(e.message(), "originalFileName is not a valid file name");
    }
    EXPECT_TRUE(namesIn(medias).empty());
}

// ---- Edited versions, deletion and derived images

TEST_F(MediaRepositoryTest, EditedUploadReplacesDerivedImagesButNotTheOriginal) {
    // The fake makes "thumb:" plus the photograph's bytes, so the first thumbnail shows it was
    // made from the original.
    auto original = test::readFile(samples + "/Canon_40D.jpg");
    auto media = upload(original, "IMG 1.jpg");
    EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", media.id))), "thumb:" + original);
    images.calls.clear();

    // The id sent back percent-encodes its space, which the repository must decode before use.
    auto encodedId = std::regex_replace(media.id, std::regex(" "), "%20");
    auto result = run(repo.uploadEditedMedia(staged("edited v1"), encodedId, "p1", "u1"));
    // A second edit replaces the first in place.
    result =
        run(repo.uploadEditedMedia(staged("edited v2"), encodedId, "p1", "u1")); // replaces the first edit

    EXPECT_EQ(result.id, media.id);
    EXPECT_EQ(result.mimeType, "image/jpeg");
    // 9 is the length of "edited v2"; the date stays the original's.
    EXPECT_EQ(result.size, 9);
    EXPECT_EQ(result.mediaDate, media.mediaDate);
    EXPECT_EQ(test::readFile(edited / media.id), "edited v2");
    ASSERT_EQ(images.calls.size(), 2u);
    // The derived images of the second call were made from the edited file, through its stored
    // path.
    EXPECT_EQ(images.calls[1].mediaPath, (edited / media.id).string());
    EXPECT_EQ(images.calls[1].bytes, std::nullopt) << "made from the stored file";
    EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", encodedId))), "thumb:edited v2");
    EXPECT_EQ(contentOf(run(repo.openPreview("u1", "p1", encodedId))), "preview:edited v2");
    // Thumbnail and preview now show the edit while the raw file is still the original.
    EXPECT_EQ(contentOf(run(repo.openRaw("u1", "p1", encodedId))), original);
    auto list = run(repo.listMedia("u1", "p1"));
    ASSERT_EQ(list.size(), 1u);
    // The edit adds nothing to the listing, and the edited folder holds exactly one file after two
    // edits.
    EXPECT_EQ(list[0], media);
    EXPECT_EQ(namesIn(edited), std::set<std::string>{media.id}) << "a temporary file remains";
}

TEST_F(MediaRepositoryTest, EditedUploadDatesFallBackToTheOriginalsModificationTime) {
    // A png whose name has no timestamp: the edit takes its MIME type from the extension and its
    // date from the original's modification time.
    test::writeFile(medias / "undated.png", "png");
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(medias / "undated.png", old);
    auto result = run(repo.uploadEditedMedia(staged("edited"), "undated.png", "p1", "u1"));
    EXPECT_EQ(result.mimeType, "image/png");
    EXPECT_EQ(result.mediaDate, core::fromFileTime(old));
    // 6 is the size of "edited", the edit's own bytes.
    EXPECT_EQ(result.size, 6);
}

TEST_F(MediaRepositoryTest, EditedUploadNeedsTheOriginal) {
    // An edit whose original is gone, a folder where a file would be, a missing file and an
    // encoded missing file all count as no original.
    test::writeFile(edited / "gone_1.jpg", "an edit whose original was deleted");
    fs::create_directories(medias / "folder_1.jpg");
    for (const char* id : {"missing_1.jpg", "gone_1.jpg", "folder_1.jpg", "my%20missing.jpg"}) {
        try {
            run(repo.uploadEditedMedia(staged("bytes"), id, "p1", "u1"));
            ADD_FAILURE() << id;
        } catch (const core::NotFoundError& e) {
            EXPECT_EQ(e.missing(), core::NotFoundError::Missing::media);
            // The message holds the decoded id and the error is a NotFoundError of kind media.
            EXPECT_EQ(e.message(), "Media file not found: " + MediaRepositoryImpl::_decodeMediaId(id));
        }
        EXPECT_TRUE(logged("uploadEditedMedia"));
    }
    // A failed edited upload leaves the edit that was already there untouched.
    EXPECT_EQ(test::readFile(edited / "gone_1.jpg"), "an edit whose original was deleted");
    EXPECT_TRUE(images.calls.empty());
}

TEST_F(MediaRepositoryTest, DeleteRemovesTheMediaAndItsDerivedImagesButKeepsTheEdit) {
    test::writeFile(medias / "a_1.jpg", "a");
    test::writeFile(edited / "a_1.jpg", "edited a");
    test::writeFile(thumb / "a_1_thumb.jpg", "t");
    test::writeFile(preview / "a_1_preview.jpg", "p");
    test::writeFile(medias / "b_2.jpg", "b"); // no derived images at all
    // A folder at the thumbnail's name is left in place when its media is deleted.
    test::writeFile(thumb / "b_2_thumb.jpg/x", "a folder where a thumbnail would be");

    run(repo.deleteMedia("u1", "p1", "a_1.jpg"));
    run(repo.deleteMedia("u1", "p1", "b_2.jpg"));
    // An id with no file is deleted without error and without a log record.
    run(repo.deleteMedia("u1", "p1", "never_3.jpg"));

    EXPECT_TRUE(namesIn(medias).empty());
    EXPECT_EQ(namesIn(thumb), std::set<std::string>{"b_2_thumb.jpg"});
    EXPECT_TRUE(namesIn(preview).empty());
    // The edited version outlives the deletion of its original.
    EXPECT_EQ(test::readFile(edited / "a_1.jpg"), "edited a");
    EXPECT_FALSE(logged("deleteMedia"));
}

TEST_F(MediaRepositoryTest, DeleteTakesAwayLinksNotWhatTheyPointTo) {
    fs::create_directories(medias);
    // The link leads to a file outside the source folder.
    fs::create_symlink(outside / "secret.jpg", medias / "linked_1.jpg");
    auto before = snapshot(outside);
    run(repo.deleteMedia("u1", "p1", "linked_1.jpg"));
    // symlink_status looks at the link itself, so this checks that the link is gone, while the
    // unchanged snapshot shows its target is untouched.
    EXPECT_FALSE(fs::exists(fs::symlink_status(medias / "linked_1.jpg")));
    EXPECT_EQ(snapshot(outside), before);
}

TEST_F(MediaRepositoryTest, DerivedImagesAreGivenOnlyForAnExistingMediaAndMadeWhenMissing) {
    test::writeFile(medias / "a_1.jpg", "a");
    // The missing thumbnail is made on request, from the stored file's path and for the thumbnail
    // only.
    EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "a_1.jpg"))), "thumb:a") << "made when asked for";
    ASSERT_EQ(images.calls.size(), 1u);
    EXPECT_EQ(images.calls[0].mediaPath, (medias / "a_1.jpg").string());
    EXPECT_EQ(images.calls[0].type, RT::thumbnail);
    EXPECT_EQ(images.calls[0].bytes, std::nullopt) << "read from the stored file";
    // The fake writes both images at once, so the preview is removed here to make it missing
    // again.
    fs::remove(preview / "a_1_preview.jpg");
    EXPECT_EQ(contentOf(run(repo.openPreview("u1", "p1", "a_1.jpg"))), "preview:a");
    ASSERT_EQ(images.calls.size(), 2u);
    EXPECT_EQ(images.calls[1].type, RT::preview);
    images.calls.clear();

    // Derived images of a media that exists only as an edit are still given.
    test::writeFile(edited / "e_1.jpg", "e");
    test::writeFile(thumb / "e_1_thumb.jpg", "thumb of e");
    // A media that exists only as an edit still has its thumbnail given, but openRaw never serves
    // the edit.
    EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "e_1.jpg"))), "thumb of e");
    EXPECT_EQ(contentOf(run(repo.openRaw("u1", "p1", "e_1.jpg"))), std::nullopt)
        << "the edit is never the raw file";

    // A derived image without its media is not given, nor made.
    test::writeFile(thumb / "orphan_1_thumb.jpg", "orphan");
    // A derived image without its media, or a missing media, gives nothing, asks for no making and
    // logs no error.
    EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "orphan_1.jpg"))), std::nullopt);
    EXPECT_EQ(contentOf(run(repo.openPreview("u1", "p1", "missing_1.jpg"))), std::nullopt);
    EXPECT_TRUE(images.calls.empty());
    EXPECT_FALSE(logged("getThumbnail"));
}

// On a full disk an upload keeps its thumbnail but gets no preview: the preview is made when it is
// asked for once space has returned, through the same making as after an upload, and a failure is not
// tried again at every request but after a pause.
TEST_F(MediaRepositoryTest, APreviewMissedForLackOfSpaceIsMadeWhenAskedForOnceSpaceReturns) {
    // Native resizer absent, so every making goes through the fake software resizer, whose written
    // files hold "software".
    auto native = test::FakeImageResizerRepository::absent();
    test::FakeImageResizerRepository software{"software"};
    software.writesFile = true;
    // The thumbnail is written; every later call fails as a full disk does, until space returns.
    software.failWith =
        std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "Cannot write preview"));
    // Calls after the first fail with ENOSPC: the upload's thumbnail is written and its preview
    // fails.
    software.failAfterCalls = 1;
    image_processing::ImageResizingService resizing{native, software};
    image_processing::ImageProcessingRepositoryImpl realImages{log, resizing, patientLocks};
    MediaRepositoryImpl real{sourceFolder, realImages,  log,         writer.get_executor(),
                             files,        folderWatch, patientLocks};

    const auto media = run(real.uploadMedia(staged("photo"), "image/jpeg", "a.jpg", "p1", "u1"));
    EXPECT_TRUE(fs::is_regular_file(thumb / (media.id.substr(0, media.id.size() - 4) + "_thumb.jpg")));
    // Two calls after the upload: the written thumbnail and the failed preview.
    ASSERT_EQ(software.journal().size(), 2u);
    EXPECT_TRUE(run(real.openThumbnail("u1", "p1", media.id)));
    EXPECT_EQ(software.journal().size(), 2u) << "a thumbnail that is there is not made again";

    // Still full: tried at the first request, not at the next ones.
    EXPECT_EQ(run(real.openPreview("u1", "p1", media.id)), std::nullopt);
    ASSERT_EQ(software.journal().size(), 3u);
    EXPECT_EQ(software.journal().back().sourcePath, (medias / media.id).string());
    EXPECT_EQ(software.journal().back().maxWidth, 1920);
    EXPECT_EQ(run(real.openPreview("u1", "p1", media.id)), std::nullopt);
    EXPECT_EQ(software.journal().size(), 3u) << "tried again before its pause ended";
    // The warning names the media path and the pause before the next attempt, one second here.
    EXPECT_TRUE(log.has("warning", "[DEBUG] MediaRepositoryImpl: No preview could be made for " +
                                       (medias / media.id).string() +
                                       "; tried again in 1 s at the earliest"));

    software.failWith = nullptr;
    std::optional<core::FileHandle> made;
    // With the failure cleared, requests are repeated for up to 10 s until one comes after the
    // pause and the preview is made.
    ASSERT_TRUE(test::eventually(
        [&] {
            made = run(real.openPreview("u1", "p1", media.id));
            return made.has_value();
        },
        std::chrono::seconds(10)))
        << "the preview was not made once space returned";
    EXPECT_EQ(core::readContent(*made), "software");
    // After the fourth call, later requests are served from the file that was written, with no new
    // call.
    EXPECT_EQ(software.journal().size(), 4u);
    EXPECT_EQ(contentOf(run(real.openPreview("u1", "p1", media.id))), "software");
    EXPECT_EQ(software.journal().size(), 4u);
}

// Many requests for one missing thumbnail at once (a grid shown on two tablets) make it once.
TEST_F(MediaRepositoryTest, RequestsForOneMissingThumbnailAtOnceMakeItOnce) {
    test::writeFile(medias / "a_1.jpg", "a");
    std::vector<std::future<std::optional<core::FileHandle>>> answers;
    // Four requests for the same missing thumbnail are all started before the loop runs.
    for (int i = 0; i < 4; ++i) {
        answers.push_back(
            boost::asio::co_spawn(io, repo.openThumbnail("u1", "p1", "a_1.jpg"), boost::asio::use_future));
    }
    // (The watch keeps a wait on the loop: it is run until the answers are in, not until it is idle.)
    io.restart();
    for (auto& answer : answers) {
        // Each answer is awaited by running the loop one handler at a time, with a one-second
        // limit per step.
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            io.run_one_for(std::chrono::seconds(1));
        }
    }
    for (auto& answer : answers) {
        auto file = answer.get();
        ASSERT_TRUE(file);
        EXPECT_EQ(core::readContent(*file), "thumb:a");
    }
    // All four got the same content from a single making.
    EXPECT_EQ(images.calls.size(), 1u);
}

TEST_F(MediaRepositoryTest, UploadsAreWrittenOnTheWriterExecutorNotOnTheCallersLoop) {
    // A separate io_context as writer executor, run only when the test chooses.
    boost::asio::io_context writerIo;
    MediaRepositoryImpl writing{sourceFolder, images,      log,         writerIo.get_executor(),
                                files,        folderWatch, patientLocks};
    auto done = boost::asio::co_spawn(
        io, writing.uploadMedia(staged("jpeg bytes"), "image/jpeg", "a.jpg", "p1", "u1"),
        boost::asio::use_future);
    io.restart();
    // poll runs only ready handlers, so after it the upload must be waiting on the writer with no
    // file written and no result.
    io.poll(); // everything the caller's loop can do before the write
    EXPECT_TRUE(namesIn(medias).empty()) << "the caller's loop wrote the file";
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // Running the writer's loop does the write; the caller's loop then resumes the upload and
    // finishes it.
    writerIo.run();
    io.restart();
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        io.run_one_for(std::chrono::seconds(1));
    }
    const MediaEntity media = done.get();
    EXPECT_EQ(namesIn(medias), std::set<std::string>{media.id});
}

TEST_F(MediaRepositoryTest, APatientFolderRenamedOrRemovedBetweenRequestsIsFoundAgain) {
    test::writeFile(medias / "a_1.jpg", "a");
    test::writeFile(thumb / "a_1_thumb.jpg", "thumb of a");
    // A first read, so the patient's folder is already known before it is renamed.
    EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "a_1.jpg"))), "thumb of a");

    // A new patient name renames the folder.
    auto renamed = source / "user_u1" / "Jeanne Durand patient_p1";
    // A new display name renames the folder; the patient id at its end still finds it.
    fs::rename(patient, renamed);
    EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "a_1.jpg"))), "thumb of a");

    fs::remove_all(renamed);
    try {
        contentOf(run(repo.openThumbnail("u1", "p1", "a_1.jpg")));
        ADD_FAILURE() << "a removed patient was still found";
    } catch (const orvane::core::StateError& error) {
        // what() prefixes "Bad state: " to the message once the folder is gone.
        EXPECT_EQ(std::string(error.what()), "Bad state: Patient folder not found: p1");
    }
}

// The setting is read through the bookmark channel's trip to the main thread: a request that misses
// what was remembered goes on from what it read, however far it has to look.
TEST_F(MediaRepositoryTest, EachDerivedImageRequestReadsTheSourceFolderSettingOnce) {
    test::writeFile(medias / "a_1.jpg", "a");
    test::writeFile(thumb / "a_1_thumb.jpg", "thumb of a");
    const auto renamed = source / "user_u1" / "Jeanne Durand patient_p1";
    // Each step changes the tree, then makes one thumbnail request that must read the setting
    // exactly once: with nothing remembered, from what was remembered, after a rename, when the
    // thumbnail has to be made again, and when the media is gone.
    const struct {
        const char* request;
        std::function<void()> before;
        std::optional<std::string> answer;
    } steps[] = {
        {"first, nothing remembered", [] {}, "thumb of a"},
        {"again, from what was remembered", [] {}, "thumb of a"},
        {"patient folder renamed", [&] { fs::rename(patient, renamed); }, "thumb of a"},
        {"thumbnail missing, made again", [&] { fs::remove(renamed / "thumb" / "a_1_thumb.jpg"); },
         "thumb:a"},
        {"media gone", [&] { fs::remove(renamed / "medias" / "a_1.jpg"); }, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.request);
        step.before();
        io.restart();
        // Polling lets the watch handle the step's changes before the request.
        io.poll(); // the loop's next turn
        const int readsBefore = sourceFolder.reads();
        EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "a_1.jpg"))), step.answer);
        EXPECT_EQ(sourceFolder.reads() - readsBefore, 1);
    }
}

TEST_F(MediaRepositoryTest, ADerivedImageGoesAwayWithItsMediaWhateverProgramRemovesIt) {
    // Each change takes the media away (removed, renamed, its folder moved, or its patient folder
    // replaced) after its derived images were answered twice.
    const struct {
        const char* change;
        fs::path media;
        std::function<void()> make;
    } cases[] = {
        {"original removed", medias / "a_1.jpg",
         [this] {
             fs::remove(medias / "a_1.jpg");
         }},
        {"edit removed", edited / "a_1.jpg",
         [this] {
             fs::remove(edited / "a_1.jpg");
         }},
        {"original renamed", medias / "a_1.jpg",
         [this] {
             fs::rename(medias / "a_1.jpg", medias / "b_1.jpg");
         }},
        {"medias folder moved away", medias / "a_1.jpg",
         [this] {
             fs::rename(medias, patient / "medias.old");
         }},
        // Nothing is reported to the watch of the "medias" folder here: its parent moved.
        {"patient folder replaced by one holding only the derived images", medias / "a_1.jpg",
         [this] {
             fs::rename(patient, temp / "moved");
             test::writeFile(thumb / "a_1_thumb.jpg", "thumb of a");
             test::writeFile(preview / "a_1_preview.jpg", "preview of a");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Each case starts from a fresh patient folder holding only c.media, so in the edit case
        // no original is left once the edit is removed.
        fs::remove_all(patient);
        fs::remove_all(temp / "moved");
        test::writeFile(c.media, "a");
        test::writeFile(thumb / "a_1_thumb.jpg", "thumb of a");
        test::writeFile(preview / "a_1_preview.jpg", "preview of a");
        // Asking twice lets the second answer come from what was remembered about the media.
        for (int time = 0; time < 2; ++time) {
            auto thumbnail = run(repo.openThumbnail("u1", "p1", "a_1.jpg"));
            ASSERT_TRUE(thumbnail);
            EXPECT_EQ(core::readContent(*thumbnail), "thumb of a");
            EXPECT_TRUE(run(repo.openPreview("u1", "p1", "a_1.jpg")));
        }

        c.make();
        io.restart();
        io.poll(); // the loop's next turn
        // After the change, neither derived image is given.
        EXPECT_EQ(run(repo.openThumbnail("u1", "p1", "a_1.jpg")), std::nullopt);
        EXPECT_EQ(run(repo.openPreview("u1", "p1", "a_1.jpg")), std::nullopt);
    }
}

// A photograph replaced by hand, however it is replaced, is answered with thumbnails and previews made
// from the new content, from the first request after the change on, whether its derived images were
// answered before from what the watch remembered (asked twice) or not.
TEST_F(MediaRepositoryTest, APhotographReplacedByHandGetsItsThumbnailAndPreviewMadeAgain) {
    const struct {
        const char* change;
        fs::path media;
        std::function<void(const fs::path& media)> make;
    } cases[] = {
        {"rewritten in place", medias / "a_1.jpg",
         [](const fs::path& media) {
             // Rewriting keeps the file and its name but changes its content and modification
             // time.
             std::ofstream(media, std::ios::binary | std::ios::trunc) << "new";
         }},
        {"another file renamed over it", medias / "a_1.jpg",
         [this](const fs::path& media) {
             test::writeFile(outside / "new.jpg", "new");
             fs::rename(outside / "new.jpg", media);
         }},
        // As `mv` of a copy made with its dates kept: the new file's modification time is older than
        // the derived images.
        {"an older file renamed over it", medias / "a_1.jpg",
         [this](const fs::path& media) {
             test::writeFile(outside / "new.jpg", "new");
             fs::last_write_time(outside / "new.jpg",
                                 fs::last_write_time(media) - std::chrono::hours(24 * 365));
             fs::rename(outside / "new.jpg", media);
         }},
        {"its edited version rewritten in place", edited / "a_1.jpg",
         [](const fs::path& media) {
             std::ofstream(media, std::ios::binary | std::ios::trunc) << "new";
         }},
    };
    for (const auto& c : cases) {
        // Each change is tried with derived images asked for zero, one or two times before it.
        for (int askedBefore : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.change) + ", asked " + std::to_string(askedBefore) + " times before");
            fs::remove_all(patient);
            test::writeFile(medias / "a_1.jpg", "a");
            // When the media is the edit, the original exists too with the same content.
            if (c.media != medias / "a_1.jpg") {
                test::writeFile(c.media, "a");
            }
            // Waiting past the media's time stamp gives the derived images written next a later
            // modification time.
            test::waitForTheFileClockToPass(c.media);
            test::writeFile(thumb / "a_1_thumb.jpg", "thumb of a");
            test::writeFile(preview / "a_1_preview.jpg", "preview of a");
            for (int time = 0; time < askedBefore; ++time) {
                auto thumbnail = run(repo.openThumbnail("u1", "p1", "a_1.jpg"));
                ASSERT_TRUE(thumbnail);
                EXPECT_EQ(core::readContent(*thumbnail), "thumb of a");
                EXPECT_TRUE(run(repo.openPreview("u1", "p1", "a_1.jpg")));
            }
            images.calls.clear();

            // Waiting past the preview's time stamp gives changes written next a later time,
            // except in the case that sets an older one on purpose.
            test::waitForTheFileClockToPass(preview / "a_1_preview.jpg");
            c.make(c.media);
            io.restart();
            io.poll(); // the loop's next turn
            auto thumbnail = run(repo.openThumbnail("u1", "p1", "a_1.jpg"));
            ASSERT_TRUE(thumbnail);
            EXPECT_EQ(core::readContent(*thumbnail), "thumb:new");
            ASSERT_EQ(images.calls.size(), 1u);
            // The new images are made once, from the changed file: the edit when there is one, not
            // the original.
            EXPECT_EQ(images.calls[0].mediaPath, c.media.string());
            // (The fake makes both at once.)
            EXPECT_EQ(contentOf(run(repo.openPreview("u1", "p1", "a_1.jpg"))), "preview:new");
            EXPECT_EQ(contentOf(run(repo.openThumbnail("u1", "p1", "a_1.jpg"))), "thumb:new");
            // The preview and a second thumbnail request come from what that one making wrote.
            EXPECT_EQ(images.calls.size(), 1u) << "made again once, then answered as made";
        }
    }
}

TEST_F(MediaRepositoryTest, ALinkedOriginalIsLookedAtEveryTime) {
    test::writeFile(outside / "linked.jpg", "a");
    fs::create_directories(medias);
    // The original is a link to a file outside the source folder.
    fs::create_symlink(outside / "linked.jpg", medias / "a_1.jpg");
    test::writeFile(thumb / "a_1_thumb.jpg", "thumb of a");
    EXPECT_TRUE(run(repo.openThumbnail("u1", "p1", "a_1.jpg")));
    EXPECT_TRUE(run(repo.openThumbnail("u1", "p1", "a_1.jpg")));
    // What the link points to is outside any watched folder.
    fs::remove(outside / "linked.jpg");
    EXPECT_EQ(run(repo.openThumbnail("u1", "p1", "a_1.jpg")), std::nullopt);
}

TEST_F(MediaRepositoryTest, FileSystemFailuresAreLoggedAndPassedOn) {
    // A file where a folder has to be made.
    test::writeFile(medias, "not a folder");
    EXPECT_THROW(upload("bytes", "a.jpg"), fs::filesystem_error);
    EXPECT_TRUE(logged("uploadMedia"));
    EXPECT_TRUE(images.calls.empty());

    fs::remove(medias);
    test::writeFile(medias / "a_1.jpg", "a");
    // The same for edited, which is left as it was.
    test::writeFile(edited, "not a folder");
    EXPECT_THROW(run(repo.uploadEditedMedia(staged("bytes"), "a_1.jpg", "p1", "u1")), fs::filesystem_error);
    EXPECT_TRUE(logged("uploadEditedMedia"));
    EXPECT_EQ(test::readFile(edited), "not a folder");
}

// ---- Opened files (what the fetch endpoints answer with)

TEST_F(MediaRepositoryTest, OpenedFilesAreFoundByTheRulesOfTheirIds) {
    // 3 MiB of content, larger than any image kept in memory, checks that big files are opened
    // whole.
    const std::string bigRaw(3u << 20, 'b'); // larger than any kept image
    const std::string bigThumb(3u << 20, 't');
    test::writeFile(medias / "a b_1.jpg", "a");
    test::writeFile(thumb / "a b_1_thumb.jpg", "thumb of a");
    test::writeFile(preview / "a b_1_preview.jpg", "preview of a");
    test::writeFile(edited / "e_1.jpg", "e");
    test::writeFile(thumb / "e_1_thumb.jpg", "thumb of e");
    test::writeFile(thumb / "orphan_1_thumb.jpg", "orphan");
    test::writeFile(medias / "big_1.jpg", bigRaw);
    test::writeFile(thumb / "big_1_thumb.jpg", bigThumb);
    using Open = boost::asio::awaitable<std::optional<core::FileHandle>> (MediaRepositoryImpl::*)(
        std::string, std::string, std::string);
    // What each id opens; any other id opens nothing. Previews of e and big are made when asked for.
    const std::pair<Open, std::map<std::string, std::string>> kinds[] = {
        {&MediaRepositoryImpl::openThumbnail,
         {{"a%20b_1.jpg", "thumb of a"},
          {"a b_1.jpg", "thumb of a"},
          {"e_1.jpg", "thumb of e"},
          {"big_1.jpg", bigThumb}}},
        {&MediaRepositoryImpl::openPreview,
         {{"a%20b_1.jpg", "preview of a"},
          {"a b_1.jpg", "preview of a"},
          {"e_1.jpg", "preview:e"},
          {"big_1.jpg", "preview:" + bigRaw}}},
        {&MediaRepositoryImpl::openRaw, {{"a%20b_1.jpg", "a"}, {"a b_1.jpg", "a"}, {"big_1.jpg", bigRaw}}},
    };
    int found = 0;
    for (const auto& [open, expected] : kinds) {
        for (const char* id : {"a%20b_1.jpg", "a b_1.jpg", "e_1.jpg", "orphan_1.jpg", "big_1.jpg",
                               "missing_1.jpg", "..", "%2e%2e", "..%2Foutside%2Fsecret.jpg", "a%ZZ.jpg"}) {
            SCOPED_TRACE(id);
            // Calls the member pointer on the fixture's repository.
            auto handle = run((repo.*open)("u1", "p1", id));
            auto bytes = expected.find(id);
            ASSERT_EQ(handle.has_value(), bytes != expected.end());
            if (handle) {
                ++found;
                EXPECT_EQ(core::readContent(*handle), bytes->second);
                // The handle's size must match the bytes read from it.
                EXPECT_EQ(handle->size(), bytes->second.size());
            }
        }
    }
    // 11 is 4 thumbnails, 4 previews (two made on request) and 3 raw files.
    EXPECT_EQ(found, 11)
        << "thumbnails of a (two spellings), e and big; previews of a (two spellings), and of e and big "
           "made when asked for; raw a and big";

    // With the setting cleared, each open fails as not configured and is logged under its get*
    // name.
    run(sourceFolder.clearSourceFolderPath());
    const std::pair<Open, const char*> named[] = {{&MediaRepositoryImpl::openThumbnail, "getThumbnail"},
                                                  {&MediaRepositoryImpl::openPreview, "getPreview"},
                                                  {&MediaRepositoryImpl::openRaw, "getRaw"}};
    for (const auto& [open, name] : named) {
        log.clear();
        try {
            run((repo.*open)("u1", "p1", "a_1.jpg"));
            ADD_FAILURE() << name << ": no error";
        } catch (const core::StateError& e) {
            EXPECT_EQ(e.message(), "Source folder not configured");
        }
        EXPECT_TRUE(logged(name)) << name;
    }
}

} // namespace
