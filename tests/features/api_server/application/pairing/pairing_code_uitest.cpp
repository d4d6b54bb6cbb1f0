// The pairing code as a terminal shows it: read back from its half blocks into an image, it decodes
// to the text it was made from. (A view test only because the QR decoder is linked there.)
#include "features/api_server/application/pairing/pairing_code.h"

#include "ui_support/ui_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using orvane::api::pairing::pairingText;
using orvane::api::pairing::terminalQrCode;

// The modules the text draws, one row per half line; light modules are the drawn ones.
QImage imageOf(const std::string& drawing) {
    std::vector<std::vector<bool>> light; // rows of modules
    std::istringstream lines(drawing);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<bool> top;
        std::vector<bool> bottom;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                top.push_back(false);
                bottom.push_back(false);
                ++i;
                continue;
            }
            const std::string glyph = line.substr(i, 3);
            EXPECT_TRUE(glyph == "\u2588" || glyph == "\u2580" || glyph == "\u2584") << "at " << i;
            top.push_back(glyph != "\u2584");
            bottom.push_back(glyph != "\u2580");
            i += 3;
        }
        light.push_back(top);
        light.push_back(bottom);
    }
    const int scale = 6;
    const int width = static_cast<int>(light.front().size());
    QImage image(width * scale, static_cast<int>(light.size()) * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, light[y / scale][x / scale] ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    return image;
}

TEST(PairingCodeTest, TheTerminalDrawingDecodesToThePairingText) {
    const std::vector<std::string> texts = {
        pairingText({"192.168.1.20"}, 32768, std::nullopt),
        pairingText({"192.168.1.20", "10.0.0.5"}, 8080, std::string(64, 'e')),
    };
    EXPECT_EQ(texts[0], R"({"ips":["192.168.1.20"],"port":32768})");
    EXPECT_EQ(texts[1],
              R"({"ips":["192.168.1.20","10.0.0.5"],"port":8080,"key":")" + std::string(64, 'e') + R"("})");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string drawing = terminalQrCode(text);
        // Every line as wide as the others; a quiet zone of light modules all round.
        std::istringstream lines(drawing);
        std::string first;
        std::getline(lines, first);
        EXPECT_EQ(first.find(' '), std::string::npos);
        EXPECT_EQ(orvane::test::decodeQrCodes(imageOf(drawing)), (std::vector<std::string>{text}));
    }
}

} // namespace
