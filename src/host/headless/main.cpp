// orvane-serveurd: the headless host.
#include "core/async/image_workers.h"
#include "core/channels/binary_messenger.h"
#include "core/channels/executor.h"
#include "plugin/pixorel/pixorel_plugin.h"

// ---- Plug-in registration -------------------------------------------------------------------------
// Installs the native plug-ins this host offers on its messenger, before the application logic starts:
// the image plug-in takes its calls on `deliveryExecutor` and does its jobs on the image workers.
void registerPlugins(orvane::core::BinaryMessenger& messenger, orvane::core::IExecutor& deliveryExecutor,
                     orvane::core::ImageWorkers& workers) {
    orvane::pixorel::PixorelPlugin::registerWith(messenger, deliveryExecutor, workers.executor());
}
// ----------------------------------------------------------------------------------------------------

int main() {
    return 0;
}
