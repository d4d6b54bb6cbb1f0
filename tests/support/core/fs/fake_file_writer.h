#pragma once
// A file writer for tests of a full disk: writes as the program does (crash-safely) until told the
// disk is full; from then on every write fails as writeFileAtomically fails on a full disk, with
// ENOSPC and nothing left behind, and every commit of a staged file as its flush fails there.
#include "core/fs/atomic_file.h"
#include "core/fs/i_file_writer.h"
#include "core/fs/temporary_file.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace orvane::test {

class FakeFileWriter : public core::IFileWriter {
public:
    void writeFile(const std::filesystem::path& path, std::string_view content) const override {
        ++calls;
        if (full) {
            throw std::system_error(ENOSPC, std::generic_category(), "Cannot write " + path.string());
        }
        core::writeFileAtomically(path, content);
    }
    void commitFile(core::TemporaryFile& file, const std::filesystem::path& target) const override {
        ++calls;
        if (full) {
            throw std::system_error(ENOSPC, std::generic_category(), "Cannot flush " + file.path().string());
        }
        file.commitAs(target);
    }

    std::atomic<bool> full{false};
    mutable std::atomic<int> calls{0};
};

} // namespace orvane::test
