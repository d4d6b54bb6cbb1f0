/*
 * Implements the file writer interface by passing each call straight to writeFileAtomically or
 * TemporaryFile::commitAs, with no state of its own.
 */
#include "core/fs/atomic_file_writer.h"

#include "core/fs/atomic_file.h"
#include "core/fs/temporary_file.h"

namespace orvane::core {

void AtomicFileWriter::writeFile(const std::filesystem::path& path, std::string_view content) const {
    writeFileAtomically(path, content);
}

void AtomicFileWriter::commitFile(TemporaryFile& file, const std::filesystem::path& target) const {
    file.commitAs(target);
}

} // namespace orvane::core
