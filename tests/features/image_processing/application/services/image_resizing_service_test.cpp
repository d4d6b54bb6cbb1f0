#include "features/image_processing/application/services/image_resizing_service.h"

#include "core/errors/errors.h"
#include "support/async_test_support.h"
#include "support/features/image_processing/domain/fake_image_resizer_repository.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

using orvane::image_processing::ImageResizingService;
using orvane::test::FakeImageResizerRepository;
using orvane::test::ResizerCall;

namespace {

class ImageResizingServiceTest : public ::testing::Test {
protected:
    void run(std::optional<std::string_view> bytes = std::nullopt) {
        orvane::test::runAwaitable(io, service.resizeAndRotateToFile("/p/thumb/a_thumb.jpg", 75, bytes,
                                                                     "/p/medias/a.jpg", 400, 300));
    }

    boost::asio::io_context io;
    std::shared_ptr<std::vector<ResizerCall>> journal = std::make_shared<std::vector<ResizerCall>>();
    FakeImageResizerRepository native{"native", journal};
    FakeImageResizerRepository software{"software", journal};
    ImageResizingService service{native, software};
};

TEST_F(ImageResizingServiceTest, NativeSuccessIsEnough) {
    run();
    ASSERT_EQ(journal->size(), 1u);
    EXPECT_EQ(journal->at(0).resizer, "native");
}

TEST_F(ImageResizingServiceTest, FallsBackToThePortableResizerWithTheSameArguments) {
    native.answer = false;
    software.answer = false; // not looked at
    const std::string content = "image bytes";
    run(std::string_view(content));
    ASSERT_EQ(journal->size(), 2u);
    for (const auto& call : *journal) {
        EXPECT_EQ(call.outputPath, "/p/thumb/a_thumb.jpg");
        EXPECT_EQ(call.jpegQuality, 75);
        ASSERT_TRUE(call.bytes.has_value());
        EXPECT_EQ(call.bytes->data(), content.data());
        EXPECT_EQ(call.sourcePath, "/p/medias/a.jpg");
        EXPECT_EQ(call.maxHeight, 400);
        EXPECT_EQ(call.maxWidth, 300);
    }
    EXPECT_EQ(journal->at(0).resizer, "native");
    EXPECT_EQ(journal->at(1).resizer, "software");
}

TEST_F(ImageResizingServiceTest, AnErrorOfTheNativeResizerReachesTheCaller) {
    native.failWith = std::make_exception_ptr(std::runtime_error("cannot create folder"));
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(journal->size(), 1u);
}

TEST(ImageResizingServiceAbsentNativeTest, WithoutNativePlugInThePortableResizerWorks) {
    boost::asio::io_context io;
    auto journal = std::make_shared<std::vector<ResizerCall>>();
    orvane::test::FakeImageResizerRepository absent = orvane::test::FakeImageResizerRepository::absent();
    FakeImageResizerRepository software{"software", journal};
    ImageResizingService service{absent, software};
    orvane::test::runAwaitable(
        io, service.resizeAndRotateToFile("/o.jpg", 90, std::nullopt, "/s.jpg", 1920, 1920));
    ASSERT_EQ(journal->size(), 1u);
    EXPECT_EQ(journal->at(0).resizer, "software");
}

} // namespace
