#pragma once
// Host sample buffers to image-grid records and back.

#include <cstdint>

#include "engine/info.h"

// Fills pixel_count records from interleaved R, G, B[, A] samples (channels 3 or 4,
// bit_depth 8, 16 or 32, in the machine's byte order). Every field of each record is
// written; the trigger and key colours start as copies of the colour.
void samples_to_records(const void* samples, std::int32_t pixel_count, std::int32_t channels,
                        std::int32_t bit_depth, velmora::utils::PixelRecord* records);

// Writes pixel_count × 4 samples (R, G, B, A) of bit_depth bits from the records' colours.
void records_to_samples(const velmora::utils::PixelRecord* records, std::int32_t pixel_count,
                        std::int32_t bit_depth, void* out);
