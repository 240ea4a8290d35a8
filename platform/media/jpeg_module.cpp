// The JPEG encoder as a module of its own: libjpeg-turbo is loaded with the
// first stream, never by a listing or a control action.

#include "common/module_abi.h"
#include "platform/media/turbo_jpeg_encoder.h"

ORVEX_MODULE_ENTRY orvex::JpegEncoder* orvex_jpeg_encoder(long abi, orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  return new orvex::media::TurboJpegEncoder();
}
