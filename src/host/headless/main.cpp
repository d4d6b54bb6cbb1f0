// orvane-serveurd: the headless host. Answers the host channels on the Qt main thread, builds the
// services on the app loop, chooses the source folder (the one given, else the stored one, else
// ~/Orvane), starts the API server at once and serves until SIGINT or SIGTERM; then it stops the
// server, writes out the log and exits.
//
//   orvane-serveurd [--config FILE] [--source-folder DIR] [--port N] [--restrict-access] [--pairing-code]
//   orvane-serveurd --version | --help
//
// --config reads the settings the service's technician changes (host/common/service_settings_file.h);
// the options given on the command line win over it. --restrict-access reserves the server to paired
// devices and is stored like the source folder; --pairing-code prints the pairing QR code and the
// JSON it carries, then exits.
#include "core/api_port.h"
#include "core/platform/memory_reuse.h"
#include "core/platform/open_file_limit.h"
#include "core/platform/owner_only_files.h"
#include "core/preferences/i_preferences.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/api_server/application/pairing/pairing_code.h"
#include "features/api_server/application/services/api_server_service.h"
#include "features/log/domain/i_log_repository.h"
#include "features/settings/data/repositories/source_folder_repository_impl.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"
#include "host/common/host_runtime.h"
#include "host/common/program_help.h"
#include "host/common/service_settings_file.h"
#include "plugin/updater/log_update_check_presenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

using boost::asio::awaitable;
using namespace orvane;

struct Arguments {
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> sourceFolder;
    std::optional<std::uint16_t> port;
    // Nothing: the stored choice stays. The settings file can also lift the restriction.
    std::optional<bool> restrictAccess;
    bool pairingCode = false;
};

constexpr const char* kUsage = "usage: orvane-serveurd [--config FILE] [--source-folder DIR] [--port N] "
                               "[--restrict-access] [--pairing-code]";

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "orvane-serveurd: " << problem << "\n" << kUsage << std::endl;
    std::exit(2);
}

void printHelp() {
    std::cout
        << kUsage << "\n\n"
        << "Serves the photographs of the source folder to the practice's tablets (HTTP API and\n"
           "WebSocket) until SIGINT or SIGTERM. Log records also go to standard error.\n\n"
           "options:\n"
           "  --config FILE        read the settings source-folder, port and restrict-access (yes or\n"
           "                       no) from FILE, one `name = value` per line; the options below win\n"
           "                       over it. The service reads /etc/orvane/orvane-serveurd.conf\n"
           "  --source-folder DIR  serve DIR and store it as the source folder; DIR must exist.\n"
           "                       Default: the stored source folder, else ~/Orvane (made when\n"
           "                       missing)\n"
           "  --port N             the TCP port to listen on (default "
        << core::kDefaultApiPort
        << ")\n"
           "  --restrict-access    answer only paired devices (they send the pairing key); stored\n"
           "                       like the source folder. Default: open to the local network\n"
           "  --pairing-code       print the pairing QR code (with the key when access is\n"
           "                       restricted) and the JSON it carries, then exit\n"
           "  --version            print the version and exit\n"
           "  -h, --help           print this help and exit\n\n"
        << host::programFilesHelp()
        << "\nAs the orvane-serveurd service, the user is orvane, HOME is /var/lib/orvane, the settings\n"
           "are in /etc/orvane/orvane-serveurd.conf, and the log is also in the journal\n"
           "(journalctl -u orvane-serveurd). The service's pairing code:\n"
           "  sudo runuser -u orvane -- orvane-serveurd --config /etc/orvane/orvane-serveurd.conf "
           "--pairing-code\n";
}

Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            printHelp();
            std::exit(0);
        }
        if (name == "--version") {
            std::cout << host::programVersionLine("orvane-serveurd") << std::endl;
            std::exit(0);
        }
        if (name == "--restrict-access") {
            arguments.restrictAccess = true;
            continue;
        }
        if (name == "--pairing-code") {
            arguments.pairingCode = true;
            continue;
        }
        if (name != "--config" && name != "--source-folder" && name != "--port") {
            usage("unknown option " + name);
        }
        if (i + 1 >= argc) {
            usage(name + " needs a value");
        }
        std::string value = argv[++i];
        if (name == "--config") {
            arguments.config = std::filesystem::path(value);
        } else if (name == "--source-folder") {
            arguments.sourceFolder = std::filesystem::path(value);
        } else {
            arguments.port = host::parsePort(value);
            if (!arguments.port) {
                usage("bad port " + value);
            }
        }
    }
    return arguments;
}

