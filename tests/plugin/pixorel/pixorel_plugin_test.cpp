/*
 * Drives the pixorel plug-in through its message channel, as a host would, and checks both the
 * replies and the JPEG files it writes. The fixture registers the plug-in with two image workers
 * for the jobs, a one-thread worker for delivering replies, and a job handler that records each
 * job under a mutex before passing it to process with one DecodeCache built on the workers' decode
 * budget. Source pictures are encoded once per program in a function-local static and shared by
 * every test. A table of cases covers argument reading and failures; other tests cover orientation
 * with a shared decode, failures that stay separate, averaging of fine patterns and jobs running
 * at once on separate workers.
 */
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "plugin/pixorel/pixorel_plugin.h"

#include "support/oversized_images.h"
#include "support/pixorel_test_images.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

using namespace orvane::core;
using orvane::pixorel::PixorelPlugin;
namespace test = orvane::test;
namespace fs = std::filesystem;

namespace {

// Source files shared by every test of this program (made once: large JPEGs take a moment to encode).
struct Sources {
    // Lives as long as the static Sources, so the files stay for the whole program.
    test::TempDir dir;
    fs::path big;     // 4000 x 3000, no EXIF
    fs::path medium;  // 2000 x 1500
    fs::path small;   // 300 x 200
    // phone6 and canon6 carry the same pixels as big with orientation 6 in EXIF; only the maker
    // differs, and the cases expect the first turned and the second kept as stored.
    fs::path phone6;  // 4000 x 3000 stored, maker "Apple", orientation 6
    fs::path canon6;  // the same stored pixels, maker "Canon", orientation 6
    fs::path png;     // 800 x 600 PNG
    fs::path grey;    // 800 x 600 grey JPEG
    fs::path cmyk;    // 800 x 600 CMYK JPEG
    fs::path odd;     // 301 x 201, colour kept whole (4:4:4)
    fs::path text;    // not a picture
    fs::path missing; // does not exist
    // Named .jpg although its content is a PNG header, so the reader goes by content; the case
    // using it expects the too-large error.
    fs::path bomb;    // a PNG header declaring 16384 x 16384 pixels

    Sources() {
        // Encoded once and reused for the two EXIF copies, so their stored pixels match big
        // exactly.
        const std::string bigJpeg = test::encodeJpeg(test::quartersPicture(4000, 3000), 85);
        big = write("big.jpg", bigJpeg);
        medium = write("medium.jpg", test::encodeJpeg(test::quartersPicture(2000, 1500), 85));
        small = write("small.jpg", test::encodeJpeg(test::quartersPicture(300, 200), 85));
        phone6 = write("phone6.jpg", test::withExif(bigJpeg, "Apple", 6));
        canon6 = write("canon6.jpg", test::withExif(bigJpeg, "Canon", 6));
        png = write("picture.png", test::encodePng(test::quartersPicture(800, 600)));
        grey = write("grey.jpg", test::encodeJpegAs(test::quartersPicture(800, 600), test::JpegKind::grey));
        cmyk = write("cmyk.jpg", test::encodeJpegAs(test::quartersPicture(800, 600), test::JpegKind::cmyk));
        odd = write("odd.jpg", test::encodeJpeg(test::quartersPicture(301, 201), 95));
        text = write("notes.txt", "not a picture at all\n");
        bomb = write("bomb.jpg", test::pngHeaderOnly(16384, 16384));
        // Only named, never written.
        missing = dir / "nothing-here.jpg";
    }
    fs::path write(const std::string& name, const std::string& content) {
        test::writeFile(dir / name, content);
        return dir / name;
    }
};

// Built on first use and then shared; the language sets up a function-local static once, even when
// first reached from several threads.
Sources& sources() {
    static Sources s;
    return s;
}

// Calls go through the plug-in's channel and, as registerWith sets it up for the hosts, one DecodeCache.
class PixorelPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler runs on worker threads, so the job is recorded under the mutex, and the lock
        // is released before the long process call.
        PixorelPlugin::registerWith(messenger, delivery.executor(), workers.executor(),
                                    [this](const PixorelPlugin::ImageJob& job) {
                                        {
                                            std::lock_guard lock(mutex);
                                            jobs.push_back(job);
                                        }
                                        return PixorelPlugin::process(job, cache);
                                    });
    }
    // Joins the workers before the fixture's members go, so no job still touches the cache or the
    // job list.
    void TearDown() override { workers.join(); }

    // Sends one call through the messenger and waits for its reply.
    MethodReply call(const std::string& method, Value arguments) {
        // The promise is shared because the reply callback is copied into the messenger and runs
        // on another thread; after 60 s the call throws rather than letting the test hang.
        auto promise = std::make_shared<std::promise<MethodReply>>();
        auto future = promise->get_future();
        messenger.send(PixorelPlugin::kChannelName, MethodCall{method, std::move(arguments)},
                       [promise](MethodReply reply) { promise->set_value(std::move(reply)); });
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            throw std::runtime_error("no reply within 60 s");
        }
        return future.get();
    }

    std::vector<PixorelPlugin::ImageJob> recordedJobs() {
        std::lock_guard lock(mutex);
        return jobs;
    }

    // Declared before cache, which is built on its decode budget; members are made in declaration
    // order.
    ImageWorkers workers{2};
    orvane::pixorel::DecodeCache cache{workers.decodeBudget()};
    ImageWorkers delivery{1}; // stands in for the host's main thread
    BinaryMessenger messenger;
    test::TempDir out;
    std::mutex mutex;
    std::vector<PixorelPlugin::ImageJob> jobs;
};

