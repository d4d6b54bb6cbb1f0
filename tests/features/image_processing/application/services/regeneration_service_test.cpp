/*
 * Tests RegenerationService, which finds JPEG files in "medias" folders under the source folder,
 * asks the image repository to remake their derived images, and reports progress on a broadcast
 * channel that ends with a completion or a single error. Most tests share one io_context fixture.
 * ScriptedImageProcessing keeps the repository's real path rules but replaces generation with a
 * step that records each call, fails named files, holds one call on a timer and can write output
 * files. ProgressRecorder collects what the channel delivers, and the coroutines drive the loop by
 * posting turns until a condition holds or for a fixed count. The last two tests move the listener
 * to another thread and run the real software resizer end to end.
 */
#include "features/image_processing/application/services/regeneration_service.h"

#include "core/async/app_loop.h"
#include "core/async/asio_executor.h"
#include "core/async/image_workers.h"
#include "core/errors/errors.h"
#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/data/repositories/image_processing_repository_impl.h"
#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"
#include "support/async_test_support.h"
#include "support/eventually.h"
#include "support/features/image_processing/domain/fake_image_resizer_repository.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/images_pixel_fixture.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace orvane::image_processing;
using orvane::image_processing::RegenerationProgressEntity;
using orvane::test::FakeSourceFolderRepository;
namespace fs = std::filesystem;

namespace {

using ProgressChannel = orvane::core::Broadcast<RegenerationProgressEntity>;

// Collects what a progress channel delivers; safe to read from another thread.
class ProgressRecorder {
public:
    // The three callbacks run on the executor passed in, which in the thread test is a separate
    // view thread, so values and errors are guarded by the mutex and the end flag is atomic; the
    // returned Subscription is kept in a member for the recorder's lifetime.
    void listen(ProgressChannel& channel, orvane::core::IExecutor& executor) {
        subscription_ = channel.listen({[this](const RegenerationProgressEntity& value) {
                                            std::lock_guard lock(mutex_);
                                            values_.push_back(value);
                                        },
                                        [this](std::exception_ptr error) {
                                            std::lock_guard lock(mutex_);
                                            errors_.push_back(orvane::core::describeError(error));
                                        },
                                        [this] {
                                            // Set without the mutex and read by polling loops on
                                            // other threads, which is why done_ is a std::atomic
                                            // rather than a plain bool.
                                            done_ = true;
                                        }},
                                       executor);
    }
    // Returns a copy taken under the lock, so a caller can inspect it while the listener keeps
    // appending.
    std::vector<RegenerationProgressEntity> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    bool done() const { return done_; }

private:
    mutable std::mutex mutex_;
    std::vector<RegenerationProgressEntity> values_;
    std::vector<std::string> errors_;
    std::atomic<bool> done_{false};
    orvane::core::Subscription subscription_;
};

// The real thumbnail and preview path rules with a scripted generation step: it records each call,
// can fail for chosen files, can hold one call until released, and can write stand-in derived files.
class ScriptedImageProcessing : public ImageProcessingRepositoryImpl {
public:
    // One entry per generation request. withBytes records whether the service passed image bytes;
    // the tests expect it never does, so the repository must read the file itself.
    struct Call {
        std::string path;
        RegenerationType type;
        bool withBytes;
    };

    // The base receives references to the resizing_ and patientLocks_ members declared below; only
    // its thumbnail and preview path helpers are relied on, because generation is overridden.
    ScriptedImageProcessing(orvane::log::ILogRepository& log, boost::asio::any_io_executor loop)
        : ImageProcessingRepositoryImpl(log, resizing_, patientLocks_), loop_(std::move(loop)) {}

