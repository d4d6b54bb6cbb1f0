// The server status card: its states, starting and stopping with their notices, the local address
// list, the pairing text and the pairing dialog with its QR code.
#include "features/api_server/presentation/api_server_status_card.h"

#include "core/errors/errors.h"
#include "core/services/auto_start_web_service_state_service.h"
#include "core/services/version_service.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/api_server/presentation/qr_code_dialog.h"
#include "features/api_server/presentation/qr_code_view.h"
#include "support/async_test_support.h"
#include "support/features/api_server/domain/repositories/fake_media_repository.h"
#include "support/features/api_server/domain/repositories/fake_patient_repository.h"
#include "support/features/api_server/domain/repositories/fake_user_stats_repository.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "ui/widgets/app_dialog.h"
#include "ui/widgets/circular_progress.h"
#include "ui/widgets/snack_bar.h"
#include "ui_support/ui_test_support.h"

#include <QApplication>
#include <QTcpServer>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

namespace orvane::api {
namespace {

using test::waitUntil;
using ui::AppIcons;
using ui::SnackBar;
using namespace std::chrono_literals;

// The exact French notice expected when a start fails with EADDRINUSE. The fake failures and the
// real server test both compare against it.
const std::string kPortTakenText =
    "Impossible de démarrer le serveur : le port 32768 est déjà utilisé par un autre programme.";

// Checks that `drawn` (a grab of `view`) holds the code in whole, even modules: the dark pixels fill a
// square of exactly the modules' width, every dark run of a row starts and ends on a module edge, and
// the white around the code is at least the quiet zone.
void expectEvenModules(const QImage& drawn, const QrCodeView& view) {
    const int module = view.modulePixels();
    const int codeSide = view.moduleCount() * module;
    // ink grows into the bounding box of every dark pixel (gray below 128) as 1×1 rects are united
    // into it.
    QRect ink;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (qGray(drawn.pixel(x, y)) < 128) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    // The box must match the code side exactly; for example, 21 modules at 2 pixels each must give
    // 42 by 42.
    ASSERT_EQ(ink.size(), QSize(codeSide, codeSide));
    EXPECT_GE(ink.left(), QrCodeView::kQuietModules * module);
    EXPECT_GE(ink.top(), QrCodeView::kQuietModules * module);
    // right() and bottom() are inclusive, hence the extra 1 when measuring the margin to the far
    // edges.
    EXPECT_GE(drawn.width() - 1 - ink.right(), QrCodeView::kQuietModules * module);
    EXPECT_GE(drawn.height() - 1 - ink.bottom(), QrCodeView::kQuietModules * module);
    int unevenEdges = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        // x starts at the left edge, where pixel x - 1 lies in the quiet zone, and runs one pixel
        // past the right edge, so the start and end of every run are compared.
        for (int x = ink.left(); x <= ink.right() + 1; ++x) {
            const bool dark = qGray(drawn.pixel(x, y)) < 128;
            const bool darkBefore = qGray(drawn.pixel(x - 1, y)) < 128;
            // A switch between dark and light counts as uneven unless it falls on a multiple of
            // the module size from the code's left edge; with 4-pixel modules, an edge at offset 6
            // counts.
            if (dark != darkBefore && (x - ink.left()) % module != 0) {
                ++unevenEdges;
            }
        }
    }
    EXPECT_EQ(unevenEdges, 0);
}

// The card is wired to lambdas instead of a server. Starts and stops are counted and held at gates
// until a test opens them, so the "under way" states can be inspected.
class ApiServerStatusCardTest : public ::testing::Test {
protected:
    // The destructor body runs before any member is destroyed, so both gates open while the window
    // and the card still exist.
    ~ApiServerStatusCardTest() override {
        // Let a held start or stop finish before the card goes.
        startGate_.open();
        stopGate_.open();
    }

