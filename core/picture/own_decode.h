#pragma once
// What the decoders of the smaller formats share: the size check before any allocation, the
// decode budget, and the hand-over of a whole decoded picture in the form the caller asked for.

#include <optional>

#include "core/picture/decode.h"

namespace tw::picture::detail {

// The refusal (kind kSizeRefusedKind) of a claimed size, or none when it may be decoded.
std::optional<Error> refuse_claimed_size(std::uint32_t w, std::uint32_t h,
                                         const DecodeOptions& options);

DecodeBudget& budget_for(const DecodeOptions& options);

// The bytes a decode of w × h pixels of `pixel_bytes` each holds at its peak, with the
// RGBA 8-bit copy and reduction a fitted decode adds.
std::uint64_t whole_decode_bytes(std::uint32_t w, std::uint32_t h, unsigned pixel_bytes,
                                 const DecodeOptions& options);

// A whole picture in its own layout handed over as `options` asks: as it is, or as RGBA 8-bit
// reduced to the fitted box.
Decoded hand_over_whole(Picture whole, bool alpha, const DecodeOptions& options);

}  // namespace tw::picture::detail
