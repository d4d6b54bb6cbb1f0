#include "core/fs/atomic_file_writer.h"

#include "core/fs/atomic_file.h"

namespace orvane::core {

void AtomicFileWriter::writeFile(const std::filesystem::path& path, std::string_view content) const {
    writeFileAtomically(path, content);
}

} // namespace orvane::core
