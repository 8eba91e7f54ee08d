#pragma once
// Test fixtures of the HDR stills that Debian's tools cannot make as the tests need them.

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdint>
#include <string>

namespace tw::imgedit {

// A 10-bit HEIF whose colour box names the PQ transfer, written through libheif's encoder with the
// box asked for: heif-enc of this Debian release leaves it out, so its files always read as SDR.
inline void write_pq_heif(const std::string& path, std::uint32_t side, std::uint16_t code) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code,
            heif_error_Ok);
  heif_encoder_set_lossy_quality(encoder, 95);
  heif_image* image = nullptr;
  ASSERT_EQ(heif_image_create(int(side), int(side), heif_colorspace_RGB,
                              heif_chroma_interleaved_RRGGBB_LE, &image)
                .code,
            heif_error_Ok);
  ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, int(side), int(side), 10).code,
            heif_error_Ok);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t i = 0; i < side * 3; ++i) {
      plane[y * stride + i * 2] = std::uint8_t(code & 0xff);
      plane[y * stride + i * 2 + 1] = std::uint8_t(code >> 8);
    }
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_2100_0_PQ;
  nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_709_5;
  nclx->full_range_flag = 1;
  ASSERT_EQ(heif_image_set_nclx_color_profile(image, nclx).code, heif_error_Ok);
  // By default the encoder leaves the colour box out (for another system's decoder).
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->output_nclx_profile = nclx;
  options->macOS_compatibility_workaround_no_nclx_profile = 0;
  ASSERT_EQ(heif_context_encode_image(ctx, image, encoder, options, nullptr).code, heif_error_Ok);
  heif_encoding_options_free(options);
  heif_nclx_color_profile_free(nclx);
  ASSERT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
}

}  // namespace tw::imgedit
