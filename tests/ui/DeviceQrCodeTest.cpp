/*
 * Checks the text that DeviceQrCode builds from device information, then the image drawn from such
 * a text. The image is tested twice: ZXing decodes it back to the text, and a pixel scan measures
 * its colours, module size and margins. ZX_USE_UTF8 has to come before the ZXing header, because
 * it makes Result::text() a UTF-8 std::string that can be compared with the input.
 */
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>

#include "ui/views/DeviceQrCode.h"

namespace pellix::ui::views {
namespace {

// Stands in for the real device; its fields are public so that a test can change one value at a
// time.
struct FixedDevice : platform::DeviceInformation {
  std::string make = "Abc";
  std::string model = "X 1";
  std::string os = "Linux";
  std::string version = "2814750710366649";  // parts 10, 0, 14393 and 441

  std::string SystemManufacturer() const override { return make; }
  std::string SystemProductName() const override { return model; }
  std::string OperatingSystem() const override { return os; }
  std::string DeviceFamilyVersion() const override { return version; }
};

// Packs four 16-bit parts, the first one highest: Pack(10, 0, 14393, 441) gives 2814750710366649,
// the version FixedDevice starts with. A part above 65535 would spill into its neighbour.
std::uint64_t Pack(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return a << 48 | b << 32 | c << 16 | d;
}

TEST(DeviceQrCodeTest, TextFromTheDeviceInformation) {
  FixedDevice device;
  EXPECT_EQ(DeviceQrCode::DeviceQrText(device, "123456"),
            "M:ABCMO:X 1SN:123456V:10.0.14393.441BB:Linux");

  // Only the make is upper-cased, including the non-ASCII ü; model and system keep their case. An
  // empty serial number leaves its SN: tag in place.
  device.make = "ümlaut gmbh";
  device.model = "mixed Case";
  device.os = "linux";
  device.version = std::to_string(Pack(10, 0, 17134, 0));
  EXPECT_EQ(DeviceQrCode::DeviceQrText(device, ""),
            "M:ÜMLAUT GMBHMO:mixed CaseSN:V:10.0.17134.0BB:linux");
}

TEST(DeviceQrCodeTest, AVersionThatIsNoNumberFails) {
  FixedDevice device;
  // The whole string must be an unsigned 64-bit number: 18446744073709551616 is 2^64, one past the
  // largest, and "12 " fails on its trailing blank.
  for (const char* version : {"", "6.1.0.18", "-1", "18446744073709551616", "12 "}) {
    device.version = version;
    EXPECT_THROW(DeviceQrCode::DeviceQrText(device, "1"), std::exception) << version;
  }
}

TEST(DeviceQrCodeTest, ImageDecodesBackToTheText) {
  const std::string texts[] = {
      "M:ABCMO:X 1SN:123456V:10.0.14393.441BB:Linux",
      "M:ÜMLAUT GMBHMO:Zoë 7SN:V:6.1.0.18BB:Linux",
  };
  for (const std::string& text : texts) {
    const QImage image = DeviceQrCode::DeviceQrImage(text);
    ASSERT_EQ(image.format(), QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(200, 200));
    // BGRX matches the byte order of Format_ARGB32 on a little-endian machine and ignores the
    // alpha byte.
    const ZXing::Result result =
        ZXing::ReadBarcode({image.constBits(), image.width(), image.height(),
                            ZXing::ImageFormat::BGRX, static_cast<int>(image.bytesPerLine())});
    ASSERT_TRUE(result.isValid()) << text;
    EXPECT_EQ(result.format(), ZXing::BarcodeFormat::QRCode);
    EXPECT_EQ(result.text(), text);
    EXPECT_EQ(result.ecLevel(), "L");
  }
}

// Memory order blue, green, red, alpha: every pixel opaque black or opaque white.
// A short text gives large modules, a long one modules of one pixel.
class DeviceQrImageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DeviceQrImageTest, EveryPixelOpaqueBlackOrWhiteWithAQuietZone) {
  const QImage image = DeviceQrCode::DeviceQrImage(GetParam());
  ASSERT_EQ(image.size(), QSize(200, 200));
  int black = 0;
  int firstDarkRow = -1;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const uchar* pixel = row + 4 * x;
      ASSERT_EQ(pixel[3], 255) << x << "," << y;
      ASSERT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2] &&
                  (pixel[0] == 0 || pixel[0] == 255))
          << x << "," << y;
      if (pixel[0] == 0) {
        ++black;
        // Keeps the first row with a dark pixel, which is the top edge of the finder patterns.
        firstDarkRow = firstDarkRow < 0 ? y : firstDarkRow;
      }
    }
  }
  EXPECT_GT(black, 0);
  // The top row of the finder pattern is 7 modules of dark: that gives the module size.
  const uchar* row = image.constScanLine(firstDarkRow);
  int left = 0;
  while (row[4 * left] != 0) {
    ++left;
  }
  int run = 0;
  // The light separator beside the finder pattern ends the run, so 28 dark pixels would mean
  // modules of 4 pixels.
  while (row[4 * (left + run)] == 0) {
    ++run;
  }
  ASSERT_EQ(run % 7, 0);
  const int module = run / 7;
  // A QR code needs a light margin four modules wide, so modules of 4 pixels call for at least 16
  // pixels at the left and top.
  EXPECT_GE(left, 4 * module);
  EXPECT_GE(firstDarkRow, 4 * module);
  EXPECT_EQ(image.pixel(0, 0), qRgba(255, 255, 255, 255));
}

// The 900-character serial number makes a text of 938 bytes, whose symbol would not fit into 200
// pixels at two pixels a module.
INSTANTIATE_TEST_SUITE_P(Texts, DeviceQrImageTest,
                         ::testing::Values("M:ABCMO:X 1SN:123456V:10.0.14393.441BB:Linux",
                                           "M:ABCMO:X 1SN:" + std::string(900, 'x') +
                                               "V:10.0.14393.441BB:Linux"));

}  // namespace
}  // namespace pellix::ui::views
