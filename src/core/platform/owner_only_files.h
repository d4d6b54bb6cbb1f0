#pragma once
// The programs' new files and folders are their user's alone: medical photographs, the preferences
// with the pairing key and the logs stay unreadable to the machine's other users even when a folder
// above them is opened up (a source folder moved, a disk mounted with wider rights).
namespace orvane::core {

// Sets the process's file-mode creation mask to 0077: files 0600, folders 0700.
void keepNewFilesOwnerOnly();

} // namespace orvane::core
