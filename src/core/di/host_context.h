#pragma once
// What a host (desktop or headless) hands to the application logic: the messenger to reach it, the
// threads, the preferences store and a few settings that tests and operations may change.
#include "core/api_port.h"
#include "core/async/app_loop.h"
#include "core/async/file_workers.h"
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "core/preferences/i_preferences.h"

#include <cstdint>
#include <filesystem>

namespace orvane::core {

struct HostContext {
    BinaryMessenger& messenger;
    AppLoop& loop;
    ImageWorkers& workers;
    // Where small disk work runs (uploads, patient folders and files, large originals sent).
    FileWorkers& fileWorkers;
    IPreferences& preferences;
    // Where log files go; empty means the "logs" folder of the per-user application data folder.
    std::filesystem::path logDirectory;
    // The API server's port; the default one except in tests.
    std::uint16_t apiPort = kDefaultApiPort;
    // Also print every log record on standard error (the headless program does).
    bool mirrorLogToStderr = false;
};

} // namespace orvane::core
