// Quarter turn of a 1-bit bitmap (8 dots a byte, leftmost dot in the most significant bit),
// one source byte column at a time.
#pragma once

#include "win/types.h"

// Turns `columns` source byte columns of `rows` rows each. `source` is the byte where the first
// column's reading starts. Direction 1 reads each column upward (the stride negated) and takes
// the columns left to right; any other direction reads downward and takes them right to left.
// Started at the first byte of the last row, direction 1 is a quarter turn clockwise; started
// at the last byte of the first row, the other direction is a quarter turn counter-clockwise.
// Each column fills 8 destination rows of ceil(rows / 8) bytes at `destinationStride`; when rows
// is not a multiple of 8, the last byte of each destination row is padded with 1 bits.
void Rotation90(const BYTE* source, BYTE* destination, LONG sourceStride, LONG destinationStride,
                DWORD rows, DWORD columns, DWORD direction);

// One source byte column, read upward from `source` (clockwise).
void Rotate90Strip1(const BYTE* source, BYTE* destination, LONG sourceStride,
                    LONG destinationStride, DWORD rows);

// One source byte column, read downward from `source` (counter-clockwise).
void Rotate90Strip2(const BYTE* source, BYTE* destination, LONG sourceStride,
                    LONG destinationStride, DWORD rows);
