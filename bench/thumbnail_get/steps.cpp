// What one thumbnail request costs on the app loop, step by step, next to run.sh's whole-server figure:
// the preference read behind every source folder lookup, the patient folder search, reading the file,
// and the media repository's whole openThumbnail (with a source folder answered at once, so without
// the bookmark channel's trip to the main thread). Run by hand on a release build:
//   cmake --preset release -DORVANE_BUILD_BENCH=ON && scripts/build-locked release --target
//   bench_thumbnail_steps build/release/bench/thumbnail_get/bench_thumbnail_steps
#include "core/fs/atomic_file.h"
#include "core/fs/atomic_file_writer.h"
#include "core/preferences/qsettings_preferences.h"
#include "core/storage/i_derived_image_maker.h"
#include "core/storage/storage_layout.h"
#include "features/api_server/data/repositories/media_repository_impl.h"
#include "features/log/domain/i_log_repository.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace orvane;
namespace fs = std::filesystem;

const std::string kPatientId = "6a0c2f9e-3c1d-4b7a-9d2e-5f8b1c0a7e42";
// The size of the thumbnail of tests/data/samples/iphone_hdr_NO.jpg.
constexpr std::size_t kThumbnailSize = 66489;

// A source folder with one patient, one media and its thumbnail; removed at exit.
struct Tree {
    fs::path source =
        fs::temp_directory_path() / ("orvane-bench-steps-" + std::to_string(std::random_device{}()));
    fs::path patient = source / "user_bench" / ("Bench Patient patient_" + kPatientId);
    Tree() {
        fs::create_directories(patient / "medias");
        fs::create_directories(patient / "thumb");
        std::ofstream(patient / "medias" / "IMG_1_1700000000000.jpg") << "photo";
        std::ofstream(patient / "thumb" / "IMG_1_1700000000000_thumb.jpg")
            << std::string(kThumbnailSize, 'x');
    }
    ~Tree() { fs::remove_all(source); }
};
Tree& tree() {
    static Tree instance;
    return instance;
}

class ReadySourceFolder : public settings::ISourceFolderRepository {
public:
    boost::asio::awaitable<std::optional<std::string>> getSourceFolderPath() override {
        co_return tree().source.string();
    }
    boost::asio::awaitable<void> setSourceFolderPath(std::string) override { co_return; }
    boost::asio::awaitable<void> clearSourceFolderPath() override { co_return; }
};

class NoDerivedImages : public core::storage::IDerivedImageMaker {
public:
    boost::asio::awaitable<void> generateThumbnailAndPreview(std::optional<std::string_view>, std::string,
                                                             core::storage::DerivedImages) override {
        co_return;
    }
};

class SilentLog : public log::ILogRepository {
public:
    void logInfo(const std::string&) override {}
    void logWarning(const std::string&) override {}
    void logException(const std::string&, std::exception_ptr, const core::StackTrace&) override {}
    boost::asio::awaitable<void> openLatestLogFile() override { co_return; }
    boost::asio::awaitable<void> openLogsFolder() override { co_return; }
};

void BM_PreferenceRead(benchmark::State& state) {
    core::QSettingsPreferences preferences;
    for (auto _ : state) {
        benchmark::DoNotOptimize(preferences.getString("source_folder_path"));
    }
}
BENCHMARK(BM_PreferenceRead);

void BM_FindPatientFolder(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            core::storage::StorageLayout::findPatientFolderByUuid(tree().source / "user_bench", kPatientId));
    }
}
BENCHMARK(BM_FindPatientFolder);

void BM_ReadThumbnailFile(benchmark::State& state) {
    auto path = tree().patient / "thumb" / "IMG_1_1700000000000_thumb.jpg";
    for (auto _ : state) {
        benchmark::DoNotOptimize(core::readWholeFile(path));
    }
}
BENCHMARK(BM_ReadThumbnailFile);

void BM_RepositoryOpenThumbnail(benchmark::State& state) {
    ReadySourceFolder source;
    NoDerivedImages images;
    SilentLog log;
    boost::asio::thread_pool writer(1);
    boost::asio::io_context io;
    core::KeyedSharedMutex patientLocks;
    api::MediaRepositoryImpl repository(source, images, log, writer.get_executor(),
                                        std::make_shared<core::AtomicFileWriter>(),
                                        std::make_shared<core::FolderWatch>(io.get_executor()), patientLocks);
    for (auto _ : state) {
        bool done = false;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                auto file = co_await repository.openThumbnail("bench", kPatientId, "IMG_1_1700000000000.jpg");
                if (!file || file->size() != kThumbnailSize) {
                    throw std::runtime_error("thumbnail not read");
                }
                done = true;
            },
            boost::asio::detached);
        // The folder watch keeps a wait on the loop: it runs until the answer is in, not until it is idle.
        io.restart();
        while (!done) {
            io.run_one();
        }
    }
}
BENCHMARK(BM_RepositoryOpenThumbnail);

} // namespace

int main(int argc, char** argv) {
    // The preferences are those of the programs: same organisation and application names.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Serveur"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
