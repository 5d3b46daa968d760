// The printer data stream: a PJL job wrapper around checksummed command records and the
// JBIG (or raw) raster of every page, written to the spooler with WritePrinter on the
// device state's printer handle.
#pragma once

#include <cstddef>

#include "drvcommon/fm.h"
#include "render/pdev.h"
#include "win/types.h"

// Command records.
#define PL_MARK 0x0B
#define RASTER_IMAGE_CMD 0x0C
#define JOB_SPEC_CMD 0x11
#define PAGE_SPEC_CMD 0x12
#define PAPER_SIZE_CMD 0x13
#define DENSITY_CMD 0x15
#define ABORT_JOB_CMD 0x16
#define RESET_CMD 0x17
#define FORM_FEED_CMD 0x18
#define TONER_SAVE_CMD 0x19
#define PAGE_CHECKSUM_CMD 0x1A
#define CONTINUE_JOB_CMD 0x1E
#define DOT_COUNT_CMD 0x1F
#define HOST_USE_1_CMD 0x32
#define HOST_USE_2_CMD 0x33

#define PL_PAD 32
#define PJL_HEADER_SIZE 39
#define RASTER_END_SIZE 9
#define RASTER_END_SUM 670
#define PJL_TRAILER_SIZE 34
extern const BYTE kPjlHeader[PJL_HEADER_SIZE];
extern const BYTE kRasterEnd[RASTER_END_SIZE];
extern const BYTE kPjlTrailer[PJL_TRAILER_SIZE];

// Job flags of JOB_SPEC_CMD.
#define JOB_FLAG_OVERLAY 0x01
#define JOB_FLAG_NUP 0x02
#define JOB_FLAG_NO_RASTER_FLAG 0x10
#define JOB_FLAG_WATERMARK 0x80

// Record builders: each fills `record` (room for 18 bytes) and answers its length.
int MakeJobSpecCmd(const PDEV* pdev, BYTE* record);
int MakeTonerSaveCmd(const PDEV* pdev, BYTE* record);
int MakeDensityCmd(const PDEV* pdev, BYTE* record);
int MakePageSpecCmd(const PDEV* pdev, BYTE* record);
int MakePaperSizeCmd(const PDEV* pdev, BYTE* record);
int MakeRasterImageCmd(BYTE compression, WORD pageWidth, WORD pageHeight, WORD bandWidth,
                       WORD blockLines, DWORD blockBytes, BYTE* record);
int MakePageChecksumCmd(WORD sum, BYTE* record);
int MakeDotCountCmd(DWORD dots, BYTE* record);
int MakeSimpleCmd(BYTE code, BYTE* record);  // the 4-byte records

// The record's last byte: all bytes of the record sum to 0 modulo 256.
BYTE CalcCmdChecksum(const BYTE* record, int n);
WORD CalcByteSum16(const BYTE* bytes, size_t n);
DWORD CountDots(const BYTE* bits, size_t bytes);
void InvertBandData(BYTE* bits, size_t bytes);
// Moves `lines` rows of `stride` bytes together so they follow at `lineBytes`.
void PackToContinueMem(BYTE* bits, DWORD lineBytes, DWORD stride, DWORD lines);
void TonerSaveFilter(BYTE* bits, DWORD bytes, DWORD lineBytes, LONG dpi);

// Writer operations: 1 success, 0 failure (Prnt_WriteOneBandData also -5 when the output
// buffer cannot be locked).
int Prnt_OpenJob(PDEV* pdev);
int Prnt_StartPage(PDEV* pdev);
int Prnt_WriteOneBandData(PDEV* pdev, FM* fm);
// Unlocks the output buffer after a band. Unlocking the last lock answers NO_ERROR in the
// last error: the reason a failed band gave is kept.
void Prnt_UnlockOutput(PDEV* pdev);
int Prnt_EndPage(PDEV* pdev);
int Prnt_CloseJob(PDEV* pdev);
int Prnt_InsertBlankPage(PDEV* pdev);
int Prnt_WriteOneJBIGBlockData(PDEV* pdev, const FM* block, DWORD bytes, DWORD firstBlockBytes);
void Prnt_GetPageImageSize(const PDEV* pdev, DWORD* width, DWORD* height);
int Prnt_GetFWPaperType(const PDEV* pdev);

// Output buffer of the device state: allocated at document start, grown by MyReallocMem.
bool Prnt_AllocOutputBuffer(PDEV* pdev, DWORD size);
void Prnt_FreeOutputBuffer(PDEV* pdev);
// Grows the output buffer to `size` rounded up to 8 KiB; answers the new size, or -size
// with the old buffer kept.
LONG MyReallocMem(PDEV* pdev, LONG size);
// Codes one block: the coded size, or minus the size needed when `dst` is too small, or 0
// when the block cannot be coded (never to be retried).
LONG OutputCompression(PDEV* pdev, BYTE* src, BYTE* dst, DWORD bytes, DWORD dstCapacity,
                       DWORD lineBytes, DWORD blockIndex, DWORD mode);
// At 1200 dpi: the four blank tail lines of the page. Answers the band's lines, with the
// tail lines when they were added.
DWORD AddTailBlankLines(PDEV* pdev, FM* fm, DWORD lineBytes, DWORD* pageHeight);

// Write primitives on the printer handle.
BOOL WriteSpool(PDEV* pdev, const BYTE* bytes, DWORD n, DWORD* written);
BOOL Prnt_WritePortNoAlignment(PDEV* pdev, const BYTE* bytes, DWORD n, DWORD* written);
BOOL Prnt_WritePort(PDEV* pdev, const BYTE* bytes, DWORD n, DWORD* written);

// Refused writes retried this many times, this far apart (platform clock).
#define WRITE_SPOOL_TRIES 6
#define WRITE_SPOOL_RETRY_MS 100