// maxDimension is passed as a Value so cases can send text, a number or anything else; jpegQuality
// is added only when given, so the absent case has no entry at all.
Value request(const fs::path& source, const fs::path& output, Value maxDimension,
              std::optional<Value> quality = std::nullopt) {
    ValueMap m;
    m["sourcePath"] = Value(source.string());
    m["outputPath"] = Value(output.string());
    m["maxDimension"] = std::move(maxDimension);
    if (quality) {
        m["jpegQuality"] = *quality;
    }
    return Value(std::move(m));
}

// One row of the table: the method and arguments to send and the expected outcome; only the fields
// of that outcome are compared.
struct Case {
    std::string name;
    std::string method = "processImage";
    // The arguments, given the output path this case writes to.
    std::function<Value(const fs::path& output)> arguments;
    enum class Outcome { written, notImplemented, failed } outcome = Outcome::written;
    // failed: the error answer
    std::string code;
    std::string message;
    // written: the parameters the call was read into, and the file written
    std::int64_t maxDimension = 0;
    double factor = 0;
    int width = 0;
    int height = 0;
    std::optional<test::Rgb> topLeft;
};

// A case that must write a file of width by height after the call was read into maxDimension and
// factor; topLeft, when given, is the colour expected near the top-left quarter.
Case written(std::string name, std::function<Value(const fs::path&)> args, std::int64_t maxDimension,
             double factor, int width, int height, std::optional<test::Rgb> topLeft = std::nullopt) {
    Case c;
    c.name = std::move(name);
    c.arguments = std::move(args);
    c.maxDimension = maxDimension;
    c.factor = factor;
    c.width = width;
    c.height = height;
    c.topLeft = topLeft;
    return c;
}

// A case that must answer with this error code and message.
Case failed(std::string name, std::function<Value(const fs::path&)> args, std::string code,
            std::string message) {
    Case c;
    c.name = std::move(name);
    c.arguments = std::move(args);
    c.outcome = Case::Outcome::failed;
    c.code = std::move(code);
    c.message = std::move(message);
    return c;
}