    // Each callback reads the fixture's fields when the card calls it, except the pairing key,
    // which is copied when services() runs, at each makeCard.
    ApiServerStatusCard::Services services() {
        ApiServerStatusCard::Services s;
        s.startServer = [this]() -> boost::asio::awaitable<void> {
            // The count goes up before the gate is reached, so a held step is already counted.
            starts_.fetch_add(1);
            co_await startGate_.pass();
        };
        s.stopServer = [this]() -> boost::asio::awaitable<void> {
            stops_.fetch_add(1);
            co_await stopGate_.pass();
        };
        // The card is subscribed first, then the current value is posted on the card's executor,
        // so the card learns the present state even if nothing is ever emitted.
        s.watchAutoStarting = [this](std::function<void(bool)> onChange, core::IExecutor& deliverOn) {
            auto subscription =
                autoStarting_->listen({[onChange](const bool& v) { onChange(v); }, {}, {}}, deliverOn);
            deliverOn.post([onChange, value = autoStartingValue_.load()] { onChange(value); });
            return subscription;
        };
        s.listInterfaceAddresses = [this] {
            // With interfacesFail_ set, the listing throws a StateError, whatever interfaces_
            // holds.
            if (interfacesFail_) {
                throw core::StateError("no interface list");
            }
            return interfaces_;
        };
        // Left unset, the card gets no pairing key source at all. Set to an empty inner optional,
        // the source exists but answers no key.
        if (pairingKey_) {
            s.pairingKey = [key = *pairingKey_]() -> boost::asio::awaitable<std::optional<std::string>> {
                co_return key;
            };
        }
        return s;
    }

    // Each call builds a new window, and resetting window_ deletes the previous window along with
    // the card the layout placed in it. The spy is made before show(), so a signal sent during
    // show() is counted even if wait() then times out; that is why count() is checked as well.
    void makeCard() {
        window_ = std::make_unique<QWidget>();
        window_->resize(640, 360);
        auto* layout = new QVBoxLayout(window_.get());
        card_ = new ApiServerStatusCard(harness_.context(status_.provider()), status_.provider(), services());
        layout->addWidget(card_);
        layout->addStretch();
        QSignalSpy loaded(card_, &ApiServerStatusCard::localIpsLoaded);
        window_->show();
        ASSERT_TRUE(loaded.wait(5000) || loaded.count() > 0);
    }

    // The value is stored for later subscribers and emitted to current ones. The wait then lasts
    // until the cloudSync icon appears exactly when auto-starting is on.
    void setAutoStarting(bool value) {
        autoStartingValue_ = value;
        autoStarting_->emit(value);
        ASSERT_TRUE(
            waitUntil([&] { return (card_->statusIconKind() == AppIcons::Kind::cloudSync) == value; }));
    }

    // Presses the start/stop button and waits until the step is under way.
    void pressToggleAndHold() {
        card_->toggleButton()->click();
        // The click sets isToggling at once; the wait that follows lasts until a service lambda
        // sits at its gate.
        ASSERT_TRUE(card_->isToggling());
        ASSERT_TRUE(waitUntil([&] { return startGate_.entered() + stopGate_.entered() > 0; }));
    }

