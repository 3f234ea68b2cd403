#pragma once
// The system-wide flush of file-system buffers (sync(2)) the controller asks
// for after it changes its documents, programs, archives or links, so that a
// power cut right after leaves them on the disk.
//
// One door, so that tests running whole controllers can leave the flush out:
// on a machine that other processes write to heavily, each flush lasts until
// their data too has reached the disk (tens of seconds a call), which says
// nothing about the controller under test.
//
// Threading: syncFileSystems may be called from any thread and blocks for
// the flush. The test hook is set before a controller starts and cleared
// after it stopped.
namespace rc::control {

void syncFileSystems();

// Tests only: `flush` replaces sync(2) until called again with nullptr.
void setFileSystemSyncForTest(void (*flush)());

}  // namespace rc::control