// A small picture's call with the given maximum dimension and quality (absent when nullopt).
std::function<Value(const fs::path&)> smallWith(Value maxDimension,
                                                std::optional<Value> quality = std::nullopt) {
    // Captures by value, so the returned function can outlive this call.
    return [=](const fs::path& output) {
        return request(sources().small, output, maxDimension, quality);
    };
}

const test::Rgb kRed{255, 0, 0};
const test::Rgb kBlue{0, 0, 255};

// Builds the table, grouped as below; each case's arguments are made only when the test gives it
// an output path.
std::vector<Case> cases() {
    const Sources& s = sources();
    std::vector<Case> all;

    // Method and argument forms.
    Case resize;
    resize.name = "a method other than processImage";
    resize.method = "resize";
    // The same arguments as a valid call, so only the method name leaves it unanswered.
    resize.arguments = [&](const fs::path& o) {
        return request(s.small, o, Value("400"));
    };
    resize.outcome = Case::Outcome::notImplemented;
    all.push_back(resize);
    // Arguments that are not a map give Arguments manquants; a map with a required entry missing
    // or of the wrong type gives Paramètres requis absents, and that includes maxDimension sent as
    // a number instead of text.
    all.push_back(failed(
        "arguments as a list",
        [](const fs::path&) {
            return Value(ValueList{Value("a"), Value("b")});
        },
        "invalid_args", "Arguments manquants"));
    all.push_back(failed(
        "no arguments", [](const fs::path&) { return Value(); }, "invalid_args", "Arguments manquants"));
    all.push_back(failed(
        "arguments as a text", [](const fs::path&) { return Value("sourcePath"); }, "invalid_args",
        "Arguments manquants"));
    all.push_back(failed(
        "maxDimension as the number 400", [&](const fs::path& o) { return request(s.small, o, Value(400)); },
        "invalid_args", "Paramètres requis absents"));
    all.push_back(failed(
        "sourcePath absent",
        [](const fs::path& o) {
            return Value(ValueMap{{"outputPath", Value(o.string())}, {"maxDimension", Value("400")}});
        },
        "invalid_args", "Paramètres requis absents"));
    all.push_back(failed(
        "outputPath as a number",
        [&](const fs::path&) {
            return Value(ValueMap{{"sourcePath", Value(s.small.string())},
                                  {"outputPath", Value(5)},
                                  {"maxDimension", Value("400")}});
        },
        "invalid_args", "Paramètres requis absents"));
    all.push_back(failed(
        "maxDimension absent",
        [&](const fs::path& o) {
            return Value(
                ValueMap{{"sourcePath", Value(s.small.string())}, {"outputPath", Value(o.string())}});
        },
        "invalid_args", "Paramètres requis absents"));

    // Reading of maxDimension (the 300 x 200 picture shows 1920 as "unchanged").
    all.push_back(written(
        "maxDimension abc reads as 1920",
        [&](const fs::path& o) { return request(s.medium, o, Value("abc")); }, 1920, 0.9, 1920, 1440));
    // Values below 1 are raised to 1, so the picture comes out 1 x 1.
    all.push_back(written("maxDimension 0 becomes 1", smallWith(Value("0")), 1, 0.9, 1, 1));
    all.push_back(written("maxDimension -5 becomes 1", smallWith(Value("-5")), 1, 0.9, 1, 1));
    // A plus sign is accepted, and 300 x 200 halves to 150 x 100. The rows that follow, with
    // spaces, a fraction, two signs, other digits or a value past the 64-bit range, all fall back
    // to 1920, so the small picture comes out unchanged.
    all.push_back(written("maxDimension with a plus sign", smallWith(Value("+150")), 150, 0.9, 150, 100));
    all.push_back(
        written("maxDimension with a leading space", smallWith(Value(" 150")), 1920, 0.9, 300, 200));
    all.push_back(
        written("maxDimension with a trailing space", smallWith(Value("150 ")), 1920, 0.9, 300, 200));
    all.push_back(written("maxDimension with a fraction", smallWith(Value("150.0")), 1920, 0.9, 300, 200));
    all.push_back(written("maxDimension with two signs", smallWith(Value("+-150")), 1920, 0.9, 300, 200));
    all.push_back(written("maxDimension in full-width digits",
                          smallWith(Value("\xEF\xBC\x91\xEF\xBC\x95\xEF\xBC\x90")), 1920, 0.9, 300, 200));
    all.push_back(
        written("maxDimension beyond 64 bits", smallWith(Value("9223372036854775808")), 1920, 0.9, 300, 200));
    // The largest signed 64-bit value is still read as given.
    all.push_back(written("maxDimension at the 64-bit limit", smallWith(Value("9223372036854775807")),
                          INT64_MAX, 0.9, 300, 200));

    // Reading of jpegQuality into the compression factor (and the quality the file is encoded at).
    all.push_back(written("quality 75 as text", smallWith(Value("400"), Value("75")), 400, 0.75, 300, 200));
    all.push_back(written("quality 75 as a number", smallWith(Value("400"), Value(75)), 400, 0.75, 300, 200));
    all.push_back(written("quality 75.9 as a number is cut", smallWith(Value("400"), Value(75.9)), 400, 0.75,
                          300, 200));
    all.push_back(written("quality 1 means 1.0", smallWith(Value("400"), Value("1")), 400, 1.0, 300, 200));
    all.push_back(written("quality 2 means 0.02", smallWith(Value("400"), Value("2")), 400, 0.02, 300, 200));
    all.push_back(written("quality 0 means 0.01", smallWith(Value("400"), Value("0")), 400, 0.01, 300, 200));
    all.push_back(
        written("quality -3 means 0.01", smallWith(Value("400"), Value("-3")), 400, 0.01, 300, 200));
    all.push_back(
        written("quality 250 is limited to 1.0", smallWith(Value("400"), Value("250")), 400, 1.0, 300, 200));
    all.push_back(
        written("quality abc reads as 90", smallWith(Value("400"), Value("abc")), 400, 0.9, 300, 200));
    all.push_back(written("quality as a truth value reads as 90", smallWith(Value("400"), Value(true)), 400,
                          0.9, 300, 200));
    all.push_back(written("quality absent reads as 90", smallWith(Value("400")), 400, 0.9, 300, 200));

    // Sizes and orientation.
    all.push_back(written(
        "4000 x 3000 at 400", [&](const fs::path& o) { return request(s.big, o, Value("400"), Value("75")); },
        400, 0.75, 400, 300, kRed));
    all.push_back(written("300 x 200 is not enlarged", smallWith(Value("400"), Value("75")), 400, 0.75, 300,
                          200, kRed));
    // Turned upright: 400 x 300 as stored becomes 300 x 400, and the turn brings the blue quarter
    // to the top left.
    all.push_back(written(
        "phone photograph with orientation 6 is turned upright",
        [&](const fs::path& o) { return request(s.phone6, o, Value("400"), Value("75")); }, 400, 0.75, 300,
        400, kBlue));
    // The same orientation value under maker Canon keeps the stored layout, with red at the top
    // left.
    all.push_back(written(
        "Canon photograph with orientation 6 is kept as stored",
        [&](const fs::path& o) { return request(s.canon6, o, Value("400"), Value("75")); }, 400, 0.75, 400,
        300, kRed));
    all.push_back(written(
        "real Canon file with orientation 6 is kept as stored",
        [&](const fs::path& o) {
            // A real camera file; no colour is checked, only that the stored layout is kept.
            return request(test::samplesDir() / "canon_hdr_NO.jpg", o, Value("400"), Value("75"));
        },
        400, 0.75, 400, 300));
    all.push_back(written(
        "PNG source", [&](const fs::path& o) { return request(s.png, o, Value("400"), Value("75")); }, 400,
        0.75, 400, 300, kRed));

    all.push_back(written(
        "grey JPEG source", [&](const fs::path& o) { return request(s.grey, o, Value("400"), Value("75")); },
        400, 0.75, 400, 300, test::Rgb{76, 76, 76}));
    all.push_back(written(
        "CMYK JPEG source", [&](const fs::path& o) { return request(s.cmyk, o, Value("400"), Value("75")); },
        400, 0.75, 400, 300, kRed));
    // 301 x 201 at 151 scales by 151 / 301, giving 151 x 101 once 100.8 is rounded.
    all.push_back(written(
        "odd-sized 4:4:4 source",
        [&](const fs::path& o) { return request(s.odd, o, Value("151"), Value("75")); }, 151, 0.75, 151, 101,
        kRed));

    // Failures of the work.
    all.push_back(failed(
        "missing source", [&](const fs::path& o) { return request(s.missing, o, Value("400")); },
        "native_error", "Impossible de charger l'image source"));
    all.push_back(failed(
        "source that is not a picture", [&](const fs::path& o) { return request(s.text, o, Value("400")); },
        "native_error", "Impossible de charger l'image source"));
    all.push_back(failed(
        "source too large to decode", [&](const fs::path& o) { return request(s.bomb, o, Value("400")); },
        "native_error", "Image trop grande pour être décodée"));
    all.push_back(failed(
        "source that is a folder", [&](const fs::path& o) { return request(s.dir.path(), o, Value("400")); },
        "native_error", "Impossible de charger l'image source"));
    // Write failures carry the system's error text: a file where a folder should be, a folder that
    // does not exist, and an output path that is itself a folder.
    all.push_back(failed(
        "output folder under a file",
        [&](const fs::path&) { return request(s.small, s.text / "sub" / "out.jpg", Value("400")); },
        "native_error", "Not a directory"));
    all.push_back(failed(
        "output folder that does not exist",
        [&](const fs::path& o) {
            return request(s.small, o.parent_path() / "gone" / "out.jpg", Value("400"));
        },
        "native_error", "No such file or directory"));
    all.push_back(failed(
        "output path that is a folder",
        [&](const fs::path&) { return request(s.small, s.dir.path(), Value("400")); }, "native_error",
        "Is a directory"));
    return all;
}