    // isVisibleTo(card_) judges visibility within the card, so a hidden parent outside it does not
    // change the answer.
    bool shown(QWidget* w) const { return w->isVisibleTo(card_); }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    test::Gate startGate_;
    test::Gate stopGate_;
    std::atomic<int> starts_{0};
    std::atomic<int> stops_{0};
    std::shared_ptr<core::Broadcast<bool>> autoStarting_ = std::make_shared<core::Broadcast<bool>>();
    std::atomic<bool> autoStartingValue_{false};
    std::vector<std::vector<QHostAddress>> interfaces_;
    bool interfacesFail_ = false;
    // Set: the card is given a pairing key source answering this.
    std::optional<std::optional<std::string>> pairingKey_;
    std::unique_ptr<QWidget> window_;
    ApiServerStatusCard* card_ = nullptr;
};

// One row of the card's state table: the three inputs (auto-starting, running, toggling) followed
// by what the card must show.
struct StateCase {
    const char* name;
    bool autoStarting;
    bool running;
    bool toggling;
    AppIcons::Kind icon;
    const char* text;
    bool qrShown;
    bool qrEnabled;
    bool toggleShown;
    bool toggleEnabled;
    const char* toggleTip;
};

class ApiServerStatusCardStateTest : public ApiServerStatusCardTest,
                                     public ::testing::WithParamInterface<StateCase> {};

TEST_P(ApiServerStatusCardStateTest, ShowsTheStateTableRow) {
    const StateCase& c = GetParam();
    makeCard();
    // The status is sent first, then a toggle is started and held, then auto-start is switched on,
    // so each row combines all three inputs.
    status_.send(c.running);
    if (c.toggling) {
        pressToggleAndHold();
    }
    if (c.autoStarting) {
        setAutoStarting(true);
    }

    EXPECT_EQ(card_->statusIconKind(), c.icon);
    EXPECT_EQ(card_->stateText(), QString::fromUtf8(c.text));
    EXPECT_EQ(shown(card_->qrButton()), c.qrShown);
    if (c.qrShown) {
        EXPECT_EQ(card_->qrButton()->isEnabled(), c.qrEnabled);
        EXPECT_EQ(card_->qrButton()->toolTip(), "Afficher le QR code");
    }
    EXPECT_EQ(shown(card_->toggleButton()), c.toggleShown);
    // The progress indicator takes the toggle button's place: exactly one of the two is shown.
    EXPECT_EQ(shown(card_->progressIndicator()), !c.toggleShown);
    if (c.toggleShown) {
        EXPECT_EQ(card_->toggleButton()->isEnabled(), c.toggleEnabled);
        EXPECT_EQ(card_->toggleButton()->toolTip(), QString::fromUtf8(c.toggleTip));
    } else {
        EXPECT_EQ(card_->progressIndicator()->size(), QSize(24, 24));
    }

    // A disabled or absent button does nothing when pressed.
    const int asked = starts_ + stops_;
    // For rows without an enabled, visible button, a click must not reach the start or stop
    // callbacks.
    if (!(c.toggleShown && c.toggleEnabled)) {
        card_->toggleButton()->click();
        EXPECT_EQ(starts_ + stops_, asked);
    }
}

// Auto-starting overrides every other input: cloudSync icon, "Démarrage en cours..." and no toggle
// button. The QR button shows only while running and is enabled only when nothing else is under
// way. A held toggle disables the button, and its tooltip follows the running state alone. Each
// instance is named after its row.
INSTANTIATE_TEST_SUITE_P(
    States, ApiServerStatusCardStateTest,
    ::testing::Values(StateCase{"AutoStartingStopped", true, false, false, AppIcons::Kind::cloudSync,
                                "Démarrage en cours...", false, false, false, false, ""},
                      StateCase{"AutoStartingWhileToggling", true, false, true, AppIcons::Kind::cloudSync,
                                "Démarrage en cours...", false, false, false, false, ""},
                      StateCase{"AutoStartingRunning", true, true, false, AppIcons::Kind::cloudSync,
                                "Démarrage en cours...", true, false, false, false, ""},
                      StateCase{"Running", false, true, false, AppIcons::Kind::cloudDone, "Serveur démarré",
                                true, true, true, true, "Arrêter"},
                      StateCase{"RunningWhileStopping", false, true, true, AppIcons::Kind::cloudDone,
                                "Serveur démarré", true, false, true, false, "Arrêter"},
                      StateCase{"Stopped", false, false, false, AppIcons::Kind::cloudOff, "Serveur arrêté",
                                false, false, true, true, "Démarrer"},
                      StateCase{"StoppedWhileStarting", false, false, true, AppIcons::Kind::cloudOff,
                                "Serveur arrêté", false, false, true, false, "Démarrer"}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// With no status yet the provider holds no value; the card reads it as stopped, so a press asks
// for a start.
TEST_F(ApiServerStatusCardTest, BeforeAnyStatusItReadsStoppedAndPlayAsksForAStart) {
    makeCard();
    EXPECT_FALSE(status_.provider().value().has_value());
    EXPECT_EQ(card_->stateText(), "Serveur arrêté");
    EXPECT_EQ(card_->toggleButton()->toolTip(), "Démarrer");
    ASSERT_TRUE(card_->toggleButton()->isEnabled());

    // The spy is made before the click so toggleFinished cannot be missed.
    QSignalSpy finished(card_, &ApiServerStatusCard::toggleFinished);
    card_->toggleButton()->click();
    startGate_.open();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(stops_, 0);
    // A successful start shows no notice.
    EXPECT_EQ(SnackBar::current(card_), nullptr);
}

TEST_F(ApiServerStatusCardTest, StopIsAskedWhenRunningAndTheCardFollowsTheServer) {
    makeCard();
    status_.send(true);
    QSignalSpy finished(card_, &ApiServerStatusCard::toggleFinished);
    card_->toggleButton()->click();
    // The card never sets the state itself: it still reads "started" until the server says otherwise.
    stopGate_.open();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(starts_, 0);
    EXPECT_EQ(card_->stateText(), "Serveur démarré");
    status_.send(false);
    EXPECT_EQ(card_->stateText(), "Serveur arrêté");
    EXPECT_TRUE(card_->toggleButton()->isEnabled());
}

TEST_F(ApiServerStatusCardTest, FailedStartShowsTheErrorNoticeForFiveSecondsAndPlayComesBack) {
    // As Asio raises them: what() names the failed call and where in the library it failed.
    static constexpr boost::source_location where = BOOST_CURRENT_LOCATION;
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string shown;
    };
    // Boost and standard system errors with EADDRINUSE give the same French text. Other system
    // errors show only the platform's message, with no call name and no source location.
    const Case cases[] = {
        {"port taken (Asio)",
         std::make_exception_ptr(boost::system::system_error(
             boost::system::error_code(EADDRINUSE, boost::system::system_category(), &where), "bind")),
         kPortTakenText},
        {"port taken (standard library)",
         std::make_exception_ptr(std::system_error(EADDRINUSE, std::system_category(), "bind")),
         kPortTakenText},
        // Any other failure of the system: the platform's description, and nothing more.
        {"access refused",
         std::make_exception_ptr(boost::system::system_error(
             boost::system::error_code(EACCES, boost::system::system_category(), &where), "bind")),
         std::system_category().message(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new card, replacing the previous window.
        makeCard();
        status_.send(false);
        QSignalSpy finished(card_, &ApiServerStatusCard::toggleFinished);
        pressToggleAndHold();
        // Opening with an exception makes the held start raise that exception.
        startGate_.open(c.failure);
        ASSERT_TRUE(finished.wait(5000));

        SnackBar* notice = SnackBar::current(card_);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text().toStdString(), c.shown);
        EXPECT_EQ(notice->kind(), SnackBar::Kind::error);
        EXPECT_EQ(notice->duration(), 5s);
        EXPECT_EQ(card_->stateText(), "Serveur arrêté");
        EXPECT_FALSE(card_->isToggling());
        EXPECT_TRUE(card_->toggleButton()->isEnabled());
        EXPECT_EQ(card_->toggleButton()->toolTip(), "Démarrer");
        // The gate is closed again so the next case's start is held as well.
        startGate_.close();
    }
}

TEST_F(ApiServerStatusCardTest, StateErrorShowsItsMessageAlone) {
    makeCard();
    QSignalSpy finished(card_, &ApiServerStatusCard::toggleFinished);
    pressToggleAndHold();
    // A StateError's message is shown unchanged, with nothing added.
    startGate_.open(std::make_exception_ptr(core::StateError("Source folder not configured")));
    ASSERT_TRUE(finished.wait(5000));
    SnackBar* notice = SnackBar::current(card_);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Source folder not configured");
    EXPECT_EQ(notice->kind(), SnackBar::Kind::error);
}

// Started and stopped from the keyboard: the button is disabled while the server answers, yet the
// focus comes back to it each time.
TEST_F(ApiServerStatusCardTest, StartAndStopFromTheKeyboardKeepTheFocusOnTheButton) {
    makeCard();
    status_.send(false);
    // The window has to be active for focusWidget() to report the focus.
    QApplication::setActiveWindow(window_.get());
    struct Step {
        test::Gate* gate;
        bool runningAfter;
    };
    for (const Step& step : {Step{&startGate_, true}, Step{&stopGate_, false}}) {
        SCOPED_TRACE(step.runningAfter);
        card_->toggleButton()->setFocus(Qt::TabFocusReason);
        // While the step runs, the disabled button cannot keep the focus; the card takes it, and
        // it goes back to the button once the step ends.
        QTest::keyClick(card_->toggleButton(), Qt::Key_Space);
        ASSERT_TRUE(card_->isToggling());
        EXPECT_EQ(QApplication::focusWidget(), card_);
        step.gate->open();
        status_.send(step.runningAfter);
        ASSERT_TRUE(waitUntil([&] { return !card_->isToggling(); }));
        EXPECT_EQ(QApplication::focusWidget(), card_->toggleButton());
    }
}

TEST_F(ApiServerStatusCardTest, ACardClosedDuringAStartShowsNothing) {
    makeCard();
    pressToggleAndHold();
    QPointer<QWidget> window = window_.get();
    // Destroying the window deletes the card while its start is still held at the gate.
    window_.reset();
    startGate_.open(std::make_exception_ptr(core::StateError("late")));
    // An empty task on the app loop runs after the failed start's work already queued there.
    harness_.onLoop([] {});
    QTest::qWait(50); // time for the late answer to reach the closed card, which must do nothing
    EXPECT_TRUE(harness_.unhandledErrors().empty());
}

TEST_F(ApiServerStatusCardTest, AFailedAddressListIsLoggedAndOffersNoAddress) {
    auto logs = std::make_shared<test::FakeLogRepository>();
    // The log repository is registered on the app loop before the card is made, so the card's
    // warning reaches it.
    harness_.onLoop([&] { harness_.registry->registerSingleton<log::ILogRepository>(logs); });
    // These addresses are never seen, since the listing throws first.
    interfaces_ = {{QHostAddress("192.168.1.20")}};
    interfacesFail_ = true;
    makeCard();
    // The record is looked up by this message, and its text must also include the exception's
    // message.
    const auto* record = logs->find("ApiServerStatusCard: Could not list the network addresses: ");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->level, "warning");
    EXPECT_NE(record->message.find("no interface list"), std::string::npos) << record->message;
    EXPECT_TRUE(harness_.unhandledErrors().empty());
}

TEST(ApiServerStatusCardIpTest, ValidServerIpFollowsTheRanges) {
    // Accepted: the 10, 172.16 to 172.31, 192.168 and 100 prefixes. Rejected: link-local,
    // loopback, other public prefixes and malformed strings.
    for (const char* accepted : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.10", "100.64.0.1",
                                 "100.200.1.1", "10.0.y.z"}) {
        EXPECT_TRUE(ApiServerStatusCard::_isValidServerIp(accepted)) << accepted;
    }
    for (const char* rejected :
         {"169.254.1.1", "172.15.0.1", "172.32.0.1", "192.169.0.1", "11.0.0.1", "127.0.0.1", "1.2.3",
          "1.2.3.4.5", "a.b.c.d", "10..1.1", "10.x.1.1", "", "169.10.0.1"}) {
        EXPECT_FALSE(ApiServerStatusCard::_isValidServerIp(rejected)) << rejected;
    }
}

TEST(ApiServerStatusCardIpTest, UsableAddressesKeepOrderAndRepeatsAndSkipOthers) {
    const std::vector<std::vector<QHostAddress>> interfaces = {
        {QHostAddress("192.168.1.20"), QHostAddress("2001:db8::5"), QHostAddress("fe80::1")},
        {QHostAddress("127.0.0.1")},
        {QHostAddress("169.254.3.4"), QHostAddress("10.0.0.5"), QHostAddress("8.8.8.8")},
        {},
        {QHostAddress("192.168.1.20")},
    };
    // The per-interface lists are flattened in order, and only addresses that pass the IPv4 rule
    // are kept, repeats included; IPv6, loopback, link-local and public addresses drop out.
    EXPECT_EQ(ApiServerStatusCard::usableAddresses(interfaces),
              (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "192.168.1.20"}));
    EXPECT_TRUE(
        ApiServerStatusCard::usableAddresses({{QHostAddress("::1"), QHostAddress("fe80::2")}}).empty());
}

