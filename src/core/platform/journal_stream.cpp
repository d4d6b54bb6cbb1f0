/*
 * Parses a JOURNAL_STREAM value as "<device>:<inode>" and compares both numbers with what fstat
 * reports for a descriptor; standardErrorIsJournal applies that check to standard error.
 */
#include "core/platform/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace orvane::core {

namespace {

bool parseNumber(std::string_view text, std::uintmax_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole, non-empty decimal number passes: "34x" stops before the end and a minus sign
    // is an error, so both give false.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

bool isJournalStream(std::string_view journalStream, int fd) {
    const auto colon = journalStream.find(':');
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    // For "12:34" the device is 12 and the inode 34; "12" without a colon, or "12:" with nothing
    // after it, fails.
    if (colon == std::string_view::npos || !parseNumber(journalStream.substr(0, colon), device) ||
        !parseNumber(journalStream.substr(colon + 1), inode)) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    return static_cast<std::uintmax_t>(status.st_dev) == device &&
           static_cast<std::uintmax_t>(status.st_ino) == inode;
}

bool standardErrorIsJournal() {
    const char* value = std::getenv("JOURNAL_STREAM");
    return value != nullptr && isJournalStream(value, STDERR_FILENO);
}

} // namespace orvane::core
