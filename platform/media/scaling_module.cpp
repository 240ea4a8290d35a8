// The picture scaler as a module of its own: libswscale (and libavutil
// with the GPU libraries it pulls in) is loaded with the first stream that
// scales or converts, never at start.

#include "common/module_abi.h"
#include "platform/media/swscale_picture_scaler.h"

ORVEX_MODULE_ENTRY orvex::PictureScaler* orvex_picture_scaler(long abi,
                                                              orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  return new orvex::media::SwscalePictureScaler();
}