TEST_F(PixorelPluginTest, AnswersEachCallAsItsArgumentsSay) {
    // Sends each case in turn, each into a folder of its own, and checks the reply, the recorded
    // job and the file against what the case says.
    int index = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The output's folder is the caller's to make: the plug-in writes into it, never makes it.
        const fs::path output = out / ("case" + std::to_string(index++)) / "deeper" / "out.jpg";
        fs::create_directories(output.parent_path());
        // The jobs recorded before this call, to tell whether it reached the handler.
        const std::size_t jobsBefore = recordedJobs().size();
        const MethodReply reply = call(c.method, c.arguments(output));

        switch (c.outcome) {
        case Case::Outcome::notImplemented:
            // An unknown method is answered without any job.
            EXPECT_TRUE(std::holds_alternative<NotImplementedReply>(reply));
            EXPECT_EQ(recordedJobs().size(), jobsBefore);
            break;
        case Case::Outcome::failed: {
            const auto* error = std::get_if<ErrorReply>(&reply);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code, c.code);
            EXPECT_EQ(error->message, c.message);
            EXPECT_TRUE(error->details.isNull());
            // Only argument errors are sure to come before any job; native errors arise in the job
            // itself.
            if (c.code == "invalid_args") {
                EXPECT_EQ(recordedJobs().size(), jobsBefore) << "arguments are refused before any work";
            }
            // A failing call leaves no output file.
            EXPECT_FALSE(fs::exists(output));
            break;
        }
        case Case::Outcome::written: {
            const auto* value = std::get_if<Value>(&reply);
            ASSERT_NE(value, nullptr)
                << (std::holds_alternative<ErrorReply>(reply) ? std::get<ErrorReply>(reply).message
                                                              : std::string("not a value"));
            // The value answered is the output path.
            EXPECT_EQ(*value, Value(output.string()));
            const auto jobs = recordedJobs();
            ASSERT_EQ(jobs.size(), jobsBefore + 1);
            // The parameters the arguments were read into, as the job received them.
            EXPECT_EQ(jobs.back().maxDimension, c.maxDimension);
            EXPECT_DOUBLE_EQ(jobs.back().compressionFactor, c.factor);

            ASSERT_TRUE(fs::is_regular_file(output));
            const test::TestPicture picture = test::decodeJpegFile(output);
            EXPECT_EQ(picture.width, c.width);
            EXPECT_EQ(picture.height, c.height);
            // The quality the file should carry, rounded from the factor and kept within 1 to 100:
            // 0.75 gives 75, 0.02 gives 2. The file's quantisation tables must match those of a
            // tiny picture encoded at that quality, since the tables depend on the quality and not
            // on the content.
            const int quality = std::clamp(static_cast<int>(std::lround(c.factor * 100)), 1, 100);
            EXPECT_EQ(test::quantisationTables(test::readFile(output)),
                      test::quantisationTables(test::encodeJpeg(test::quartersPicture(16, 16), quality)))
                << "encoded at quality " << quality;
            if (c.topLeft) {
                // Averaged near the point a quarter across and a quarter down, inside the top-left
                // quarter, with a tolerance of 30 per channel for JPEG loss.
                const test::Rgb got = test::meanColour(picture, picture.width / 4, picture.height / 4, 8);
                EXPECT_NEAR(got.r, c.topLeft->r, 30);
                EXPECT_NEAR(got.g, c.topLeft->g, 30);
                EXPECT_NEAR(got.b, c.topLeft->b, 30);
            }
            // Nothing but the output is left in its folder (no temporary file).
            EXPECT_EQ(std::distance(fs::directory_iterator(output.parent_path()), fs::directory_iterator()),
                      1);
            break;
        }
        }
    }
}

