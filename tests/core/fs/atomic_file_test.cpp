#include "core/fs/atomic_file.h"

#include "core/fs/temporary_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

// ---- The file-system calls of a crash-safe write, as the program makes them

namespace {

// While one is alive on a thread, the write, fsync and rename calls that thread makes are written down
// in order, each with the file or folder it is made on ("fsync folder <path>"); writes one after
// another to one file count once.
struct CallLog {
    CallLog() { active = this; }
    ~CallLog() { active = nullptr; }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    void note(std::string call) {
        if (calls.empty() || calls.back() != call) {
            calls.push_back(std::move(call));
        }
    }

    std::vector<std::string> calls;
    static thread_local CallLog* active;
};

thread_local CallLog* CallLog::active = nullptr;

std::string pathOf(int fd) {
    char target[4096];
    const auto link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length < 0 ? "?" : std::string(target, static_cast<std::size_t>(length));
}

template <class Function> Function* cLibrary(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// This test program defines these calls itself: the program's code, linked in statically, makes them
// here, and each is passed on to the C library.
extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    static auto* const next = cLibrary<ssize_t(int, const void*, size_t)>("write");
    if (CallLog::active != nullptr) {
        CallLog::active->note("write " + pathOf(fd));
    }
    return next(fd, bytes, count);
}

extern "C" int fsync(int fd) {
    static auto* const next = cLibrary<int(int)>("fsync");
    if (CallLog::active != nullptr) {
        struct stat info {};
        const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
        CallLog::active->note((folder ? "fsync folder " : "fsync file ") + pathOf(fd));
    }
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static auto* const next = cLibrary<int(const char*, const char*)>("rename");
    if (CallLog::active != nullptr) {
        CallLog::active->note(std::string("rename ") + from + " to " + to);
    }
    return next(from, to);
}

namespace {

using orvane::core::isTemporaryFileName;
using orvane::core::readRegularFile;
using orvane::core::readWholeFile;
using orvane::core::writeFileAtomically;
using orvane::test::TempDir;
using orvane::test::writeFile;

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(WriteFileAtomicallyTest, AnyNameThatFitsItsFolderCanBeWritten) {
    // The temporary name is as long whatever the name written: names up to the file system's 255
    // bytes are written (a temporary name built from the real one would not fit past 237).
    TempDir dir;
    for (std::size_t length : {1u, 200u, 237u, 238u, 254u, 255u}) {
        const std::string name(length, 'n');
        writeFileAtomically(dir / name, "first");
        writeFileAtomically(dir / name, "second " + std::to_string(length));
        EXPECT_EQ(readWholeFile(dir / name), "second " + std::to_string(length)) << length;
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name}) << "a temporary file is left";
        std::filesystem::remove(dir / name);
    }
    try {
        writeFileAtomically(dir / std::string(256, 'n'), "too long");
        ADD_FAILURE() << "a name past 255 bytes was written";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::filename_too_long);
    }
    EXPECT_TRUE(namesIn(dir.path()).empty()) << "a temporary file is left";
}

TEST(WriteFileAtomicallyTest, TemporaryNamesAreRecognisedInTodaysAndTheEarlierForm) {
    const std::pair<std::string, bool> cases[] = {
        {".orvane.0123456789ab.tmp", true},
        {".IMG_1_1700000000000.jpg.a1b2c3d4e5f6.tmp", true}, // the earlier ".<name>.<hex>.tmp"
        {"._patient_info.json.000000000000.tmp", true},
        {".orvane.0123456789AB.tmp", false}, // upper-case hex is not ours
        {".orvane.0123456789a.tmp", false},  // 11 digits
        {".orvane-0123456789ab.tmp", false},
        {".0123456789ab.tmp", false},
        {"orvane.0123456789ab.tmp", false}, // not hidden
        {".orvane.0123456789ab.tmp.jpg", false},
        {"x.jpg.tmp", false},
        {".hidden.jpg", false},
        {"IMG_1_1700000000000.jpg", false},
    };
    for (const auto& [name, temporary] : cases) {
        EXPECT_EQ(isTemporaryFileName(name), temporary) << name;
    }
    EXPECT_EQ(orvane::core::kTemporaryNameLength, std::string(".orvane.0123456789ab.tmp").size());
}

// A tiny tmpfs mounted for one test; mounting needs privileges that a test machine may not give.
class TinyFileSystem {
public:
    explicit TinyFileSystem(std::filesystem::path at) : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=16k") == 0;
        error_ = mounted_ ? "" : std::strerror(errno);
    }
    ~TinyFileSystem() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

