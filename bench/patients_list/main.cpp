// Times listing a user's patients and counting their photographs against a plain walk of the same
// folder tree (find printing every modification time, then cat of every information file).
// Usage: bench_patients_list [patients=1000] [photos=20000] [rounds=7] [folder]
// Without a folder the tree is built in a fresh temporary folder and removed afterwards.
#include "core/fs/atomic_file_writer.h"
#include "features/api_server/data/repositories/patient_repository_impl.h"
#include "features/api_server/data/repositories/user_stats_repository_impl.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Answers every source folder lookup at once with the given root. Setting and clearing do nothing,
// so the repositories never read or change stored preferences.
class FixedSourceFolder : public orvane::settings::ISourceFolderRepository {
public:
    explicit FixedSourceFolder(std::string path) : path_(std::move(path)) {}
    boost::asio::awaitable<std::optional<std::string>> getSourceFolderPath() override { co_return path_; }
    boost::asio::awaitable<void> setSourceFolderPath(std::string) override { co_return; }
    boost::asio::awaitable<void> clearSourceFolderPath() override { co_return; }

private:
    std::string path_;
};

// Discards info and warning records but prints and counts every logged exception. The count is
// printed with the results, so a fast run that failed internally still shows.
class CountingLog : public orvane::log::ILogRepository {
public:
    void logInfo(const std::string&) override {}
    void logWarning(const std::string&) override {}
    void logException(const std::string& message, std::exception_ptr,
                      const orvane::core::StackTrace&) override {
        std::cerr << "logged failure: " << message << "\n";
        ++failures;
    }
    boost::asio::awaitable<void> openLatestLogFile() override { co_return; }
    boost::asio::awaitable<void> openLogsFolder() override { co_return; }
    int failures = 0;
};

// Runs one coroutine to completion on `io`. restart is needed because the previous run() left the
// context stopped. run() returns once no work remains, and future.get() rethrows any exception the
// coroutine ended with.
template <class T> T runOnce(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

void writeSmallFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A user folder shaped like real data: patient folders in the current form, each with its
// information file and a share of the photographs in "medias" under the stored-name form.
void buildTree(const fs::path& userFolder, int patients, int photos) {
    // The fixed seed 42 makes the ids and photograph names the same on every build of the tree.
    std::mt19937 random(42);
    fs::create_directories(userFolder);
    for (int p = 0; p < patients; ++p) {
        char id[40];
        // The id is 8 random hex digits, fixed middle groups, and the patient index padded to 12
        // digits. Ids therefore stay distinct even if the random part repeats.
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(random()), p);
        auto folder =
            userFolder / ("Prénom" + std::to_string(p) + " Nom" + std::to_string(p) + " patient_" + id);
        fs::create_directories(folder / "medias");
        writeSmallFile(folder / "_patient_info.json",
                       orvane::api::PatientRepositoryImpl::encodePatientInfo("Prénom" + std::to_string(p),
                                                                             "Nom" + std::to_string(p)));
        // Spreads the photographs as evenly as possible. With 10 patients and 25 photographs, 25 /
        // 10 = 2 and 25 % 10 = 5, so patients 0 to 4 get 3 and the rest 2, which totals 25.
        int share = photos / patients + (p < photos % patients ? 1 : 0);
        for (int m = 0; m < share; ++m) {
            // The second number is a fixed base plus a random value, so the names within a folder
            // differ beyond the IMG counter.
            auto name =
                "IMG_" + std::to_string(1000 + m) + "_" + std::to_string(1700000000000LL + random()) + ".jpg";
            // Each photograph is only four bytes, so building thousands of them stays quick while
            // the file count matches the requested total.
            writeSmallFile(folder / "medias" / name, "\xff\xd8\xff\xd9");
        }
    }
}

// Calls `work` once untimed, then times `rounds` calls and returns the middle of the sorted times.
// For an even count it takes the upper middle: 4 rounds sorted a, b, c, d give c.
double medianMs(int rounds, const std::function<void()>& work) {
    std::vector<double> times;
    work(); // warm the caches once
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Wraps the path in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so O'Brien gives 'O'\''Brien'.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

} // namespace

int main(int argc, char** argv) {
    int patients = argc > 1 ? std::atoi(argv[1]) : 1000;
    int photos = argc > 2 ? std::atoi(argv[2]) : 20000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    // A folder given as the fourth argument is kept afterwards. Only a folder this program made
    // under the temporary directory is removed.
    bool ownFolder = argc <= 4;
    fs::path root =
        ownFolder ? fs::temp_directory_path() / ("orvane-bench-" + std::to_string(std::random_device{}()))
                  : fs::path(argv[4]);
    auto userFolder = root / "user_bench";
    // The tree is built only when "user_bench" is missing. An existing one is reused as it stands,
    // even if it was built with other counts.
    if (!fs::exists(userFolder)) {
        std::cout << "building " << patients << " patients with " << photos << " photographs in "
                  << userFolder << "\n";
        buildTree(userFolder, patients, photos);
    }

    FixedSourceFolder sourceFolder(root.string());
    CountingLog log;
    // A single-thread pool handed to the patient repository as its executor.
    boost::asio::thread_pool disk(1);
    orvane::core::KeyedSharedMutex patientLocks;
    orvane::api::PatientRepositoryImpl patientRepository(sourceFolder, log, disk.get_executor(),
                                                         std::make_shared<orvane::core::AtomicFileWriter>(),
                                                         patientLocks);
    orvane::api::UserStatsRepositoryImpl statsRepository(sourceFolder, log);
    boost::asio::io_context io;

    std::size_t listed = 0;
    orvane::api::UserStats stats;
    // `listed` keeps the result of the last timed call, which the exit status checks.
    double listMs =
        medianMs(rounds, [&] { listed = runOnce(io, patientRepository.getAllPatients("bench")).size(); });
    double statsMs = medianMs(rounds, [&] { stats = runOnce(io, statsRepository.getUserStats("bench")); });
    // find prints every entry's modification time and cat reads every information file one level
    // down. The glob stays outside the quotes so the shell expands it.
    auto walkCommand = "find " + quoted(userFolder) + " -printf '%T@\\n' >/dev/null && cat " +
                       quoted(userFolder) + "/*/_patient_info.json >/dev/null";
    double walkMs = medianMs(rounds, [&] {
        // A failing walk is only reported; its time still enters the median.
        if (std::system(walkCommand.c_str()) != 0) {
            std::cerr << "plain walk failed\n";
        }
    });

    std::printf("patients listed: %zu, stats: %lld patients, %lld photographs, logged failures: %d\n", listed,
                static_cast<long long>(stats.patientsCount), static_cast<long long>(stats.photosCount),
                log.failures);
    std::printf("median of %d rounds (warm cache):\n", rounds);
    std::printf("  plain walk (find -printf %%T@ + cat info files): %8.2f ms\n", walkMs);
    // The ratio is relative to the plain walk: 2.00x means twice as long.
    std::printf("  getAllPatients:                                  %8.2f ms  (%.2fx)\n", listMs,
                listMs / walkMs);
    std::printf("  getUserStats:                                    %8.2f ms  (%.2fx)\n", statsMs,
                statsMs / walkMs);

    if (ownFolder) {
        fs::remove_all(root);
    }
    // Exits 0 only when the listing returned exactly the requested number of patients and the
    // stats counted exactly the requested photographs. A reused folder built with other counts
    // therefore exits 1.
    return listed == static_cast<std::size_t>(patients) && stats.photosCount == photos ? 0 : 1;
}
