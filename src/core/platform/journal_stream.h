#pragma once
// Whether a program's standard error is systemd's journal: systemd names the stream it connects in
// JOURNAL_STREAM ("<device>:<inode>"), and the descriptor must still be that stream (a program started
// from the service with its standard error sent elsewhere inherits the variable, not the stream).
#include <string_view>

namespace orvane::core {

// Whether `fd` is the stream that a JOURNAL_STREAM value of `journalStream` names.
bool isJournalStream(std::string_view journalStream, int fd);
// Whether this process's standard error is the journal.
bool standardErrorIsJournal();

} // namespace orvane::core
