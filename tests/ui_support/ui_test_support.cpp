/*
 * Implements the view-test helpers. UiHarness starts the app loop, records errors that escape on
 * it, and blocks the test thread while work runs there. StatusFeed pushes running states through a
 * Broadcast into a real ApiServerStatusProvider and pumps Qt events until they arrive. Gate lets a
 * coroutine on the loop poll until the test opens it. The image helpers read QR codes with zbar
 * and find the darkest pixel of a region.
 */
#include "ui_support/ui_test_support.h"

#include "core/errors/errors.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <zbar.h>

#include <cstring>
#include <future>

namespace orvane::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // qWaitFor takes whole milliseconds as an int, so the default of 5 seconds becomes 5000.
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

UiHarness::UiHarness() {
    // The handler is called from the loop while the test reads the list, so both sides take the
    // mutex.
    loop.setUnhandledErrorHandler([this](std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        unhandledErrors_.push_back(core::describeError(error));
    });
    loop.start();
}

UiHarness::~UiHarness() {
    // Services are released on the loop that owns them, then the loop ends; queued deliveries to
    // the main thread are then dropped with the events of the test.
    onLoop([this] { registry.reset(); });
    loop.stop();
    QCoreApplication::processEvents();
}

ui::UiContext UiHarness::context(api::ApiServerStatusProvider& statusProvider) {
    ui::UiContext context;
    context.appLoop = loop.asioExecutor();
    context.registry = registry.get();
    context.mainThread = &mainThread;
    // The returned context refers to `statusProvider`, so the provider must outlive every use of
    // the context.
    context.apiServerStatusProvider = [&statusProvider]() -> api::ApiServerStatusProvider& {
        return statusProvider;
    };
    return context;
}

void UiHarness::onLoop(std::function<void()> work) {
    std::promise<void> done;
    // The lambda refers to locals of this frame; get() below blocks until the work has set the
    // promise, and an exception thrown by `work` is rethrown there on the caller's thread.
    boost::asio::post(loop.context(), [&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

std::vector<std::string> UiHarness::unhandledErrors() {
    std::lock_guard lock(mutex_);
    return unhandledErrors_;
}

StatusFeed::StatusFeed(UiHarness& harness) {
    provider_ = std::make_unique<api::ApiServerStatusProvider>(
        harness.loop.asioExecutor(), harness.mainThread,
        [broadcast = broadcast_, subscribed = subscribed_](core::Listener<bool> listener,
                                                           core::IExecutor& deliverOn) {
            auto subscription = broadcast->listen(std::move(listener), deliverOn);
            subscribed->store(true);
            return subscription;
        });
    // The subscription is made on the loop; wait for it so that no value sent next is missed.
    waitUntil([this] { return subscribed_->load(); });
}

void StatusFeed::send(bool running) {
    broadcast_->emit(running);
    // Pumps Qt events so deliveries queued on the main-thread executor can reach the provider.
    waitUntil([&] { return provider_->value() == running; });
}

boost::asio::awaitable<void> Gate::pass() {
    // Counted before waiting, so the test can see a step has reached the gate while it is still
    // shut.
    entered_.fetch_add(1);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Polls every 5 ms; each wait yields so other work on the loop keeps running.
    while (!open_.load()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        failure = failure_;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The failure is stored before `open_` is set, so a pass that sees the gate open also reads its
// failure.
void Gate::open(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    open_.store(true);
}

void Gate::close() {
    {
        std::lock_guard lock(mutex_);
        failure_ = nullptr;
    }
    open_.store(false);
    entered_.store(0);
}

std::vector<std::string> decodeQrCodes(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // Rows are copied one at a time because QImage pads each scan line to 4 bytes; a 30-pixel-wide
    // image has 32-byte lines, while zbar needs exactly width × height bytes.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(gray.width()) * gray.height());
    for (int y = 0; y < gray.height(); ++y) {
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * gray.width(), gray.constScanLine(y),
                    static_cast<std::size_t>(gray.width()));
    }
    zbar::ImageScanner scanner;
    // All symbol types are disabled first, then QR codes alone are enabled.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Y800 is 8-bit grey, matching Format_Grayscale8.
    zbar::Image zimage(gray.width(), gray.height(), "Y800", pixels.data(), pixels.size());
    scanner.scan(zimage);
    std::vector<std::string> texts;
    for (auto symbol = zimage.symbol_begin(); symbol != zimage.symbol_end(); ++symbol) {
        texts.push_back(symbol->get_data());
    }
    // Clears the image's pointer to `pixels` before the vector is destroyed.
    zimage.set_data(nullptr, 0);
    return texts;
}

QColor darkestPixel(const QImage& image, const QRect& area) {
    // Only strictly darker pixels replace the current one, so ties keep the first found in row
    // order.
    QColor darkest(Qt::white);
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qGray(pixel) < qGray(darkest.rgb())) {
                darkest = QColor::fromRgb(pixel);
            }
        }
    }
    return darkest;
}

} // namespace orvane::test