    boost::asio::awaitable<void> generateThumbnailAndPreview(std::optional<std::string_view> bytes,
                                                             std::string mediaPath,
                                                             RegenerationType type) override {
        // The call is recorded and counted before any hold, so with holdCall = 5 a test sees
        // callCount reach 5 while that fifth call is still suspended.
        calls.push_back({mediaPath, type, bytes.has_value()});
        ++callCount;
        if (holdCall == callCount) {
            // A timer set to time_point::max never expires on its own; only release() cancelling
            // it resumes the call, and redirect_error stores the resulting abort code in ignored
            // instead of throwing it.
            gate_ = std::make_unique<boost::asio::steady_timer>(loop_,
                                                                boost::asio::steady_timer::time_point::max());
            boost::system::error_code ignored;
            co_await gate_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        }
        // Failure is matched on the file name alone and checked after any hold; finished still
        // counts the failed call, so waits on finished include it.
        if (failing.count(fs::path(mediaPath).filename().string())) {
            ++finished;
            throw std::runtime_error("cannot decode " + mediaPath);
        }
        if (writesOutputs) {
            // Type both writes the thumbnail and the preview, thumbnail writes only the thumbnail,
            // and preview writes only the preview.
            if (type != RegenerationType::preview) {
                orvane::test::writeFile(getThumbnailPathFromMediaPath(mediaPath), "thumb");
            }
            if (type != RegenerationType::thumbnail) {
                orvane::test::writeFile(getPreviewPathFromMediaPath(mediaPath), "preview");
            }
        }
        ++finished;
    }
    // Lets the held call go on; call on the loop.
    void release() {
        // If no call has reached holdCall yet there is no timer and this does nothing, so the
        // later call will still wait.
        if (gate_) {
            gate_->cancel();
        }
    }

    std::vector<Call> calls;
    // callCount and finished are atomic because the thread test polls them from the test thread
    // while the loop thread updates them.
    std::atomic<int> callCount{0};
    std::atomic<int> finished{0};
    int holdCall = 0; // 1-based; 0 holds nothing
    // Holds file names such as "photo_2.jpg", not full paths.
    std::set<std::string> failing;
    bool writesOutputs = false;

private:
    // Both resizers are the absent fake; this service exists only to build the base and is never
    // reached, since generation is overridden.
    orvane::test::FakeImageResizerRepository absent_ = orvane::test::FakeImageResizerRepository::absent();
    ImageResizingService resizing_{absent_, absent_};
    orvane::core::KeyedSharedMutex patientLocks_;
    boost::asio::any_io_executor loop_;
    std::unique_ptr<boost::asio::steady_timer> gate_;
};

// GCC12-WORKAROUND: coroutine temporaries. Takes the condition by reference: g++ 12 destroys
// temporaries of a co_await expression twice, so callers pass a named lambda.
template <class Condition> boost::asio::awaitable<void> spinUntil(Condition& condition) {
    // Each turn posts to the coroutine's own executor, so every handler already queued on the
    // io_context, including the service's run and the channel deliveries, gets to run before the
    // condition is checked again. After 200001 false checks it throws, which turns a stuck test
    // into a failure instead of a hang.
    auto executor = co_await boost::asio::this_coro::executor;
    for (int turn = 0; !condition(); ++turn) {
        if (turn > 200000) {
            throw std::runtime_error("condition not reached");
        }
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
}

// Yields a fixed number of turns without a condition, giving late work such as a sixth call or a
// stray progress value time to appear before the assertions.
boost::asio::awaitable<void> spinTurns(int turns) {
    auto executor = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < turns; ++i) {
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
}

// Values (1, total), (2, total) ... (count, total); `count` is `total` unless the run was cut short.
void expectProgress(const std::vector<RegenerationProgressEntity>& values, std::int64_t total,
                    std::int64_t count = -1) {
    // A negative count means the run went to the end, so the values must cover 1 to total.
    if (count < 0) {
        count = total;
    }
    ASSERT_EQ(static_cast<std::int64_t>(values.size()), count);
    for (std::int64_t i = 0; i < count; ++i) {
        EXPECT_EQ(values[i].processedCount, i + 1);
        EXPECT_EQ(values[i].totalCount, total);
        // For total 10, entry 0 must be 1/10*100 = 10.0 and entry 9 must be 100.0; for total 3 the
        // entries are 33.33..., 66.66... and 100.
        EXPECT_DOUBLE_EQ(values[i].percent, static_cast<double>(i + 1) / static_cast<double>(total) * 100.0);
    }
}

class RegenerationServiceTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order. dir comes before source, and log and io come
    // before images and service, which keep references to them.
    RegenerationServiceTest() : source(dir.path().string()) {}

    // Photographs photo_0.jpg ... in a patient's "medias" folder; answers their paths.
    std::vector<std::string> addPhotographs(int count, const std::string& patient = "user_1/Jean patient_1") {
        // Each file holds the text "jpeg" only. The service is expected to select files by folder
        // and extension and pass their paths on, not to decode them.
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            auto path = dir / patient / "medias" / ("photo_" + std::to_string(i) + ".jpg");
            orvane::test::writeFile(path, "jpeg");
            paths.push_back(path.string());
        }
        return paths;
    }
    // Starts a run, listens to it and waits until it has ended.
    void runToEnd(RegenerationType type, bool missingOnly) {
        // The coroutine finishes only once the recorder has seen the channel's end, so the values
        // and errors are final when runToEnd returns.
        orvane::test::runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
            auto channel = service.regenerateAllImages(type, missingOnly);
            recorder.listen(*channel, executor);
            auto ended = [&] {
                return recorder.done();
            };
            co_await spinUntil(ended);
        }());
    }
    // Runs getRegenerationStats to completion on the fixture's loop. The result pairs the number
    // of photographs with how many lack the derived image for the given type.
    RegenerationStats stats(RegenerationType type) {
        return orvane::test::runAwaitable(io, service.getRegenerationStats(type));
    }

    boost::asio::io_context io;
    orvane::core::AsioExecutor executor{io.get_executor()};
    orvane::test::TempDir dir;
    FakeSourceFolderRepository source;
    orvane::test::FakeLogRepository log;
    ScriptedImageProcessing images{log, io.get_executor()};
    // The service runs on the same io_context as the fixture, so everything it does advances only
    // while runAwaitable turns io.
    RegenerationService service{source, images, log, io.get_executor()};
    ProgressRecorder recorder;
};