// Each sample is asked for a thumbnail and then a preview, as the application does, so the preview is
// made from the thumbnail's decode; both must stand upright, and the preview must be exactly the one a
// decode of its own gives (the thumbnail, made from a larger decode than it alone would need, differs
// slightly).
TEST_F(PixorelPluginTest, EverySampleOrientationComesOutUprightInBothSizesFromOneDecode) {
    struct Rendered {
        test::TestPicture thumbnail;
        test::TestPicture preview;
    };
    // Asks through the channel for a 250 thumbnail and then a 1920 preview of one source, in that
    // order so the preview can use the thumbnail's decode. It then makes the same preview with
    // process on the bare decode budget, outside the cache, and asks for the two files to be equal
    // byte for byte.
    auto render = [&](const fs::path& source) {
        Rendered r;
        for (const auto& [kind, maxDimension, picture] :
             {std::tuple{std::string("thumb"), "250", &r.thumbnail},
              std::tuple{std::string("preview"), "1920", &r.preview}}) {
            const fs::path output = out / kind / source.filename();
            fs::create_directories(output.parent_path());
            const MethodReply reply =
                call("processImage", request(source, output, Value(maxDimension), Value("95")));
            if (!std::holds_alternative<Value>(reply)) {
                throw std::runtime_error("no " + kind + " for " + source.string());
            }
            *picture = test::decodeJpegFile(output);
        }
        // A factor of 0.95 matches the quality 95 sent through the channel.
        PixorelPlugin::ImageJob alone{source.string(), (out / "alone.jpg").string(), 1920, 0.95};
        PixorelPlugin::process(alone, workers.decodeBudget());
        EXPECT_EQ(test::readFile(out / "preview" / source.filename()), test::readFile(out / "alone.jpg"))
            << source.filename() << ": the shared decode gives another preview";
        return r;
    };
    const fs::path folder = test::samplesDir() / "orientation";
    const Rendered landscape = render(folder / "landscape_1.jpg");
    const Rendered portrait = render(folder / "portrait_1.jpg");
    // A landscape sample 600 wide comes to 250 x 188 as a thumbnail, and the portrait one to the
    // same size turned.
    ASSERT_EQ(landscape.thumbnail.width, 250);
    ASSERT_EQ(landscape.thumbnail.height, 188);
    ASSERT_EQ(portrait.thumbnail.width, 188);
    ASSERT_EQ(portrait.thumbnail.height, 250);
    // The samples are smaller than a preview: it keeps their size.
    ASSERT_EQ(landscape.preview.width, 600);
    ASSERT_EQ(portrait.preview.height, 600);

    // The sample files are not pixel-identical copies of one another (each was made separately), so an
    // upright result is not equal to the reference; it must be much closer to it than the same result
    // wrongly turned (mirrored either way, or upside down) would be.
    for (int value = 2; value <= 8; ++value) {
        for (const auto& [name, reference] : {std::pair{std::string("landscape_"), &landscape},
                                              std::pair{std::string("portrait_"), &portrait}}) {
            const std::string file = name + std::to_string(value) + ".jpg";
            SCOPED_TRACE(file);
            const Rendered rendered = render(folder / file);
            for (const auto& [picture, expected] : {std::pair{&rendered.thumbnail, &reference->thumbnail},
                                                    std::pair{&rendered.preview, &reference->preview}}) {
                ASSERT_EQ(picture->width, expected->width);
                ASSERT_EQ(picture->height, expected->height);
                const double distance = test::meanAbsoluteDifference(*picture, *expected);
                // The closest of the three wrong turns: mirrored left to right, flipped top to
                // bottom, or both, which is the picture upside down.
                const double wronglyTurned = std::min(
                    {test::meanAbsoluteDifference(test::mirrored(*picture), *expected),
                     test::meanAbsoluteDifference(test::flipped(*picture), *expected),
                     test::meanAbsoluteDifference(test::mirrored(test::flipped(*picture)), *expected)});
                // Upright means a mean difference under 20 and under half that of the nearest
                // wrong turn.
                EXPECT_LT(distance, 20.0);
                EXPECT_LT(distance * 2, wronglyTurned) << distance << " vs " << wronglyTurned;
            }
        }
    }
}