// The settings file under the options given: an option on the command line wins over the file.
void applySettingsFile(Arguments& arguments) {
    if (!arguments.config) {
        return;
    }
    host::ServiceSettings settings;
    try {
        settings = host::readServiceSettingsFile(*arguments.config);
    } catch (const host::ServiceSettingsError& error) {
        std::cerr << "orvane-serveurd: " << error.what() << std::endl;
        std::exit(2);
    }
    if (!arguments.sourceFolder) {
        arguments.sourceFolder = settings.sourceFolder;
    }
    if (!arguments.port) {
        arguments.port = settings.port;
    }
    if (!arguments.restrictAccess) {
        arguments.restrictAccess = settings.restrictAccess;
    }
}

// The folder a run serves, and whether it is stored as the source folder setting.
struct SourceFolderChoice {
    std::filesystem::path folder;
    bool store = false;
};

// The folder given on the command line is stored like a folder chosen in the settings; it is never
// made, since a missing one may be a disk or share that is not mounted yet, and photographs written
// under its mount point would vanish from view once it is. Without one, the stored choice is
// served as it is: the desktop program shares it. Only when nothing is stored is ~/Orvane served,
// made when missing, and stored.
SourceFolderChoice chooseSourceFolder(const std::optional<std::filesystem::path>& given,
                                      core::IPreferences& preferences) {
    if (given) {
        return {std::filesystem::absolute(*given), true};
    }
    auto stored = preferences.getString(settings::SourceFolderRepositoryImpl::kPathPreference);
    if (stored && !stored->empty()) {
        return {std::filesystem::path(*stored), false};
    }
    auto folder = std::filesystem::path(QDir::homePath().toStdString()) / "Orvane";
    std::filesystem::create_directories(folder);
    return {std::filesystem::absolute(folder), true};
}

// Stores the folder through the source folder setting, exactly as the settings page does.
awaitable<void> storeSourceFolderSetting(core::ServiceRegistry& registry,
                                         const std::filesystem::path& folder) {
    std::string path = folder.string();
    co_await registry.get<settings::ISourceFolderRepository>().setSourceFolderPath(path);
}

void printError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::cerr << "orvane-serveurd: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "orvane-serveurd: unknown error" << std::endl;
    }
}

// Prints the pairing QR code as text, then the JSON it carries; 1 when no address can be offered.
int printPairingCode(core::IPreferences& preferences, std::uint16_t port) {
    api::AccessKeyService keys(preferences);
    const auto ips = api::pairing::usableServerAddresses(api::pairing::systemInterfaceAddresses());
    if (ips.empty()) {
        std::cerr << "orvane-serveurd: no local network address that devices can reach" << std::endl;
        return 1;
    }
    const std::string text = api::pairing::pairingText(ips, port, keys.pairingKey());
    std::cout << api::pairing::terminalQrCode(text) << text << std::endl;
    return 0;
}