TEST_F(RegenerationServiceTest, RemakesEveryPhotographWithProgressThenEnds) {
    auto photos = addPhotographs(10);
    runToEnd(RegenerationType::thumbnail, false);
    // Ten photographs give ten values, from 1/10 (10 %) to 10/10 (100 %).
    expectProgress(recorder.values(), 10);
    EXPECT_DOUBLE_EQ(recorder.values().front().percent, 10.0);
    EXPECT_DOUBLE_EQ(recorder.values().back().percent, 100.0);
    EXPECT_TRUE(recorder.errors().empty());
    ASSERT_EQ(images.calls.size(), 10u);
    std::set<std::string> called;
    for (const auto& call : images.calls) {
        EXPECT_EQ(call.type, RegenerationType::thumbnail);
        // Each call asks only for the thumbnail and passes no bytes.
        EXPECT_FALSE(call.withBytes);
        called.insert(call.path);
    }
    EXPECT_EQ(called, std::set<std::string>(photos.begin(), photos.end()));
    EXPECT_TRUE(log.has(
        "info", "RegenerationService: Starting type=RegenerationType.thumbnail missingOnly=false total=10"));
}

TEST_F(RegenerationServiceTest, MissingOnlyTakesThePhotographsWithoutTheirDerivedImage) {
    auto photos = addPhotographs(10);
    // Photographs 3 to 9 already have thumbnails, so a missing-only run takes only photographs 0,
    // 1 and 2. The total is 3, and the progress runs 33.3 %, 66.7 %, 100 %.
    for (int i = 3; i < 10; ++i) {
        orvane::test::writeFile(images.getThumbnailPathFromMediaPath(photos[i]), "thumb");
    }
    runToEnd(RegenerationType::thumbnail, true);
    expectProgress(recorder.values(), 3);
    EXPECT_NEAR(recorder.values()[0].percent, 33.333333, 1e-5);
    EXPECT_NEAR(recorder.values()[1].percent, 66.666667, 1e-5);
    std::set<std::string> called;
    for (const auto& call : images.calls) {
        called.insert(call.path);
    }
    EXPECT_EQ(called, std::set<std::string>(photos.begin(), photos.begin() + 3));
    EXPECT_TRUE(log.has(
        "info", "RegenerationService: Starting type=RegenerationType.thumbnail missingOnly=true total=3"));
}