TEST(ApiServerStatusCardIpTest, SystemListingLeavesOutLoopbackAndLinkLocal) {
    // The listing reads the machine's real interfaces, so only the filtering can be checked, and
    // an empty result passes.
    for (const auto& addresses : ApiServerStatusCard::systemInterfaceAddresses()) {
        for (const QHostAddress& address : addresses) {
            EXPECT_FALSE(address.isLoopback()) << address.toString().toStdString();
            EXPECT_FALSE(address.isLinkLocal()) << address.toString().toStdString();
        }
    }
}

TEST(ApiServerStatusCardPairingTest, PairingTextIsCompactWithIpsThenPort) {
    // The output is compact JSON: ips, then port; a key is appended last only when one is given,
    // and leaving the argument out means no key.
    EXPECT_EQ(ApiServerStatusCard::pairingText({"192.168.1.20", "10.0.0.5"}),
              R"({"ips":["192.168.1.20","10.0.0.5"],"port":32768})");
    EXPECT_EQ(ApiServerStatusCard::pairingText({"192.168.1.20"}, std::nullopt),
              R"({"ips":["192.168.1.20"],"port":32768})");
    EXPECT_EQ(ApiServerStatusCard::pairingText({"192.168.1.20"}, "0a1b"),
              R"({"ips":["192.168.1.20"],"port":32768,"key":"0a1b"})");
}