// The thumbnail and the preview are each written or failed on their own: a thumbnail that cannot be
// written (its path is a folder) leaves the preview of the same photograph unharmed.
TEST_F(PixorelPluginTest, APreviewIsWrittenAfterItsThumbnailFailed) {
    // A folder at the thumbnail's output path makes its write fail.
    const fs::path blocked = out / "blocked_thumb.jpg";
    fs::create_directories(blocked);
    const MethodReply thumbnail = call("processImage", request(sources().big, blocked, Value("400")));
    ASSERT_TRUE(std::holds_alternative<ErrorReply>(thumbnail));
    EXPECT_EQ(std::get<ErrorReply>(thumbnail).code, "native_error");
    const fs::path preview = out / "after_preview.jpg";
    // The same source at 1920 must still answer with a value.
    ASSERT_TRUE(
        std::holds_alternative<Value>(call("processImage", request(sources().big, preview, Value("1920")))));
    const test::TestPicture picture = test::decodeJpegFile(preview);
    EXPECT_EQ(picture.width, 1920);
    EXPECT_EQ(picture.height, 1440);
    // Near 480, 360, a quarter of the way into 1920 x 1440, which lies in the red quarter.
    const test::Rgb topLeft = test::meanColour(picture, 480, 360, 100);
    EXPECT_NEAR(topLeft.r, 255, 12);
    EXPECT_NEAR(topLeft.g, 0, 12);
}

