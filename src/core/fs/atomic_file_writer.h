#pragma once
// The program's file writer: writeFileAtomically (a temporary file, flushed, renamed into place), and
// TemporaryFile::commitAs for a file written elsewhere.
#include "core/fs/i_file_writer.h"

namespace orvane::core {

class AtomicFileWriter : public IFileWriter {
public:
    void writeFile(const std::filesystem::path& path, std::string_view content) const override;
    void commitFile(TemporaryFile& file, const std::filesystem::path& target) const override;
};

} // namespace orvane::core
