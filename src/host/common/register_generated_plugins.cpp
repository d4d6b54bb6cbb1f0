#include "host/common/register_generated_plugins.h"

#include "core/version_info.h"
#include "plugin/pixorel/pixorel_plugin.h"

namespace orvane::host {

void RegisterGeneratedPlugins(PluginRegistry& registry) {
    registry.updater = std::make_unique<updater::AppcastUpdaterPlugin>(
        registry.updatePresenter, core::kAppVersion, core::kAppBuildNumber);
    registry.updater->registerWith(registry.messenger, registry.mainThread);

    // Calls arrive on the main thread, as the platform delivers them; the image work runs on the workers.
    pixorel::PixorelPlugin::registerWith(registry.messenger, registry.mainThread,
                                         registry.workers.executor());
}

} // namespace orvane::host