TEST_F(PixorelPluginTest, FinePatternsShrinkToTheirAverageWithoutAliasing) {
    // A one-pixel checkerboard averages to mid grey; picking pixels instead of averaging them would give
    // a flat black or white picture, or coarse moiré.
    const test::TestPicture board = test::checkerboardPicture(1600, 1200);
    // The same board as a quality-100 JPEG and as a PNG, so both decoders are checked.
    const fs::path jpeg = out / "board.jpg";
    const fs::path png = out / "board.png";
    test::writeFile(jpeg, test::encodeJpeg(board, 100));
    test::writeFile(png, test::encodePng(board));
    for (const fs::path& source : {jpeg, png}) {
        SCOPED_TRACE(source.filename().string());
        const fs::path output = out / "boards" / (source.filename().string() + ".jpg");
        fs::create_directories(output.parent_path());
        // 1600 to 300 is not a whole ratio, so JPEG sources go through the DCT scale and the filter.
        ASSERT_TRUE(std::holds_alternative<Value>(
            call("processImage", request(source, output, Value("300"), Value("95")))));
        const test::TestPicture picture = test::decodeJpegFile(output);
        // 1600 x 1200 brought to 300 wide gives 300 x 225.
        ASSERT_EQ(picture.width, 300);
        ASSERT_EQ(picture.height, 225);
        // Averaged over a wide area around the centre, green must sit near mid grey 128, and the
        // low spread of the whole picture rules out moiré.
        const test::Rgb mean = test::meanColour(picture, 150, 112, 300);
        EXPECT_NEAR(mean.g, 128, 12);
        EXPECT_LT(test::sampleDeviation(picture), 8.0);
    }
}