TEST_F(RegenerationServiceTest, CountsMissingOutputsPerKind) {
    // a has both, b only its thumbnail, c only its preview, d nothing.
    auto photos = addPhotographs(4);
    orvane::test::writeFile(images.getThumbnailPathFromMediaPath(photos[0]), "t");
    orvane::test::writeFile(images.getPreviewPathFromMediaPath(photos[0]), "p");
    orvane::test::writeFile(images.getThumbnailPathFromMediaPath(photos[1]), "t");
    orvane::test::writeFile(images.getPreviewPathFromMediaPath(photos[2]), "p");
    EXPECT_EQ(stats(RegenerationType::thumbnail), (RegenerationStats{4, 2}));
    EXPECT_EQ(stats(RegenerationType::preview), (RegenerationStats{4, 2}));
    EXPECT_EQ(stats(RegenerationType::both), (RegenerationStats{4, 3}));

    // With outputs written, the missing-only run for both remakes those 3 photographs, after which
    // none is missing.
    images.writesOutputs = true;
    runToEnd(RegenerationType::both, true);
    expectProgress(recorder.values(), 3);
    EXPECT_EQ(stats(RegenerationType::both), (RegenerationStats{4, 0}));
}

TEST_F(RegenerationServiceTest, AFailingPhotographIsLoggedAndCounted) {
    auto photos = addPhotographs(5);
    images.failing = {"photo_2.jpg"};
    runToEnd(RegenerationType::both, false);
    // The failing photograph still advances progress to 5/5 and does not become a channel error.
    // It is only logged, at level "exception", with the thrown message.
    expectProgress(recorder.values(), 5);
    EXPECT_TRUE(recorder.errors().empty());
    const auto* record = log.find("[DEBUG] RegenerationService: Error regenerating ");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->message, "[DEBUG] RegenerationService: Error regenerating " + photos[2]);
    EXPECT_EQ(record->level, "exception");
    EXPECT_EQ(record->error, "cannot decode " + photos[2]);
}

TEST_F(RegenerationServiceTest, ScansEveryMediasFolderForJpegFilesOnly) {
    addPhotographs(2);
    // Matching ignores the letter case of the extension, so UPPER.JPG and mixed.JpEg count. The
    // png file, the file named only ".jpg" and the directory named folder.jpg do not.
    orvane::test::writeFile(dir / "user_1/Jean patient_1/medias/UPPER.JPG", "x");
    orvane::test::writeFile(dir / "user_1/Jean patient_1/medias/mixed.JpEg", "x");
    orvane::test::writeFile(dir / "user_1/Jean patient_1/medias/picture.png", "x");
    orvane::test::writeFile(dir / "user_1/Jean patient_1/medias/.jpg", "x");
    fs::create_directories(dir / "user_1/Jean patient_1/medias/folder.jpg");
    // Only files whose immediate parent folder is named exactly "medias" are taken. edited, thumb,
    // preview, the patient folder itself and "Medias" are skipped.
    orvane::test::writeFile(dir / "user_1/Jean patient_1/edited/photo_0.jpg", "x");
    orvane::test::writeFile(dir / "user_1/Jean patient_1/thumb/photo_0_thumb.jpg", "x");
    orvane::test::writeFile(dir / "user_1/Jean patient_1/preview/photo_0_preview.jpg", "x");
    orvane::test::writeFile(dir / "user_1/Jean patient_1/photo_at_patient_level.jpg", "x");
    // "medias" folders outside any patient folder, at any depth, and one inside another.
    orvane::test::writeFile(dir / "medias/top.jpg", "x");
    // Depth does not matter, and a "medias" folder inside another "medias" folder still counts.
    orvane::test::writeFile(dir / "archive/2020/medias/old.jpeg", "x");
    orvane::test::writeFile(dir / "archive/2020/medias/medias/nested.jpg", "x");
    orvane::test::writeFile(dir / "archive/Medias/wrong_case.jpg", "x");
    // Seven photographs; photo_0 has its thumbnail.
    EXPECT_EQ(stats(RegenerationType::thumbnail), (RegenerationStats{7, 6}));

    runToEnd(RegenerationType::preview, false);
    expectProgress(recorder.values(), 7);
    std::set<std::string> names;
    for (const auto& call : images.calls) {
        // Every call's parent folder must be "medias", and the set of names must be exactly these
        // seven.
        EXPECT_EQ(fs::path(call.path).parent_path().filename(), "medias") << call.path;
        names.insert(fs::path(call.path).filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"photo_0.jpg", "photo_1.jpg", "UPPER.JPG", "mixed.JpEg",
                                            "top.jpg", "old.jpeg", "nested.jpg"}));
}