TEST_F(ApiServerStatusCardTest, PairingCodeCarriesTheKeyOnlyWhileAccessIsRestricted) {
    // A 64-character key. At 4 pixels a module, 41 modules take 164 of the 196 pixels, leaving a
    // 16-pixel margin on each side.
    const std::string key(64, 'c');
    struct Case {
        std::optional<std::string> key;
        std::string decoded;
        int minModulePixels;
        int side;
        // Whether a camera at half the distance's resolution must still read it.
        bool readsAtHalfSize;
    };
    // The key makes the code dense (41 modules): it is drawn larger, at 4 pixels a module.
    const Case cases[] = {
        {std::nullopt, R"({"ips":["192.168.1.20"],"port":32768})", 2, 100, false},
        {key, R"({"ips":["192.168.1.20"],"port":32768,"key":")" + key + R"("})", 4, 196, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoded);
        // The card is rebuilt for each case because the pairing key is copied when the card is
        // made.
        interfaces_ = {{QHostAddress("192.168.1.20")}};
        pairingKey_ = c.key;
        makeCard();
        status_.send(true);
        card_->qrButton()->click();
        QPointer<QrCodeDialog> dialog;
        // The dialog is waited for rather than looked up at once, and a QPointer is used so that
        // its deletion can be seen later.
        ASSERT_TRUE(waitUntil([&] {
            dialog = window_->findChild<QrCodeDialog*>();
            return !dialog.isNull();
        }));
        QrCodeView* qr = dialog->qrCode();
        // All of it fits the smallest window (the test's is 640 by 360): nothing of the panel is cut.
        ASSERT_EQ(window_->size(), QSize(640, 360));
        // This wait only gives the layout time to settle; the checks that follow decide the
        // result.
        waitUntil([&] {
            return dialog->panel()->sizeHint().height() <= dialog->panel()->height() &&
                   dialog->panel()->sizeHint().width() <= dialog->panel()->width();
        });
        EXPECT_LE(dialog->panel()->sizeHint().height(), dialog->panel()->height());
        EXPECT_LE(dialog->panel()->sizeHint().width(), dialog->panel()->width());
        EXPECT_GE(qr->modulePixels(), c.minModulePixels);
        EXPECT_EQ(qr->size(), QSize(c.side, c.side));
        const QImage drawn = qr->grab().toImage();
        expectEvenModules(drawn, *qr);
        // A 4-times nearest-neighbour scale keeps module edges sharp for the decoder. The code is
        // also decoded at its drawn size, and at half size with smoothing only for the dense code.
        const QImage large = drawn.scaled(drawn.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation);
        EXPECT_EQ(test::decodeQrCodes(large), (std::vector<std::string>{c.decoded}));
        EXPECT_EQ(test::decodeQrCodes(drawn), (std::vector<std::string>{c.decoded}));
        if (c.readsAtHalfSize) {
            const QImage half = drawn.scaled(drawn.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            EXPECT_EQ(test::decodeQrCodes(half), (std::vector<std::string>{c.decoded}));
        }
        // The dialog is closed and its deletion awaited before the next case builds a new card.
        dialog->findChild<QPushButton*>("closeButton")->click();
        ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    }
}

TEST_F(ApiServerStatusCardTest, QrButtonWithoutAddressesShowsANoticeAndNoDialog) {
    // Only loopback and link-local addresses are listed, so the card keeps no address at all.
    interfaces_ = {{QHostAddress("127.0.0.1"), QHostAddress("fe80::1")}};
    makeCard();
    status_.send(true);
    EXPECT_TRUE(card_->localIps().empty());
    card_->qrButton()->click();
    SnackBar* notice = SnackBar::current(card_);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Aucune adresse IP disponible");
    // A missing address gets a normal notice lasting 4 seconds, while failures get error notices
    // lasting 5.
    EXPECT_EQ(notice->kind(), SnackBar::Kind::normal);
    EXPECT_EQ(notice->duration(), 4s);
    EXPECT_EQ(window_->findChild<QrCodeDialog*>(), nullptr);
}

TEST_F(ApiServerStatusCardTest, PairingDialogShowsTheAddressesAndAQrCodeThatReadsBack) {
    // The IPv6 address drops out and the repeated address stays; the dialog lists one address per
    // line.
    interfaces_ = {{QHostAddress("192.168.1.20"), QHostAddress("2001:db8::5")},
                   {QHostAddress("10.0.0.5")},
                   {QHostAddress("192.168.1.20")}};
    makeCard();
    status_.send(true);
    ASSERT_EQ(card_->localIps(), (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "192.168.1.20"}));
    card_->qrButton()->click();

    auto* dialog = window_->findChild<QrCodeDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_EQ(dialog->title(), "Adresses du serveur");
    EXPECT_EQ(dialog->addresses()->text(), "192.168.1.20\n10.0.0.5\n192.168.1.20");
    EXPECT_TRUE(dialog->addresses()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(dialog->findChild<QWidget*>("qrCodeDialogContent")->width(), 400);
    EXPECT_EQ(dialog->findChild<QWidget*>("addressScroll")->height(), 100);
    ASSERT_NE(dialog->findChild<QPushButton*>("closeButton"), nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>("closeButton")->text(), "Fermer");

    QrCodeView* qr = dialog->qrCode();
    EXPECT_EQ(qr->size(), QSize(100, 100));
    const QImage drawn = qr->grab().toImage();
    // White margin of at least 10 all round, the code's corner module black within it.
    const int origin = (100 - qr->moduleCount() * qr->modulePixels()) / 2;
    EXPECT_GE(origin, 10);
    // The pixel just outside the code's corner is white, and the corner module inside it is black.
    EXPECT_EQ(drawn.pixelColor(origin - 1, origin - 1), QColor(Qt::white));
    EXPECT_EQ(drawn.pixelColor(origin, origin), QColor(Qt::black));
    expectEvenModules(drawn, *qr);
    const QImage large = drawn.scaled(drawn.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation);
    EXPECT_EQ(
        test::decodeQrCodes(large),
        (std::vector<std::string>{R"({"ips":["192.168.1.20","10.0.0.5","192.168.1.20"],"port":32768})"}));

    // A click outside the panel closes it.
    QPointer<QrCodeDialog> watched = dialog;
    // Point (3, 3) of the dialog lies on its backdrop, outside the panel.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));

    card_->qrButton()->click();
    watched = window_->findChild<QrCodeDialog*>();
    ASSERT_FALSE(watched.isNull());
    // A click on the panel does not.
    QTest::mouseClick(watched->panel(), Qt::LeftButton, {}, QPoint(30, 10));
    QTest::qWait(20); // time for a close that must not come
    ASSERT_FALSE(watched.isNull());
    watched->findChild<QPushButton*>("closeButton")->click();
    ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));
}