// A handler of its own that does no image work: each job blocks until two are running or 20 s
// pass, then returns its output path. The two calls must therefore run at once on two different
// worker threads, and each reply must arrive on a thread a job ran on.
TEST(PixorelPluginConcurrencyTest, JobsRunSideBySideOnTheWorkersAndAnswerFromThere) {
    ImageWorkers workers{2};
    ImageWorkers delivery{1};
    BinaryMessenger messenger;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool bothRan = false;
    std::vector<std::thread::id> jobThreads;
    PixorelPlugin::registerWith(
        messenger, delivery.executor(), workers.executor(), [&](const PixorelPlugin::ImageJob& job) {
            std::unique_lock lock(mutex);
            jobThreads.push_back(std::this_thread::get_id());
            ++running;
            changed.notify_all();
            // Each job waits for the other: both must be running at once.
            if (changed.wait_for(lock, std::chrono::seconds(20), [&] { return running >= 2; })) {
                bothRan = true;
            }
            return job.outputPath;
        });
    std::vector<std::shared_ptr<std::promise<std::pair<MethodReply, std::thread::id>>>> replies;
    for (int i = 0; i < 2; ++i) {
        auto promise = std::make_shared<std::promise<std::pair<MethodReply, std::thread::id>>>();
        replies.push_back(promise);
        messenger.send(
            PixorelPlugin::kChannelName,
            MethodCall{"processImage", request("/in.jpg", "/out" + std::to_string(i) + ".jpg", Value("400"))},
            [promise](MethodReply reply) {
                // Records the thread the reply arrived on, to compare with the job threads.
                promise->set_value({std::move(reply), std::this_thread::get_id()});
            });
    }
    for (int i = 0; i < 2; ++i) {
        // get waits without a limit; the handler's own 20 s wait keeps each job from blocking
        // longer than that.
        auto [reply, thread] = replies[static_cast<std::size_t>(i)]->get_future().get();
        EXPECT_EQ(std::get<Value>(reply), Value("/out" + std::to_string(i) + ".jpg"));
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(jobThreads.begin(), jobThreads.end(), thread), jobThreads.end())
            << "answered from the job's worker";
    }
    EXPECT_TRUE(bothRan);
    std::lock_guard lock(mutex);
    ASSERT_EQ(jobThreads.size(), 2u);
    // The two jobs ran on different workers.
    EXPECT_NE(jobThreads[0], jobThreads[1]);
}

} // namespace
