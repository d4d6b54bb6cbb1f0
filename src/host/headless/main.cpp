// orvane-serveurd: the headless host. Builds the services, stores the source folder, starts the API
// server at once and serves until SIGINT or SIGTERM, then stops the server and releases the services
// (which writes out the log) before exiting.
//
//   orvane-serveurd [--source-folder DIR] [--port N]
#include "core/async/app_loop.h"
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "core/di/host_context.h"
#include "core/di/injection_container.h"
#include "core/di/service_registry.h"
#include "core/preferences/qsettings_preferences.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

using boost::asio::awaitable;
using namespace orvane;

struct Arguments {
    std::optional<std::filesystem::path> sourceFolder;
    std::uint16_t port = 32768;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "orvane-serveurd: " << problem << "\n"
              << "usage: orvane-serveurd [--source-folder DIR] [--port N]" << std::endl;
    std::exit(2);
}

Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::cout << "usage: orvane-serveurd [--source-folder DIR] [--port N]" << std::endl;
            std::exit(0);
        }
        if (name != "--source-folder" && name != "--port") {
            usage("unknown option " + name);
        }
        if (i + 1 >= argc) {
            usage(name + " needs a value");
        }
        std::string value = argv[++i];
        if (name == "--source-folder") {
            arguments.sourceFolder = std::filesystem::path(value);
            continue;
        }
        char* end = nullptr;
        long port = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
            usage("bad port " + value);
        }
        arguments.port = static_cast<std::uint16_t>(port);
    }
    return arguments;
}

// The folder given on the command line, or ~/Orvane; created when missing.
std::filesystem::path prepareSourceFolder(const std::optional<std::filesystem::path>& given) {
    std::filesystem::path folder =
        given ? *given : std::filesystem::path(QDir::homePath().toStdString()) / "Orvane";
    std::filesystem::create_directories(folder);
    return std::filesystem::absolute(folder);
}

// Stores the folder through the source folder setting, exactly as the settings page does.
awaitable<void> storeSourceFolderSetting(core::ServiceRegistry& registry,
                                         const std::filesystem::path& folder) {
    std::string path = folder.string();
    co_await registry.get<settings::ISourceFolderRepository>().setSourceFolderPath(path);
}

template <class T> T runOnLoop(core::AppLoop& loop, awaitable<T> work) {
    return boost::asio::co_spawn(loop.asioExecutor(), std::move(work), boost::asio::use_future).get();
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments = parseArguments(argc, argv);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Orvane");
    QCoreApplication::setApplicationName("Orvane Serveur");

    core::AppLoop loop;
    core::ImageWorkers workers;
    core::BinaryMessenger messenger;
    core::QSettingsPreferences preferences;
    core::HostContext host{messenger, loop, workers, preferences, {}, arguments.port, true};
    auto registry = std::make_unique<core::ServiceRegistry>();
    std::unique_ptr<boost::asio::signal_set> signals;
    loop.start();

    // Services are made, used and released on the app loop, which owns them.
    auto releaseServices = [&] {
        runOnLoop(loop, [&]() -> awaitable<void> {
            signals.reset();
            registry.reset();
            co_return;
        }());
        loop.stop();
        workers.join();
    };

    std::uint16_t port = 0;
    try {
        std::filesystem::path sourceFolder = prepareSourceFolder(arguments.sourceFolder);
        port = runOnLoop(loop, [&]() -> awaitable<std::uint16_t> {
            // Installed first, so that a signal during start-up already stops cleanly.
            signals = std::make_unique<boost::asio::signal_set>(loop.context(), SIGINT, SIGTERM);
            co_await core::InjectionContainer::init(*registry, host);
            co_await storeSourceFolderSetting(*registry, sourceFolder);
            auto& server = registry->get<api::ApiServerService>();
            co_await server.start();
            co_return server.boundPort();
        }());
    } catch (const std::exception& error) {
        std::cerr << "orvane-serveurd: " << error.what() << std::endl;
        releaseServices();
        return 1;
    }
    std::cout << "Orvane Serveur listening on http://0.0.0.0:" << port << std::endl;

    bool stoppedCleanly = true;
    boost::asio::post(loop.context(), [&] {
        signals->async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) {
                return;
            }
            boost::asio::co_spawn(
                loop.asioExecutor(),
                [&]() -> awaitable<void> { co_await registry->get<api::ApiServerService>().stop(); },
                [&](std::exception_ptr error) {
                    if (error) {
                        stoppedCleanly = false;
                        try {
                            std::rethrow_exception(error);
                        } catch (const std::exception& e) {
                            std::cerr << "orvane-serveurd: " << e.what() << std::endl;
                        } catch (...) {
                            std::cerr << "orvane-serveurd: stopping failed" << std::endl;
                        }
                    }
                    QMetaObject::invokeMethod(
                        &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
                });
        });
    });

    app.exec();
    releaseServices();
    return stoppedCleanly ? 0 : 1;
}
