/*
 * Builds the device's identifying text and draws a text as a QR image. The drawing runs in steps:
 * EncodeModules yields one cell per module, Inflate scales and frames the cells, RawPixels turns
 * them into bytes, FixUp reorders those for the bitmap, and DeviceQrImage copies them in row by
 * row.
 */
#include "ui/views/DeviceQrCode.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pellix::ui::views {
namespace {

constexpr int kBytesPerPixel = 4;
constexpr int kQuietZoneModules = 4;

// One cell per module, without a quiet zone.
ZXing::BitMatrix EncodeModules(const std::string& text) {
  // The requested 1 x 1 is smaller than any QR code, so the writer does not enlarge the modules.
  return ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 1, 1);
}

// Scaled by a whole number and centred, leaving at least the quiet zone in modules around it
// (the library's own scaling counts the margin in pixels).
ZXing::BitMatrix Inflate(const ZXing::BitMatrix& modules, int size) {
  // For 25 modules and size 200: framed is 33, multiple is 200 / 33 = 6, the code covers 150
  // pixels and left is 25, just over the quiet zone of 4 * 6 = 24.
  const int framed = std::max(modules.width(), modules.height()) + 2 * kQuietZoneModules;
  // Keeps multiple at 1 or more when size is too small. The largest QR code has 177 modules, 185
  // with its frame, so at SIZE the image stays 200 wide.
  const int outer = std::max(size, framed);
  const int multiple = outer / framed;
  const int left = (outer - modules.width() * multiple) / 2;
  const int top = (outer - modules.height() * multiple) / 2;
  ZXing::BitMatrix cells(outer, outer);
  for (int y = 0; y < modules.height(); ++y) {
    for (int x = 0; x < modules.width(); ++x) {
      if (modules.get(x, y)) {
        cells.setRegion(left + x * multiple, top + y * multiple, multiple, multiple);
      }
    }
  }
  return cells;
}

// The raw renderer's pixels: alpha, red, green, blue; dark cells 0,0,0,0, light cells
// 0,255,255,255.
std::vector<std::uint8_t> RawPixels(const ZXing::BitMatrix& matrix) {
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(matrix.width()) * matrix.height() * kBytesPerPixel);
  for (int y = 0; y < matrix.height(); ++y) {
    for (int x = 0; x < matrix.width(); ++x) {
      // A set cell is a dark module.
      const std::uint8_t light = matrix.get(x, y) ? 0 : 255;
      pixels.insert(pixels.end(), {0, light, light, light});
    }
  }
  return pixels;
}

// Into the bitmap's blue, green, red, alpha order, every known cell opaque.
std::vector<std::uint8_t> FixUp(const std::vector<std::uint8_t>& raw) {
  static constexpr std::uint8_t kWhite[] = {255, 255, 255, 255};
  static constexpr std::uint8_t kBlack[] = {0, 0, 0, 255};
  std::vector<std::uint8_t> fixed(raw.size());
  for (std::size_t i = 0; i + kBytesPerPixel <= raw.size(); i += kBytesPerPixel) {
    const std::uint8_t* from = &raw[i];
    // The raw alpha of 0 would make the pixel transparent, so both known patterns are replaced
    // whole; other pixels are copied unchanged.
    if (from[0] == 0 && from[1] == 255 && from[2] == 255) {
      from = kWhite;
    } else if (from[0] == 0 && from[1] == 0 && from[2] == 0) {
      from = kBlack;
    }
    std::memcpy(&fixed[i], from, kBytesPerPixel);
  }
  return fixed;
}

}  // namespace

std::string DeviceQrCode::DeviceQrText(const platform::DeviceInformation& info,
                                       const std::string& serialNumber) {
  const std::string version = "V:" + info.DeviceFamilyVersionText();
  const QString make = QLocale().toUpper(QString::fromStdString(info.SystemManufacturer()));
  // The fields follow each other without separators: make "ab", model "X" and serial "1" begin the
  // text as "M:ABMO:XSN:1".
  return "M:" + make.toStdString() + "MO:" + info.SystemProductName() + "SN:" + serialNumber +
         version + "BB:" + info.OperatingSystem();
}

QImage DeviceQrCode::DeviceQrImage(const std::string& text) {
  const ZXing::BitMatrix matrix = Inflate(EncodeModules(text), SIZE);
  const std::vector<std::uint8_t> pixels = FixUp(RawPixels(matrix));
  // This format stores each pixel as a 32-bit word, which on a little-endian machine lies in
  // memory as blue, green, red, alpha, the order FixUp produces.
  QImage image(matrix.width(), matrix.height(), QImage::Format_ARGB32);
  const int rowBytes = matrix.width() * kBytesPerPixel;
  for (int y = 0; y < matrix.height(); ++y) {
    // scanLine gives the start of each row, so the copy does not rely on how the image spaces its
    // rows.
    std::memcpy(image.scanLine(y), &pixels[static_cast<std::size_t>(y) * rowBytes], rowBytes);
  }
  return image;
}

}  // namespace pellix::ui::views