// The card as the program makes it: the registry's real ApiServerService, its status stream and the
// automatic-start state.
class ApiServerStatusCardWithServerTest : public ::testing::Test {
protected:
    // Listening on port 0 lets the system pick a free port. The real server is then given that
    // same port, so its bind fails with EADDRINUSE until blocker_ closes.
    void SetUp() override {
        // The server's port is held by another socket on all interfaces, as another program would.
        ASSERT_TRUE(blocker_.listen(QHostAddress::AnyIPv4, 0));
        port_ = blocker_.serverPort();
        // Registration happens on the app loop; the real ApiServerService runs on fake
        // repositories.
        harness_.onLoop([this] {
            auto& registry = *harness_.registry;
            registry.registerSingleton<log::ILogRepository>(log_);
            registry.registerSingleton<core::AutoStartWebServiceStateService>(autoStart_);
            api::ApiServerConfig config;
            config.appLoop = harness_.loop.asioExecutor();
            config.port = port_;
            registry.registerSingleton<ApiServerService>(
                std::make_shared<ApiServerService>(*log_, patients_, media_, stats_, version_, config));
        });
        provider_ = std::make_unique<ApiServerStatusProvider>(
            harness_.loop.asioExecutor(), harness_.mainThread,
            ApiServerStatusProvider::sourceFrom(*harness_.registry));
        context_ = harness_.context(*provider_);
        window_ = std::make_unique<QWidget>();
        window_->resize(640, 360);
        auto* layout = new QVBoxLayout(window_.get());
        // The card is built from the context alone, so it reaches the server and the auto-start
        // state through the registry.
        card_ = new ApiServerStatusCard(context_);
        layout->addWidget(card_);
        window_->show();
        // The stream gives the current state first.
        ASSERT_TRUE(waitUntil([&] { return provider_->value().has_value(); }));
    }

