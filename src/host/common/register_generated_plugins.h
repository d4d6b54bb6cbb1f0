#pragma once
// The one place where the programs register their plug-ins on the messenger, in this order: the
// updater ("orvane/auto_updater", its outcomes shown by the host's presenter) and PixorelPlugin
// under the key "PixorelPlugin" ("orvane/image_processing_native"). Window control, device and
// package information, the folder picker, standard folders and preferences are reached directly
// through Qt on Linux, so they have no plug-in here.
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "plugin/updater/appcast_updater_plugin.h"
#include "plugin/updater/i_update_check_presenter.h"

#include <memory>

namespace orvane::host {

// What the plug-ins need and what they are: owned by the host for the life of the process.
struct PluginRegistry {
    core::BinaryMessenger& messenger;
    core::IExecutor& mainThread;
    core::ImageWorkers& workers;
    // Where the updater reports its checks: a dialog on the desktop, the log in the headless program.
    updater::IUpdateCheckPresenter& updatePresenter;
    std::unique_ptr<updater::AppcastUpdaterPlugin> updater;
};

void RegisterGeneratedPlugins(PluginRegistry& registry);

} // namespace orvane::host