void quit(QCoreApplication& app, int code) {
    QMetaObject::invokeMethod(
        &app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments = parseArguments(argc, argv);
    applySettingsFile(arguments);
    const std::uint16_t port = arguments.port.value_or(core::kDefaultApiPort);
    // Every client connection is a descriptor: the usual soft limit of 1024 is too low for a server.
    core::raiseOpenFileLimit();
    // Uploads and image jobs reuse freed memory instead of faulting fresh pages in each time.
    core::keepFreedMemoryForReuse();
    // Photographs, preferences and logs: readable by this program's user only.
    core::keepNewFilesOwnerOnly();

    QCoreApplication app(argc, argv);
    // The per-user folders (preferences, logs) are named after these.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvane Serveur"));

    if (arguments.pairingCode) {
        try {
            core::QSettingsPreferences preferences;
            // The choice the server would apply at its start: stored only when it changes it.
            if (arguments.restrictAccess) {
                api::AccessKeyService(preferences).setRestricted(*arguments.restrictAccess);
            }
            return printPairingCode(preferences, port);
        } catch (const std::exception& error) {
            std::cerr << "orvane-serveurd: " << error.what() << std::endl;
            return 1;
        }
    }

    // The updater checks the update feed when one is configured and logs what it finds.
    updater::LogUpdateCheckPresenter updateOutcomes;
    // Nobody can press a button here: the server starts at once, and start at login is the service
    // manager's job (see packaging/orvane-serveurd.service.in).
    host::HostRuntime runtime({.apiPort = port,
                               .mirrorLogToStderr = true,
                               .startUp = {.setupLaunchAtStartup = false, .autoStartWebService = false}});
    runtime.registerPlugins(updateOutcomes);
    runtime.registerBookmarkChannel();
    core::ServiceRegistry& registry = runtime.registry();
    // Made on the app loop during start-up; released once the loop has ended (see the end of main).
    std::unique_ptr<boost::asio::signal_set> signals;
    runtime.startLoop();

    SourceFolderChoice sourceFolder;
    try {
        sourceFolder = chooseSourceFolder(arguments.sourceFolder, runtime.preferences());
    } catch (const std::exception& error) {
        std::cerr << "orvane-serveurd: " << error.what() << std::endl;
        return 1;
    }
    std::error_code folderError;
    const bool folderPresent = std::filesystem::is_directory(sourceFolder.folder, folderError);
    if (!folderPresent && arguments.sourceFolder) {
        // A new choice can only be stored for a folder that is there (its identity is kept with it).
        // Under a service manager the start is tried again until the disk or share is mounted.
        std::cerr << "orvane-serveurd: the source folder " << sourceFolder.folder.string()
                  << " does not exist; create it or mount it first" << std::endl;
        return 1;
    }
    if (!folderPresent) {
        // Served all the same: the requests fail, and work again once the folder is back (mounted).
        std::cerr << "orvane-serveurd: the source folder " << sourceFolder.folder.string()
                  << " is missing; requests that need it fail until it is back" << std::endl;
    }

    // Stopping: the server first, then the log is written out, then the main thread leaves its loop.
    std::exception_ptr serverStopFailure;
    std::function<void(std::exception_ptr)> keepServerStopFailure = [&](std::exception_ptr error) {
        serverStopFailure = error;
    };

    // Start-up runs on the app loop while the main thread answers the host channels it calls.
    boost::asio::co_spawn(
        runtime.loop().asioExecutor(),
        [&]() -> awaitable<std::uint16_t> {
            // Installed first, so that a signal during start-up already stops cleanly.
            signals = std::make_unique<boost::asio::signal_set>(runtime.loop().context(), SIGINT, SIGTERM);
            co_await runtime.startUp({});
            updateOutcomes.attach(registry.get<log::ILogRepository>());
            if (sourceFolder.store) {
                co_await storeSourceFolderSetting(registry, sourceFolder.folder);
            }
            if (arguments.restrictAccess) {
                registry.get<api::AccessKeyService>().setRestricted(*arguments.restrictAccess);
            }
            auto& server = registry.get<api::ApiServerService>();
            co_await server.start();
            co_return server.boundPort();
        },
        [&](std::exception_ptr error, std::uint16_t port) {
            if (error) {
                printError(error);
                if (registry.isMade<log::ILogRepository>()) {
                    registry.get<log::ILogRepository>().flush();
                }
                quit(app, 1);
                return;
            }
            std::cout << "Orvane Serveur listening on http://0.0.0.0:" << port << ", source folder "
                      << sourceFolder.folder.string() << std::endl;
            signals->async_wait([&](const boost::system::error_code& ec, int) {
                if (ec) {
                    return;
                }
                boost::asio::co_spawn(runtime.loop().asioExecutor(),
                                      runtime.stopServices(keepServerStopFailure),
                                      [&](std::exception_ptr stopError) {
                                          if (!stopError) {
                                              stopError = serverStopFailure;
                                          }
                                          if (stopError) {
                                              printError(stopError);
                                          }
                                          quit(app, stopError ? 1 : 0);
                                      });
            });
        });

    const int exitCode = app.exec();
    runtime.shutDown();
    // Its waits are never resumed now that the loop has ended.
    signals.reset();
    return exitCode;
}