TEST_F(RegenerationServiceTest, NoSourceFolderGivesOneErrorThenTheEnd) {
    // With no source folder set, the channel gets one error and then ends with no progress values,
    // and the stats are all zero.
    source.set(std::nullopt);
    runToEnd(RegenerationType::both, false);
    EXPECT_TRUE(recorder.values().empty());
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"Bad state: Source folder not configured"});
    EXPECT_EQ(stats(RegenerationType::both), RegenerationStats{});

    ProgressRecorder second;
    // A configured folder that does not exist gives a different error. Neither case writes a log
    // record, as the final check shows.
    source.set((dir / "gone").string());
    orvane::test::runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
        auto channel = service.regenerateAllImages(RegenerationType::both, false);
        second.listen(*channel, executor);
        auto secondEnded = [&] {
            return second.done();
        };
        co_await spinUntil(secondEnded);
    }());
    EXPECT_TRUE(second.values().empty());
    EXPECT_EQ(second.errors(), std::vector<std::string>{"Bad state: Source folder does not exist"});
    EXPECT_EQ(stats(RegenerationType::both), RegenerationStats{});
    EXPECT_TRUE(log.records().empty());
}

TEST_F(RegenerationServiceTest, UnexpectedFailureIsLoggedSentAndEnds) {
    // A failure while reading the source folder setting reaches listeners as "Exception: bookmark
    // lost" and is logged. getRegenerationStats logs the same failure and rethrows it.
    source.failReadsWith(std::make_exception_ptr(orvane::core::GeneralError("bookmark lost")));
    runToEnd(RegenerationType::both, false);
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"Exception: bookmark lost"});
    EXPECT_NE(log.find("[DEBUG] RegenerationService: Error in regenerateAllImages"), nullptr);

    EXPECT_THROW(stats(RegenerationType::both), orvane::core::GeneralError);
    EXPECT_NE(log.find("[DEBUG] RegenerationService: Error computing regeneration stats"), nullptr);
}

TEST_F(RegenerationServiceTest, EmptySourceFolderGivesOneZeroValue) {
    // The only folder holds no photographs. The run still sends one value, processed 0 of 0 at 0.0
    // percent, and then ends.
    fs::create_directories(dir / "user_1/Jean patient_1/thumb");
    runToEnd(RegenerationType::thumbnail, false);
    ASSERT_EQ(recorder.values().size(), 1u);
    EXPECT_EQ(recorder.values()[0], (RegenerationProgressEntity{0, 0, 0.0}));
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(stats(RegenerationType::thumbnail), RegenerationStats{});
}

TEST_F(RegenerationServiceTest, CancelEndsTheChannelAtOnceAndFinishesThePhotographUnderWay) {
    addPhotographs(10);
    // The fifth call is held; the wait below needs both that call counted and the four earlier
    // values delivered, so cancel lands while that photograph is under way.
    images.holdCall = 5;
    bool endDeliveredBeforeCancelCompleted = false;
    std::vector<RegenerationProgressEntity> valuesAtCancel;
    orvane::test::runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
        auto channel = service.regenerateAllImages(RegenerationType::thumbnail, false);
        recorder.listen(*channel, executor);
        auto fifthUnderWay = [&] {
            return images.callCount == 5 && recorder.values().size() == 4;
        };
        co_await spinUntil(fifthUnderWay);
        co_await service.cancel();
        // Read right after cancel returns: the end must already have reached the listener, with
        // four values.
        endDeliveredBeforeCancelCompleted = recorder.done();
        valuesAtCancel = recorder.values();
        // Released only after cancel. The fifth photograph then finishes but sends no value, and
        // no sixth call starts; spinTurns gives such late work time to show.
        images.release();
        auto fifthFinished = [&] {
            return images.finished == 5;
        };
        co_await spinUntil(fifthFinished);
        co_await spinTurns(100);
    }());
    EXPECT_TRUE(endDeliveredBeforeCancelCompleted);
    expectProgress(valuesAtCancel, 10, 4);
    EXPECT_EQ(recorder.values().size(), 4u); // nothing for the fifth photograph
    EXPECT_EQ(images.callCount, 5);          // and no sixth one started
    EXPECT_EQ(images.finished, 5);
    EXPECT_TRUE(recorder.errors().empty());
    // writesOutputs is false, so all ten photographs still lack thumbnails afterwards.
    EXPECT_EQ(stats(RegenerationType::thumbnail), (RegenerationStats{10, 10}));

    // Cancelling again, with no run left, completes at once.
    orvane::test::runAwaitable(io, service.cancel());
}