    // The window and its card go first, the app loop is drained, and then the server is stopped on
    // its executor, so a server started by a test does not outlive it.
    void TearDown() override {
        window_.reset();
        harness_.onLoop([] {});
        test::runOn(harness_.loop.asioExecutor(), [this]() -> boost::asio::awaitable<void> {
            co_await harness_.registry->get<ApiServerService>().stop();
        }());
    }

    test::UiHarness harness_;
    QTcpServer blocker_;
    std::uint16_t port_ = 0;
    std::shared_ptr<test::FakeLogRepository> log_ = std::make_shared<test::FakeLogRepository>();
    std::shared_ptr<core::AutoStartWebServiceStateService> autoStart_ =
        std::make_shared<core::AutoStartWebServiceStateService>();
    test::FakePatientRepository patients_;
    test::FakeMediaRepository media_;
    test::FakeUserStatsRepository stats_;
    core::VersionService version_{"1.0.0+1", "stable"};
    std::unique_ptr<ApiServerStatusProvider> provider_;
    ui::UiContext context_;
    std::unique_ptr<QWidget> window_;
    ApiServerStatusCard* card_ = nullptr;
};

TEST_F(ApiServerStatusCardWithServerTest, PlayWhileThePortIsTakenShowsTheBindErrorAndStaysStopped) {
    EXPECT_EQ(card_->stateText(), "Serveur arrêté");
    QSignalSpy finished(card_, &ApiServerStatusCard::toggleFinished);
    // The first press fails at bind because blocker_ still holds the port.
    card_->toggleButton()->click();
    ASSERT_TRUE(finished.wait(5000));

    SnackBar* notice = SnackBar::current(card_);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->kind(), SnackBar::Kind::error);
    EXPECT_EQ(notice->duration(), 5s);
    // The port and that another program holds it, in French, without the failed call and the
    // library's source location.
    EXPECT_EQ(notice->text().toStdString(), kPortTakenText);
    // All of it inside the window: its lines fit the width and the height of the notice.
    auto* text = notice->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    // The notice and its label must fit inside the window: the label's minimum width and its
    // height for that width fit its size.
    EXPECT_TRUE(window_->rect().contains(notice->geometry())) << notice->geometry().width();
    EXPECT_LE(text->minimumSizeHint().width(), text->width());
    EXPECT_LE(text->heightForWidth(text->width()), text->height());
    EXPECT_EQ(card_->stateText(), "Serveur arrêté");
    EXPECT_TRUE(card_->toggleButton()->isEnabled());
    EXPECT_EQ(card_->toggleButton()->toolTip(), "Démarrer");

    // Once the port is free the same button starts the server, and the card follows the server.
    blocker_.close();
    card_->toggleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return card_->stateText() == "Serveur démarré" && !card_->isToggling(); }));
    EXPECT_TRUE(card_->qrButton()->isVisibleTo(card_));
    card_->toggleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return card_->stateText() == "Serveur arrêté" && !card_->isToggling(); }));
}

