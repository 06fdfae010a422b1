#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// A picture decoded through WIC, as 8-bit BGRA rows.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;

  // The pixel as 0xRRGGBB.
  uint32_t Rgb(uint32_t x, uint32_t y) const;
};

// Empty (0 x 0) when the file cannot be decoded.
Picture ReadPicture(const std::filesystem::path& file);

// True when each channel of `rgb` is within `tolerance` of `expected`.
bool NearColour(uint32_t rgb, uint32_t expected, int tolerance);

// How many pixels of the rectangle [left, right) x [top, bottom), cut to the picture, are near `rgb`.
// Text is smoothed into its background, so text colours need a wider tolerance than filled shapes.
int CountNear(const Picture& picture, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, uint32_t rgb,
              int tolerance);