TEST_F(RegenerationServiceTest, CancelledRunStaysStoppedWhenAnotherStarts) {
    addPhotographs(6);
    // The first run is held on its second call and cancelled. A new run starts before that call is
    // released, and the first must not resume after the release.
    images.holdCall = 2;
    ProgressRecorder second;
    orvane::test::runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
        auto first = service.regenerateAllImages(RegenerationType::thumbnail, false);
        recorder.listen(*first, executor);
        auto secondUnderWay = [&] {
            return images.callCount == 2;
        };
        co_await spinUntil(secondUnderWay);
        co_await service.cancel();
        auto next = service.regenerateAllImages(RegenerationType::thumbnail, false);
        second.listen(*next, executor);
        images.release();
        auto secondEnded = [&] {
            return second.done();
        };
        co_await spinUntil(secondEnded);
        co_await spinTurns(100);
    }());
    // The first run delivered only the value for its first photograph. The held call adds none,
    // and 2 + 6 calls show that the first run never reached a third photograph.
    EXPECT_EQ(recorder.values().size(), 1u);
    expectProgress(second.values(), 6);
    EXPECT_EQ(images.callCount, 2 + 6);
}

TEST_F(RegenerationServiceTest, CancelBeforeTheRunStartsStopsItsScan) {
    addPhotographs(3);
    orvane::test::runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
        auto channel = service.regenerateAllImages(RegenerationType::both, false);
        recorder.listen(*channel, executor);
        // Cancelling in the same turn as the start stops the run before its scan. The channel
        // still ends, but no call is made and no "Starting" line is logged.
        co_await service.cancel();
        co_await spinTurns(100);
    }());
    EXPECT_TRUE(recorder.done());
    EXPECT_TRUE(recorder.values().empty());
    EXPECT_TRUE(images.calls.empty());
    EXPECT_EQ(log.find("RegenerationService: Starting"), nullptr);
}

TEST_F(RegenerationServiceTest, CancelWithoutRunOrAfterTheEndCompletes) {
    // Cancel completes when no run exists and also after a run has ended; neither call changes the
    // two values recorded.
    orvane::test::runAwaitable(io, service.cancel());
    addPhotographs(2);
    runToEnd(RegenerationType::thumbnail, false);
    orvane::test::runAwaitable(io, service.cancel());
    EXPECT_EQ(recorder.values().size(), 2u);
}

TEST(RegenerationServiceThreadsTest, ViewsOnAnotherThreadGetTheEndBeforeCancelCompletes) {
    orvane::test::TempDir dir;
    for (int i = 0; i < 10; ++i) {
        orvane::test::writeFile(dir / "medias" / ("p" + std::to_string(i) + ".jpg"), "x");
    }
    ProgressRecorder recorder;
    // The recorder listens on this single worker thread, while the service runs on the AppLoop
    // thread and the test thread polls both.
    orvane::core::ImageWorkers view(1); // stands for the view's thread
    orvane::core::AppLoop loop;
    FakeSourceFolderRepository source(dir.path().string());
    orvane::test::FakeLogRepository log;
    ScriptedImageProcessing images(log, loop.asioExecutor());
    images.holdCall = 5;
    RegenerationService service(source, images, log, loop.asioExecutor());
    loop.start();

    orvane::test::runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<void> {
        auto channel = service.regenerateAllImages(RegenerationType::preview, false);
        recorder.listen(*channel, view.executor());
        co_return;
    }());
    // eventually polls from the test thread, which is why callCount and the recorder's state are
    // read under atomics or locks.
    orvane::test::eventually([&] { return images.callCount == 5 && recorder.values().size() == 4; });
    ASSERT_EQ(images.callCount, 5);
    // The end is delivered on the view thread, yet cancel must not complete on the loop until the
    // recorder has seen it.
    const bool doneAtCancel = orvane::test::runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<bool> {
        co_await service.cancel();
        co_return recorder.done();
    }());
    EXPECT_TRUE(doneAtCancel);
    orvane::test::runOn(loop.asioExecutor(), [&]() -> boost::asio::awaitable<void> {
        images.release();
        auto fifthFinished = [&] {
            return images.finished == 5;
        };
        co_await spinUntil(fifthFinished);
        co_await spinTurns(100);
    }());
    // The loop and the view thread are stopped and joined before the final reads, so no delivery
    // can still be under way.
    loop.stop();
    view.join();
    EXPECT_EQ(recorder.values().size(), 4u);
    EXPECT_EQ(images.callCount, 5);
}

