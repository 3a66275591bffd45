// The only user of the QR encoder library; its exceptions end here.
#include "qr/qr_code.h"

#include <exception>
#include <qrcodegen.hpp>
#include <string>

namespace zefra::qr {

Modules::Modules(int width, int height)
    : width_(width), height_(height), dark_(static_cast<std::size_t>(width) * height) {}

bool Modules::dark(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  return dark_[static_cast<std::size_t>(y) * width_ + x] != 0;
}

void Modules::set_dark(int x, int y, bool dark) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  dark_[static_cast<std::size_t>(y) * width_ + x] = dark ? 1 : 0;
}

namespace {

Ecc from_library(qrcodegen::QrCode::Ecc ecc) {
  switch (ecc) {
    case qrcodegen::QrCode::Ecc::LOW:
      return Ecc::low;
    case qrcodegen::QrCode::Ecc::MEDIUM:
      return Ecc::medium;
    case qrcodegen::QrCode::Ecc::QUARTILE:
      return Ecc::quartile;
    case qrcodegen::QrCode::Ecc::HIGH:
      return Ecc::high;
  }
  return Ecc::low;
}

}  // namespace

Result<Symbol> encode(std::string_view text) {
  // Byte mode: a claim URL has lower-case letters, which no denser mode holds.
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  try {
    // The lowest level picks the smallest version; boosting then raises the level as far as
    // that version allows.
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
        {qrcodegen::QrSegment::makeBytes(bytes)}, qrcodegen::QrCode::Ecc::LOW,
        qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION, -1, true);
    Symbol symbol{code.getVersion(), from_library(code.getErrorCorrectionLevel()),
                  Modules(code.getSize(), code.getSize())};
    for (int y = 0; y < code.getSize(); ++y) {
      for (int x = 0; x < code.getSize(); ++x) symbol.modules.set_dark(x, y, code.getModule(x, y));
    }
    return symbol;
  } catch (const qrcodegen::data_too_long&) {
    return Error("a QR code holds at most 2953 bytes; the text has " + std::to_string(text.size()));
  } catch (const std::exception& e) {
    return Error(std::string("the QR encoder failed: ") + e.what());
  }
}

}  // namespace zefra::qr
