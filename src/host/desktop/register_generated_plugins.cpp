#include "host/desktop/register_generated_plugins.h"

#include "core/version_info.h"

namespace orvane::host {

void RegisterGeneratedPlugins(PluginRegistry& registry) {
    registry.updater = std::make_unique<updater::AppcastUpdaterPlugin>(
        registry.updatePresenter, core::kAppVersion, core::kAppBuildNumber);
    registry.updater->registerWith(registry.messenger, registry.mainThread);
    registry.registered.push_back("AppcastUpdaterPlugin");

    // PixorelPlugin ("PixorelPlugin", the native image plug-in) is registered here once it is part of
    // the program; until then thumbnails and previews come from the portable resizer.
}

} // namespace orvane::host