// The whole chain with the portable resizer: loose "medias" folders and edited versions.
TEST(RegenerationServicePortableTest, RemakesFromTheUploadedPhotographBesideItsMediasFolder) {
    orvane::test::TempDir dir;
    boost::asio::io_context io;
    orvane::core::AsioExecutor executor(io.get_executor());
    // The software resizer runs its work on two image workers, while the service itself runs on
    // io.
    orvane::core::ImageWorkers workers(2);
    orvane::test::FakeLogRepository log;
    orvane::test::FakeImageResizerRepository native = orvane::test::FakeImageResizerRepository::absent();
    SoftwareImageResizerRepository software(workers.asioExecutor(), workers.decodeBudget());
    ImageResizingService resizing(native, software);
    orvane::core::KeyedSharedMutex patientLocks;
    ImageProcessingRepositoryImpl images(log, resizing, patientLocks);
    FakeSourceFolderRepository source(dir.path().string());
    RegenerationService service(source, images, log, io.get_executor());

    // Two solid 64×48 images: red in "medias" and blue in "edited" beside it, so the thumbnail's
    // colour shows which file it was made from.
    const auto red = orvane::test::encodeJpeg(orvane::test::Pixels::filled(64, 48, 250, 10, 10));
    const auto blue = orvane::test::encodeJpeg(orvane::test::Pixels::filled(64, 48, 10, 10, 250));
    orvane::test::writeFile(dir / "user_1/P patient_1/medias/photo.jpg", red);
    orvane::test::writeFile(dir / "user_1/P patient_1/edited/photo.jpg", blue);
    orvane::test::writeFile(dir / "loose/medias/other.jpg", red);
    orvane::test::writeFile(dir / "loose/medias/broken.jpg", "not a photograph");

    ProgressRecorder recorder;
    orvane::test::runAwaitable(io, [&]() -> boost::asio::awaitable<void> {
        auto channel = service.regenerateAllImages(RegenerationType::both, false);
        recorder.listen(*channel, executor);
        auto ended = [&] {
            return recorder.done();
        };
        co_await spinUntil(ended);
    }());
    // broken.jpg cannot be decoded, yet it counts toward progress (3 values). The stats then show
    // it as the one photograph of three still missing images.
    expectProgress(recorder.values(), 3);
    const auto thumb =
        orvane::test::decodeJpeg(orvane::test::readFile(dir / "user_1/P patient_1/thumb/photo_thumb.jpg"));
    // The pixel at (10, 10) must have red above 200 and blue below 60, so it comes from the red
    // original and not the blue edited version.
    EXPECT_GT(thumb.at(10, 10)[0], 200); // red: made from "medias", not from "edited"
    EXPECT_LT(thumb.at(10, 10)[2], 60);
    EXPECT_TRUE(fs::is_regular_file(dir / "user_1/P patient_1/preview/photo_preview.jpg"));
    EXPECT_TRUE(fs::is_regular_file(dir / "loose/thumb/other_thumb.jpg"));
    EXPECT_TRUE(fs::is_regular_file(dir / "loose/preview/other_preview.jpg"));
    // The photograph neither resizer can read still counts, and still lacks its derived images.
    EXPECT_FALSE(fs::exists(dir / "loose/thumb/broken_thumb.jpg"));
    EXPECT_EQ(orvane::test::runAwaitable(io, service.getRegenerationStats(RegenerationType::both)),
              (RegenerationStats{3, 1}));
}

} // namespace