TEST(WriteFileAtomicallyTest, AFullDiskFailsWithItsReasonAndKeepsTheOldContent) {
    TempDir dir;
    TinyFileSystem disk(dir / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    }
    writeFileAtomically(dir / "disk" / "photo.jpg", "old content");
    try {
        writeFileAtomically(dir / "disk" / "photo.jpg", std::string(64 * 1024, 'x'));
        ADD_FAILURE() << "64 KiB written to a 16 KiB file system";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_space_on_device);
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readWholeFile(dir / "disk" / "photo.jpg"), "old content");
    EXPECT_EQ(namesIn(dir / "disk"), std::vector<std::string>{"photo.jpg"}) << "a temporary file is left";
}

// Each step of a crash-safe write, in its order: the content written to a temporary file, that file
// flushed, renamed over the real name, and the folder flushed, so that the new name survives a power
// cut. The same for a staged upload committed into another folder: the folder it lands in is flushed.
TEST(WriteFileAtomicallyTest, WritesFlushesRenamesAndFlushesTheFolderInThatOrder) {
    TempDir dir;
    const auto folder = std::filesystem::canonical(dir.path());
    writeFile(folder / "photo.jpg", "old content");
    std::vector<std::string> calls;
    {
        CallLog log;
        writeFileAtomically(folder / "photo.jpg", "new content");
        calls = log.calls;
    }
    ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
    const auto temporary = calls[0].substr(std::string("write ").size());
    EXPECT_EQ(std::filesystem::path(temporary).parent_path(), folder);
    EXPECT_TRUE(isTemporaryFileName(std::filesystem::path(temporary).filename().string())) << temporary;
    EXPECT_EQ(calls[1], "fsync file " + temporary);
    EXPECT_EQ(calls[2], "rename " + temporary + " to " + (folder / "photo.jpg").string());
    EXPECT_EQ(calls[3], "fsync folder " + folder.string());
    EXPECT_EQ(readWholeFile(folder / "photo.jpg"), "new content");

    std::filesystem::create_directories(folder / "staging");
    std::filesystem::create_directories(folder / "medias");
    auto staged = orvane::core::TemporaryFile::create(folder / "staging");
    staged.append("upload");
    const auto stagedName = staged.path().string();
    {
        CallLog log;
        staged.commitAs(folder / "medias" / "a_1.jpg");
        calls = log.calls;
    }
    const std::vector<std::string> committed = {
        "fsync file " + stagedName,
        "rename " + stagedName + " to " + (folder / "medias" / "a_1.jpg").string(),
        "fsync folder " + (folder / "medias").string(),
    };
    EXPECT_EQ(calls, committed);
}

TEST(ReadWholeFileTest, ReadsFilesOfAnySizeWhole) {
    TempDir dir;
    // Sizes around the first read and the growth steps, with bytes that differ along the file.
    for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200001u}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            content[i] = static_cast<char>(i * 7 + i / 251);
        }
        auto path = dir / ("file" + std::to_string(size));
        writeFile(path, content);
        EXPECT_EQ(readWholeFile(path), content) << size;
    }
}

TEST(ReadWholeFileTest, ReadsFilesThatReportNoSize) {
    // Files under /proc report a size of 0 but have content.
    auto status = readWholeFile("/proc/self/status");
    EXPECT_NE(status.find("VmHWM:"), std::string::npos);
}

TEST(ReadWholeFileTest, MissingFileFails) {
    TempDir dir;
    EXPECT_THROW(readWholeFile(dir / "missing"), std::system_error);
}

TEST(ReadRegularFileTest, GivesRegularFilesAndNothingForOtherNames) {
    TempDir dir;
    writeFile(dir / "photo_thumb.jpg", "thumb");
    writeFile(dir / "empty.jpg", "");
    std::filesystem::create_symlink(dir / "photo_thumb.jpg", dir / "link.jpg");
    std::filesystem::create_directories(dir / "folder.jpg");
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);

    EXPECT_EQ(readRegularFile(dir / "photo_thumb.jpg"), "thumb");
    EXPECT_EQ(readRegularFile(dir / "empty.jpg"), "");
    EXPECT_EQ(readRegularFile(dir / "link.jpg"), "thumb") << "links are followed";
    EXPECT_EQ(readRegularFile(dir / "missing.jpg"), std::nullopt);
    EXPECT_EQ(readRegularFile(dir / "no_folder" / "x.jpg"), std::nullopt);
    EXPECT_EQ(readRegularFile(dir / "photo_thumb.jpg" / "x.jpg"), std::nullopt) << "a file on the way";
    EXPECT_EQ(readRegularFile(dir / "folder.jpg"), std::nullopt);
    EXPECT_EQ(readRegularFile(dir / "fifo.jpg"), std::nullopt) << "not waited on";
}

} // namespace