TEST_F(ApiServerStatusCardWithServerTest, FollowsTheAutomaticStartState) {
    // The start-up sequence sets it on the app loop.
    harness_.onLoop([this] { autoStart_->setAutoStarting(true); });
    ASSERT_TRUE(waitUntil([&] { return card_->stateText() == "Démarrage en cours..."; }));
    EXPECT_FALSE(card_->toggleButton()->isVisibleTo(card_));
    EXPECT_TRUE(card_->progressIndicator()->isVisibleTo(card_));
    harness_.onLoop([this] { autoStart_->setAutoStarting(false); });
    ASSERT_TRUE(waitUntil([&] { return card_->stateText() == "Serveur arrêté"; }));
    EXPECT_TRUE(card_->toggleButton()->isEnabled());
}

TEST(QrCodeViewTest, UsesTheSmallestVersionAtLevelL) {
    // 17 bytes fit version 1 at level L (21 modules); 18 need version 2 (25 modules).
    EXPECT_EQ(QrCodeView(std::string(17, 'a')).moduleCount(), 21);
    // Side length is 17 + 4 × version modules, which gives 21 for version 1 and 25 for version 2.
    EXPECT_EQ(QrCodeView(std::string(18, 'a')).moduleCount(), 25);
}

} // namespace
} // namespace orvane::api
