// The spool file: pages compressed into a private temporary file as they are rendered,
// and replayed through the stream writer at the end of the document in the order the
// job needs (collated copies, reverse order, manual duplex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "drvcommon/fm.h"
#include "render/pdev.h"
#include "win/types.h"

#define SP_PAGE_RECORD_SIZE 92
#define SP_BLOCK_HEADER_SIZE 20
#define SP_DATA_BLOCK 0x80000000u
#define SP_END_OF_PAGE 0x12345678u
#define SP_PAGES_PER_BLOCK 500

struct SpoolPageEntry {
  std::uint64_t offset;  // of the page record in the file
  std::uint64_t length;  // from the page record to the end of the page
};

struct SpoolIndexBlock {
  SpoolIndexBlock* next;
  DWORD used;
  SpoolPageEntry entries[SP_PAGES_PER_BLOCK];
};

// Whole transfers at an offset of a temporary file (the spool file, the N-up page file):
// false, with the last error giving the reason (a full disk, a file-size limit), when not
// every byte moved.
bool SpoolWriteAt(int fd, const BYTE* data, size_t size, off_t offset);
bool SpoolReadAt(int fd, BYTE* data, size_t size, off_t offset);
// Sets the last error of a failed call on such a file from its errno `err`; `moved` 0 for a
// transfer that moved nothing (a write or read fault).
void SpoolSetError(int err, bool writing, ssize_t moved = -1);

// 1 success, 0 failure.
int SP_OpenFile(PDEV* pdev);
int SP_StartPage(PDEV* pdev);
int SP_WriteData(PDEV* pdev, FM* fm);
int SP_EndPage(PDEV* pdev);
// Replays every page; 0 when the printer stopped taking the stream.
int SP_CloseFile(PDEV* pdev);
void Sp_FreeSpoolFileRes(PDEV* pdev);

int OutputOnePage(PDEV* pdev, const SpoolPageEntry* entry, DWORD copies);
int InsertBlankPage(PDEV* pdev, DWORD copies);
// Send page n (1-based) `count` times. Forward answers n + 1 (0 past the last page),
// reverse n - 1; both answer -1 when the printer stopped taking the stream.
int SP_OutputPagesForward(PDEV* pdev, DWORD total, DWORD n, DWORD count, DWORD copies);
int SP_OutputPagesReverse(PDEV* pdev, DWORD total, DWORD n, DWORD count, DWORD copies);
const SpoolPageEntry* SP_LocatePageEntry(const PDEV* pdev, DWORD n);

// [Printer Information] ManulDuplex of RQ77Mx.ini, kept per job: the job that sets it
// names itself in ManulDuplexOwner, and a job opening its spool file resets it only when
// no other live job holds it.
#define MANUAL_DUPLEX_SECTION "Printer Information"
#define MANUAL_DUPLEX_KEY "ManulDuplex"
#define MANUAL_DUPLEX_OWNER_KEY "ManulDuplexOwner"
// Pause before the second part of a manual-duplex job is released (platform clock).
#define MANUAL_DUPLEX_PAUSE_MS 500
