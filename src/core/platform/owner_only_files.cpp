/*
 * Clears the group and other bits from the mode of every file created later.
 */
#include "core/platform/owner_only_files.h"

#include <sys/stat.h>

namespace orvane::core {

void keepNewFilesOwnerOnly() {
    ::umask(S_IRWXG | S_IRWXO);
}

} // namespace orvane::core
